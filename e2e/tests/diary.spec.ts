import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { core, dayKey, openDiary, openTimeline, png, PNG_1PX } from "./timeline-support";

const editor = (page: Page) => page.locator('[data-layer="diary-editor"]');
const status = (page: Page) => page.getByTestId("diary-status");
const text = (page: Page) => editor(page).getByPlaceholder("今天过得怎么样？");
const photoInput = (page: Page) => page.getByTestId("diary-photo-input");

test.describe("diary editor", () => {
  test("typing creates today's diary by itself, later typing updates it, and a reload shows the text", async ({ page, served, request }) => {
    const call = core(request, served);
    const today = dayKey(new Date());
    await openDiary(page, served);
    await expect(status(page)).toHaveText("未创建");
    await expect(text(page)).toBeFocused();

    await text(page).pressSequentially("今天 晴");
    await expect(status(page)).toHaveText("3 字 · 已保存");
    expect(await call<{ content: string } | null>("getDiary", { dayKey: today })).toMatchObject({ content: "今天 晴" });

    await text(page).pressSequentially("，去了海边");
    await expect(status(page)).toHaveText("8 字 · 已保存");
    // The status already read 已保存 from the first save; the row itself shows when the second one landed.
    await expect.poll(async () => (await call<{ content: string }>("getDiary", { dayKey: today })).content).toBe("今天 晴，去了海边");
    const diaries = await call<unknown[]>("listTimeline", { kinds: ["diary"], limit: 40 });
    expect(diaries).toHaveLength(1);

    await page.reload();
    await openDiary(page, served);
    await expect(text(page)).toHaveValue("今天 晴，去了海边");
  });

  test("blank text never creates a diary, and photos then ask for a sentence first", async ({ page, served, request }) => {
    const call = core(request, served);
    const today = dayKey(new Date());
    await openDiary(page, served);
    await text(page).pressSequentially("   ");
    await photoInput(page).setInputFiles(png("a.png"));
    await expect(page.getByText("先写一句再配图")).toBeVisible();
    await editor(page).getByRole("button", { name: "完成" }).click();
    await expect(editor(page)).toBeHidden();
    expect(await call("getDiary", { dayKey: today })).toBeNull();
  });

  test("a yesterday without a diary shows 昨天 as its status", async ({ page, served }) => {
    const yesterday = new Date();
    yesterday.setDate(yesterday.getDate() - 1);
    const key = dayKey(yesterday);
    await openDiary(page, served, key);
    await expect(status(page)).toHaveText("昨天");
  });

  test("photos stop at nine, and an undecodable file stops the selection but keeps what was stored", async ({ page, served, request }) => {
    const call = core(request, served);
    const today = dayKey(new Date());
    const diary = await call<{ id: string }>("saveDiary", { dayKey: today, patch: { content: "有照片的一天" } });
    for (let i = 0; i < 7; i++) await call("addImage", { entryId: diary.id, fileName: `p${i}.png`, base64: PNG_1PX.toString("base64") });

    await openDiary(page, served);
    const button = editor(page).getByRole("button", { name: /^配图/ });
    await expect(button).toHaveText("配图 7/9");

    await photoInput(page).setInputFiles([png("good.png"), { name: "bad.png", mimeType: "image/png", buffer: Buffer.from("not an image") }, png("late.png")]);
    await expect(page.getByText("图片保存失败")).toBeVisible();
    await expect(button).toHaveText("配图 8/9");

    await photoInput(page).setInputFiles([png("x.png"), png("y.png"), png("z.png")]);
    await expect(button).toHaveText("配图 9/9");
    const stored = await call<{ file_name: string }[]>("listAttachments", { entryId: diary.id });
    expect(stored.map((p) => p.file_name).slice(7)).toEqual(["good.jpg", "x.jpg"]);

    await photoInput(page).setInputFiles(png("more.png"));
    await expect(page.getByText("最多 9 张")).toBeVisible();
    await expect(editor(page).locator(".de-thumb")).toHaveCount(9);

    await editor(page).getByRole("button", { name: "删除图片" }).first().click();
    await expect(button).toHaveText("配图 8/9");
    expect(await call<unknown[]>("listAttachments", { entryId: diary.id })).toHaveLength(8);
  });

  test("clicking the dot of the current mood clears it; Escape saves and closes", async ({ page, served, request }) => {
    const call = core(request, served);
    const today = dayKey(new Date());
    await openDiary(page, served);
    await text(page).pressSequentially("有点累");
    const mood = editor(page).getByRole("radiogroup", { name: "心情" });
    await mood.getByRole("radio", { name: "心情 3" }).click();
    await expect(mood).toContainText("平常");
    await expect(status(page)).toHaveText("3 字 · 已保存");
    expect(await call("getDiary", { dayKey: today })).toMatchObject({ mood: 3 });

    await mood.getByRole("radio", { name: "心情 3" }).click();
    await expect(mood).toContainText("不填也行");
    await editor(page).getByRole("radio", { name: "精力 2" }).click();
    await editor(page).getByRole("button", { name: "标记私密" }).click();
    await expect(editor(page).getByText("已标为私密：不会被 AI 读取，也不会出现在周报/年报里。")).toBeVisible();
    await text(page).press("Escape");
    await expect(editor(page)).toBeHidden();
    expect(await call("getDiary", { dayKey: today })).toMatchObject({ mood: null, energy: 2, is_private: 1 });
  });

  test("a finished schedule of the day drops into the text as a line", async ({ page, served, request }) => {
    const call = core(request, served);
    const noon = new Date();
    noon.setHours(12, 0, 0, 0);
    const s = await call<{ id: string }>("createEntry", { kind: "schedule", title: "交房租", occurred_at: noon.getTime() });
    await call("setEntryStatus", { id: s.id, status: "done" });
    await openDiary(page, served);
    await text(page).pressSequentially("早起");
    await editor(page).getByRole("button", { name: "· 交房租" }).click();
    await expect(text(page)).toHaveValue("早起\n· 交房租");
  });
});

/** Holds every answer of one bridge command until `release` is called (the page sees a slow core). */
async function holdCommand(page: Page, command: string) {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  let asked!: () => void;
  const seen = new Promise<void>((r) => (asked = r));
  await page.route(`**/bridge/${command}`, async (route) => {
    asked();
    await gate;
    await route.continue();
  });
  return { release, seen };
}

test.describe("diary editor under fast hands", () => {
  for (const { name, stored, typed, shown } of [
    { name: "an empty day keeps what was typed before it loaded", stored: null, typed: "清早出门", shown: "清早出门" },
    { name: "a written day shows its text first and the typing after it", stored: "早上跑步。", typed: "晚上散步", shown: "早上跑步。\n晚上散步" },
  ]) {
    test(name, async ({ page, served, request }) => {
      const call = core(request, served);
      const today = dayKey(new Date());
      if (stored) await call("saveDiary", { dayKey: today, patch: { content: stored } });
      await openTimeline(page, served);
      const load = await holdCommand(page, "getDiary");
      await page.getByRole("tab", { name: "日历" }).click();
      await page.getByRole("button", { name: "写今天 →" }).click();
      await load.seen;
      await expect(text(page)).toBeFocused();
      await page.keyboard.type(typed);
      load.release();
      await expect(text(page)).toHaveValue(shown);
      await expect(status(page)).toContainText("已保存");
      await expect.poll(async () => (await call<{ content: string } | null>("getDiary", { dayKey: today }))?.content).toBe(shown);
    });
  }

  test("characters composed with an input method while the diary loads are kept whole", async ({ page, served, request }) => {
    const call = core(request, served);
    const today = dayKey(new Date());
    await call("saveDiary", { dayKey: today, patch: { content: "早上跑步。" } });
    await openTimeline(page, served);
    const load = await holdCommand(page, "getDiary");
    await page.getByRole("tab", { name: "日历" }).click();
    await page.getByRole("button", { name: "写今天 →" }).click();
    await load.seen;
    await expect(text(page)).toBeFocused();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Input.imeSetComposition", { text: "wan", selectionStart: 3, selectionEnd: 3 });
    load.release();
    // The stored diary has arrived but waits for the composition to end.
    await expect.poll(() => page.evaluate(() => performance.getEntriesByType("resource").some((r) => r.name.includes("/bridge/listAttachments")))).toBe(true);
    await cdp.send("Input.imeSetComposition", { text: "wanshang", selectionStart: 8, selectionEnd: 8 });
    await cdp.send("Input.insertText", { text: "晚上" });
    await expect(text(page)).toHaveValue("早上跑步。\n晚上");
    await expect.poll(async () => (await call<{ content: string }>("getDiary", { dayKey: today })).content).toBe("早上跑步。\n晚上");
  });

  for (const leave of ["reload", "close"] as const) {
    test(`the last words survive a ${leave} within the autosave delay`, async ({ page, served, request }) => {
      const call = core(request, served);
      const today = dayKey(new Date());
      await openDiary(page, served);
      await expect(text(page)).toBeEditable();
      // A busy machine: the core takes its time with each save, longer than the page takes to go.
      await page.route("**/bridge/saveDiary", async (route) => {
        await Promise.race([page.waitForEvent("load"), page.waitForEvent("close")]);
        await route.continue().catch(() => undefined);
      });
      await text(page).pressSequentially("最后几个字");
      if (leave === "reload") await page.reload();
      else await page.close({ runBeforeUnload: true });
      await expect.poll(async () => (await call<{ content: string } | null>("getDiary", { dayKey: today }))?.content).toBe("最后几个字");
    });
  }

  test("the text keeps the diary's line height and grows with a long diary instead of scrolling inside", async ({ page, served, request }) => {
    const call = core(request, served);
    const para = "今天去了海边，风很大，浪一阵一阵地拍上来。".repeat(6);
    const long = Array(40).fill(para).join("\n");
    await call("saveDiary", { dayKey: dayKey(new Date()), patch: { content: long } });
    await openDiary(page, served);
    await expect(text(page)).toHaveValue(long);
    const box = await text(page).evaluate((el: HTMLTextAreaElement) => {
      const style = getComputedStyle(el);
      return {
        lineRatio: parseFloat(style.lineHeight) / parseFloat(style.fontSize),
        hidden: el.scrollHeight - el.clientHeight,
        height: el.clientHeight,
      };
    });
    expect(box.lineRatio).toBeCloseTo(1.95, 2);
    expect(box.hidden).toBeLessThanOrEqual(1);
    expect(box.height).toBeGreaterThan(760);
    // Typing at the end brings the end into view by scrolling the page.
    await text(page).press("ControlOrMeta+End");
    await text(page).pressSequentially("末尾");
    await expect(text(page)).toHaveValue(/末尾$/);
    const caretInView = await page.evaluate(() => {
      const body = document.querySelector('[data-layer="diary-editor"] .layer-body')!;
      return body.scrollTop > 0;
    });
    expect(caretInView).toBe(true);
  });

  test("the timeline shows a diary's new text once its editor closes", async ({ page, served, request }) => {
    const call = core(request, served);
    await call("saveDiary", { dayKey: dayKey(new Date()), patch: { content: "旧的一句" } });
    await openTimeline(page, served);
    const row = page.locator(".entry-row").filter({ hasText: "旧的一句" });
    await row.click();
    await expect(text(page)).toHaveValue("旧的一句");
    await text(page).fill("新写的一句");
    await editor(page).getByRole("button", { name: "完成" }).click();
    await expect(editor(page)).toBeHidden();
    await expect(page.locator(".entry-row").filter({ hasText: "新写的一句" })).toBeVisible();
    await expect(page.locator(".entry-row").filter({ hasText: "旧的一句" })).toHaveCount(0);
  });
});
