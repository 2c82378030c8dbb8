import { expect, test } from "./fixtures";
import { core, openTimeline, PNG_1PX } from "./timeline-support";

const doc = (...content: unknown[]) => JSON.stringify({ type: "doc", content });
const text = (t: string) => ({ type: "text", text: t });
const para = (...c: unknown[]) => ({ type: "paragraph", content: c });

test.describe("record viewer", () => {
  test("shows a note as its document, and its [[links]] open their records", async ({ page, served, request }) => {
    const call = core(request, served);
    const meeting = await call<{ id: string }>("createEntry", { kind: "schedule", title: "周会", occurred_at: Date.now() - 3_600_000 });
    const note = await call<{ id: string }>("createEntry", { kind: "note", title: "周会纪要", content: "x" });
    const image = await call<{ id: string }>("addImage", { entryId: note.id, fileName: "a.png", base64: PNG_1PX.toString("base64") });
    const body = doc(
      { type: "heading", attrs: { level: 2 }, content: [text("议题")] },
      { type: "bulletList", content: [{ type: "listItem", content: [para(text("预算"))] }, { type: "listItem", content: [para(text("招聘"))] }] },
      { type: "taskList", content: [
        { type: "taskItem", attrs: { checked: true }, content: [para(text("发会议通知"))] },
        { type: "taskItem", attrs: { checked: false }, content: [para(text("整理纪要"))] },
      ] },
      { type: "image", attrs: { src: "blob:x", alt: "白板", attId: image.id } },
      { type: "blockquote", content: [para(text("先做再说"))] },
      { type: "codeBlock", content: [text("<script>alert(1)</script>")] },
      para(text("见 [[周会]]")),
    );
    await call("updateEntry", { id: note.id, patch: { content: "议题 预算 招聘 [图片] 先做再说 见 [[周会]]", content_json: body } });
    await call("syncLinks", { entryId: note.id, text: "见 [[周会]]" });

    await openTimeline(page, served);
    await page.locator(`.entry-row[data-entry-id="${meeting.id}"]`).click();
    const viewer = page.getByRole("dialog");
    await viewer.getByRole("button", { name: /周会纪要/ }).click();
    await expect(viewer.locator(".viewer-heading")).toHaveText("周会纪要");
    const shown = viewer.locator(".viewer-doc");
    await expect(shown.getByRole("heading", { name: "议题" })).toBeVisible();
    await expect(shown.locator("ul:not(.md-tasks) > li")).toHaveText(["预算", "招聘"]);
    await expect(shown.getByRole("checkbox", { name: "已完成" })).toBeChecked();
    await expect(shown.getByRole("checkbox", { name: "未完成" })).not.toBeChecked();
    await expect(shown.locator("blockquote")).toHaveText("先做再说");
    // Code is shown as text: nothing of it became an element.
    await expect(shown.locator("pre")).toHaveText("<script>alert(1)</script>");
    await expect(shown.locator("script")).toHaveCount(0);
    await expect(shown.getByRole("button", { name: "查看大图：白板" }).locator("img")).toHaveAttribute("src", /./);
    await expect(shown).not.toContainText("[图片]");

    await shown.getByRole("button", { name: "查看大图：白板" }).click();
    await expect(page.getByRole("dialog", { name: "查看图片" })).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog", { name: "查看图片" })).toBeHidden();
    await expect(viewer.locator(".viewer-heading")).toHaveText("周会纪要");

    await shown.getByRole("button", { name: "周会", exact: true }).click();
    await expect(viewer.locator(".viewer-facts")).toBeVisible();
    await expect(viewer.locator(".viewer-heading")).toHaveText("周会");
  });

  test("a photo opens full size; arrows and a swipe move between the photos and Escape closes", async ({ page, served, request }) => {
    const call = core(request, served);
    const moment = await call<{ id: string }>("createEntry", { kind: "moment", content: "三张照片" });
    for (const name of ["1.png", "2.png", "3.png"]) await call("addImage", { entryId: moment.id, fileName: name, base64: PNG_1PX.toString("base64") });
    await openTimeline(page, served);
    await page.locator(`.entry-row[data-entry-id="${moment.id}"]`).click();
    const sheet = page.getByRole("dialog").first();
    await sheet.getByRole("button", { name: "查看大图" }).nth(1).click();
    const big = page.getByRole("dialog", { name: "查看图片" });
    await expect(big.locator(".photo-viewer-count")).toHaveText("2 / 3");
    await expect(big.locator("img")).toHaveAttribute("src", /./);
    await page.keyboard.press("ArrowRight");
    await expect(big.locator(".photo-viewer-count")).toHaveText("3 / 3");
    await big.getByRole("button", { name: "下一张" }).click();
    await expect(big.locator(".photo-viewer-count")).toHaveText("1 / 3");
    await page.keyboard.press("ArrowLeft");
    await expect(big.locator(".photo-viewer-count")).toHaveText("3 / 3");
    const box = (await big.boundingBox())!;
    await page.mouse.move(box.width / 2 + 100, box.height / 2 + 150);
    await page.mouse.down();
    await page.mouse.move(box.width / 2 - 100, box.height / 2 + 150);
    await page.mouse.up();
    await expect(big.locator(".photo-viewer-count")).toHaveText("1 / 3");
    await page.keyboard.press("Escape");
    await expect(big).toBeHidden();
    // The sheet underneath stays until a second Escape.
    await expect(page.locator(".viewer")).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(page.locator(".viewer")).toBeHidden();
  });

  test("那年今日 in the timeline opens each record it names", async ({ page, served, request }) => {
    const call = core(request, served);
    const now = new Date();
    // The same calendar day in an earlier year (29 February has one only every four years).
    const back = now.getMonth() === 1 && now.getDate() === 29 ? 4 : 1;
    const then = new Date(now.getFullYear() - back, now.getMonth(), now.getDate(), 10);
    await call("createEntry", { kind: "moment", content: "那天的瞬间", occurred_at: then.getTime() });
    await call("createEntry", { kind: "moment", content: "同一天的第二条", occurred_at: then.getTime() + 60_000 });
    await openTimeline(page, served);
    const card = page.getByRole("region", { name: "那年今日" });
    for (const text of ["那天的瞬间", "同一天的第二条"]) {
      await card.getByRole("button", { name: new RegExp(text) }).click();
      await expect(page.locator(".viewer-content")).toHaveText(text);
      await page.keyboard.press("Escape");
      await expect(page.locator(".viewer")).toBeHidden();
    }
  });

  test("a diary and a note are deleted from the viewer and brought back by 撤销", async ({ page, served, request }) => {
    const call = core(request, served);
    // Settled past days: the timeline shows them whatever the date the suite runs on. Diaries and notes open
    // in their editors from a list, so the viewer reaches them through the schedule they both link to.
    const meeting = await call<{ id: string }>("createEntry", { kind: "schedule", title: "读书会", occurred_at: Date.UTC(2026, 2, 8, 4) });
    const diary = await call<{ id: string }>("saveDiary", { dayKey: "2026-03-10", patch: { title: "植物园", content: "散步后去了 [[读书会]]" } });
    const note = await call<{ id: string }>("createEntry", { kind: "note", title: "读书摘录", content: "见 [[读书会]]", occurred_at: Date.UTC(2026, 2, 9, 4) });
    for (const e of [diary, note]) await call("syncLinks", { entryId: e.id, text: "[[读书会]]" });

    await openTimeline(page, served);
    const viewer = page.getByRole("dialog");
    for (const { id, title } of [
      { id: diary.id, title: "植物园" },
      { id: note.id, title: "读书摘录" },
    ]) {
      const row = page.locator(`.entry-row[data-entry-id="${id}"]`);
      await expect(row).toBeVisible();
      await page.locator(`.entry-row[data-entry-id="${meeting.id}"]`).click();
      await viewer.getByRole("button", { name: new RegExp(title) }).click();
      await expect(viewer.locator(`[data-entry-id="${id}"] .viewer-heading`)).toHaveText(title);
      await viewer.getByRole("button", { name: "删除" }).click();
      await expect(page.locator(".undo-bar")).toContainText("已删除");
      await expect(viewer).toBeHidden();
      await expect(row).toHaveCount(0);
      expect(await call("getEntry", { id })).toBeNull();
      await page.locator(".undo-bar").getByRole("button", { name: "撤销" }).click();
      await expect(row).toBeVisible();
      expect(await call<{ id: string }>("getEntry", { id })).toMatchObject({ id });
    }
  });
});
