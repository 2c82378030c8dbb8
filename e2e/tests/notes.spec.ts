import type { Page } from "@playwright/test";
import { expect, test, type Served } from "./fixtures";
import { core, openTimeline, png } from "./timeline-support";

interface Row {
  id: string;
  title: string | null;
  content: string | null;
  content_json: string | null;
  is_private: number;
  book_id: string | null;
}

const layer = (page: Page) => page.locator('[data-layer="note-editor"]');
const status = (page: Page) => page.getByTestId("note-status");
const doc = (page: Page) => layer(page).locator(".note-doc");
const titleField = (page: Page) => layer(page).getByPlaceholder("笔记标题");
const picker = (page: Page) => page.getByTestId("link-picker");
const tool = (page: Page, hint: string) => layer(page).getByRole("button", { name: hint, exact: true });

async function openNotebooks(page: Page, served: Served) {
  await openTimeline(page, served);
  await page.getByRole("tab", { name: "笔记本" }).click();
}

async function newNote(page: Page, served: Served) {
  await openNotebooks(page, served);
  await page.getByRole("button", { name: "＋ 新笔记" }).click();
  await expect(doc(page)).toBeVisible();
  await expect(status(page)).toContainText("未保存");
}

/** Opens a note of the default note notebook from the notebooks view, by the title on its card. */
async function openFromNotebook(page: Page, title: string) {
  await page.locator(".tl-chip", { hasText: "随手笔记" }).click();
  await page.locator(".tl-note", { hasText: title }).click();
  await expect(doc(page)).toBeVisible();
}

async function done(page: Page) {
  await tool(page, "完成").click();
  await expect(layer(page)).toBeHidden();
}

/** The document as shown, without what only the selection or focus adds. */
function shownDocument(page: Page) {
  return doc(page).evaluate((el) => {
    const copy = el.cloneNode(true) as HTMLElement;
    copy.querySelectorAll("br.ProseMirror-trailingBreak").forEach((n) => n.remove());
    copy.querySelectorAll("*").forEach((n) => {
      n.classList.remove("ProseMirror-selectednode", "is-empty", "is-editor-empty");
      if (n.getAttribute("class") === "") n.removeAttribute("class");
      n.removeAttribute("data-placeholder");
    });
    return copy.innerHTML;
  });
}

test.describe("note editor", () => {
  // Each test types a good deal into a real editor; a busy machine needs more than the default time.
  test.describe.configure({ timeout: 120_000 });

  test("a note with every kind of block survives closing and reopening, and reads as Markdown", async ({ page, served, request }) => {
    const call = core(request, served);
    await call("createEntry", { kind: "note", title: "禾页计划", content: "目标" });
    await newNote(page, served);
    await titleField(page).fill("周会记录");
    await doc(page).click();
    const k = page.keyboard;
    await k.type("# 计划");
    await k.press("Enter");
    await k.type("这是");
    await k.press("Control+b");
    await k.type("重点");
    await k.press("Control+b");
    await k.type("。");
    await k.press("Enter");
    await k.type("- 买菜");
    await k.press("Enter");
    await k.press("Tab");
    await k.type("西红柿");
    for (let i = 0; i < 3; i++) await k.press("Enter");
    await k.type("[ ] 写周报");
    await k.press("Enter");
    await k.press("Enter");
    await k.type("> 引用一句");
    await k.press("Enter");
    await k.press("Enter");
    await k.type("``` ");
    await k.type("let x = 1;");
    for (let i = 0; i < 3; i++) await k.press("Enter");
    await k.type("参见 [[禾");
    await expect(picker(page).getByRole("option", { name: /禾页计划/ })).toBeVisible();
    await picker(page).getByRole("option", { name: /禾页计划/ }).click();
    await expect(picker(page)).toBeHidden();
    await k.press("Enter");
    await k.type("官网");
    await k.press("Shift+Home");
    page.once("dialog", (d) => {
      expect(d.message()).toBe("链接地址");
      expect(d.defaultValue()).toBe("https://");
      void d.accept("https://heye.app");
    });
    await tool(page, "插入链接").click();
    await expect(doc(page).locator('a[href="https://heye.app"]')).toHaveText("官网");
    await k.press("End");
    await k.press("Enter");
    await layer(page).getByTestId("note-image-input").setInputFiles(png("猫.png"));
    await expect(doc(page).locator("img[data-att-id]")).toHaveCount(1);
    await expect(status(page)).toContainText("已保存");

    const [note] = await call<Row[]>("searchLinkTargets", { fragment: "周会记录" });
    const content = "计划\n这是重点。\n买菜\n西红柿\n\n写周报\n\n引用一句\n\nlet x = 1;\n参见 [[禾页计划]] \n官网\n[图片]";
    await expect.poll(async () => (await call<Row>("getEntry", { id: note.id })).content).toBe(content);
    const row = await call<Row>("getEntry", { id: note.id });
    const stored = JSON.parse(row.content_json!);
    const image = stored.content.find((n: { type: string }) => n.type === "image");
    expect(image.attrs.src).toBe("");
    const markdown = await call<string>("docToMarkdown", { doc: row.content_json });
    expect(markdown).toBe(
      [
        "# 计划",
        "这是**重点**。",
        "- 买菜\n  - 西红柿",
        "- [ ] 写周报",
        "> 引用一句",
        "```\nlet x = 1;\n```",
        "参见 [[禾页计划]] ",
        "[官网](https://heye.app)",
        `![猫.png](attachments/${image.attrs.attId}.jpg)`,
      ].join("\n\n"),
    );

    const before = await shownDocument(page);
    await done(page);
    await openFromNotebook(page, "周会记录");
    await expect(titleField(page)).toHaveValue("周会记录");
    await expect(doc(page).locator("img")).toHaveJSProperty("complete", true);
    expect(await shownDocument(page)).toBe(before);
    // A reload (a new page and a new address for the picture) shows the same note.
    await page.reload();
    await openNotebooks(page, served);
    await openFromNotebook(page, "周会记录");
    await expect(doc(page).locator("h1")).toHaveText("计划");
    await expect(doc(page).locator("img")).toHaveAttribute("src", /\/media\//);
    expect((await call<Row>("getEntry", { id: note.id })).content_json).toBe(row.content_json);
  });

  test("typing [[ offers matching titles; the chosen link shows as a backlink in the target's viewer", async ({ page, served, request }) => {
    const call = core(request, served);
    await call("createEntry", { kind: "note", title: "禾页计划", content: "目标" });
    await call("createEntry", { kind: "diary", title: "禾苗发芽", content: "院子里" });
    await call("createEntry", { kind: "note", title: "别的事", content: "无关" });
    await newNote(page, served);
    await titleField(page).fill("周会");
    await doc(page).click();
    await page.keyboard.type("见 [[禾");
    const options = picker(page).getByRole("option");
    await expect(options).toHaveCount(2);
    await expect(picker(page)).toContainText("引用一条记录");
    await expect(picker(page)).not.toContainText("别的事");

    // Escape and a press outside close the picker, not the editor; typing reopens it.
    await page.keyboard.press("Escape");
    await expect(picker(page)).toBeHidden();
    await expect(layer(page)).toBeVisible();
    await page.keyboard.type("页");
    await expect(options).toHaveCount(1);
    await titleField(page).click();
    await expect(picker(page)).toBeHidden();
    await doc(page).click();
    await page.keyboard.press("End");
    await page.keyboard.type("计");
    await expect(options).toHaveCount(1);
    await page.keyboard.press("Enter");
    await expect(doc(page)).toHaveText("见 [[禾页计划]] ");
    await expect(doc(page).locator(".note-wikilink")).toHaveText("[[禾页计划]]");
    const [target] = await call<Row[]>("searchLinkTargets", { fragment: "禾页计划" });
    await expect.poll(async () => (await call<unknown[]>("listBacklinks", { entryId: target.id })).length).toBe(1);

    // Ctrl+click follows the link into the record viewer, which lists this note among its backlinks.
    await doc(page).locator(".note-wikilink").click({ modifiers: ["Control"] });
    const viewer = page.locator(".viewer");
    await expect(viewer.locator(".viewer-heading")).toHaveText("禾页计划");
    await expect(viewer.locator(".viewer-backlinks")).toContainText("被 1 条记录引用");
    await expect(viewer.locator(".viewer-backlink")).toHaveText(/^· 周会（/);
    await page.keyboard.press("Escape");
    await expect(viewer).toBeHidden();
    await expect(layer(page)).toBeVisible();

    // Typing "]]" by hand closes the picker too (after the link, not inside it where the click left the cursor).
    await page.keyboard.press("End");
    await page.keyboard.type("[[别的事]]");
    await expect(picker(page)).toBeHidden();
    await done(page);

    // From the target's viewer the backlink opens the linking note, and its 编辑 the note editor.
    await page.keyboard.press("1");
    await page.locator(".entry-row", { hasText: "目标" }).click();
    await expect(viewer.locator(".viewer-heading")).toHaveText("禾页计划");
    await expect(viewer.locator(".viewer-backlinks")).toContainText("被 1 条记录引用");
    await viewer.locator(".viewer-backlink").click();
    await expect(viewer.locator(".viewer-heading")).toHaveText("周会");
    await page.getByRole("dialog").getByRole("button", { name: "编辑" }).click();
    await expect(titleField(page)).toHaveValue("周会");
    await expect(doc(page).locator(".note-wikilink")).toHaveText(["[[禾页计划]]", "[[别的事]]"]);
    await done(page);

    // A note in the timeline's list opens straight in the editor.
    await page.keyboard.press("2");
    await page.locator(".entry-row", { hasText: "无关" }).click();
    await expect(titleField(page)).toHaveValue("别的事");
    await expect(doc(page)).toHaveText("无关");
  });

  test("picker queries of any characters never fail", async ({ page, served, request }) => {
    const call = core(request, served);
    await call("createEntry", { kind: "note", title: "100%_完成", content: "x" });
    await newNote(page, served);
    await doc(page).click();
    await page.keyboard.type("[[%_");
    await expect(picker(page).getByRole("option")).toHaveText([/100%_完成/]);
    await page.keyboard.type("'\"😀");
    await expect(picker(page)).toContainText("没找到。先把标题写上，之后就能被引用。");
    for (const fragment of ["%", "_", "'; DROP TABLE entries; --", "😀", "周".repeat(500)]) {
      expect(Array.isArray(await call("searchLinkTargets", { fragment }))).toBe(true);
    }
    await expect(page.locator(".toast-warn")).toHaveCount(0);
  });

  test("a captured note opens line by line from the viewer's 编辑; a damaged document falls back to the text", async ({ page, served, request }) => {
    const call = core(request, served);
    const damaged = await call<Row>("createEntry", { kind: "note", title: "坏文档", content: "正文还在" });
    await call("updateEntry", { id: damaged.id, patch: { content_json: '{"type":"doc","content":[' } });
    const foreign = await call<Row>("createEntry", { kind: "note", title: "外来文档", content: "表格里的字" });
    const table = { type: "doc", content: [{ type: "table", content: [{ type: "text", text: "表格里的字" }] }] };
    await call("updateEntry", { id: foreign.id, patch: { content_json: JSON.stringify(table) } });
    const captured = await call<Row>("createEntry", { kind: "note", title: "随记", content: "第一行\n\n第三行 #读书" });

    await page.goto(served.url);
    for (const [title, lines] of [
      ["坏文档", ["正文还在"]],
      ["外来文档", ["表格里的字"]],
      ["随记", ["第一行", "", "第三行 #读书"]],
    ] as const) {
      // Today's recent records open in the viewer; its 编辑 opens a note in the note editor.
      await page.locator(".entry-row", { hasText: title }).first().click();
      await page.getByRole("dialog").getByRole("button", { name: "编辑" }).click();
      await expect(doc(page)).toBeVisible();
      await expect(titleField(page)).toHaveValue(title);
      await expect(doc(page).locator("p")).toHaveText([...lines]);
      if (title !== "随记") await done(page);
    }
    // Saving the captured note writes both forms; the tag in its text stays (a "。" ends a tag).
    await doc(page).locator("p").last().click();
    await page.keyboard.press("End");
    await page.keyboard.type("。");
    await expect.poll(async () => (await call<Row>("getEntry", { id: captured.id })).content).toBe("第一行\n\n第三行 #读书。");
    const row = await call<Row>("getEntry", { id: captured.id });
    expect(JSON.parse(row.content_json!).content).toHaveLength(3);
    expect(await call<{ name: string }[]>("listEntryTags", { entryId: captured.id })).toEqual([expect.objectContaining({ name: "读书" })]);
  });

  test("the last keystrokes survive a reload that comes before the autosave", async ({ page, served, request }) => {
    const call = core(request, served);
    await newNote(page, served);
    await titleField(page).fill("重载之前");
    await doc(page).click();
    await page.keyboard.type("最后几个字");
    await page.reload();
    await expect(page.locator("main.main")).toBeVisible();
    await expect
      .poll(async () => (await call<Row[]>("searchLinkTargets", { fragment: "重载之前" })).map((n) => n.content))
      .toEqual(["最后几个字"]);
  });

  test("a failed save warns, keeps the editor open with the text, and the next change saves it", async ({ page, served, request }) => {
    const call = core(request, served);
    await newNote(page, served);
    await page.route("**/bridge/saveNote*", (route) => route.fulfill({ json: { ok: false, error: { message: "磁盘已满" } } }));
    await doc(page).click();
    await page.keyboard.type("不能丢的一句");
    await expect(page.getByText("笔记保存失败")).toBeVisible();
    await tool(page, "完成").click();
    await expect(page.getByText("笔记保存失败").first()).toBeVisible();
    await expect(layer(page)).toBeVisible();
    await expect(doc(page)).toHaveText("不能丢的一句");

    await page.unroute("**/bridge/saveNote*");
    await page.keyboard.type("。");
    await expect(status(page)).toContainText("已保存");
    const [note] = await call<Row[]>("searchLinkTargets", { fragment: "不能丢的一句" });
    expect(note.content).toBe("不能丢的一句。");
    await done(page);
  });

  test("toolbar: private flag, notebook, a line made a schedule, and an empty note refuses pictures", async ({ page, served, request }) => {
    const call = core(request, served);
    const extra = await call<{ id: string }>("createBook", { name: "读书", kind: "note", icon: "📚" });
    await newNote(page, served);
    await tool(page, "插入图片").click({ trial: true });
    await layer(page).getByTestId("note-image-input").setInputFiles(png("a.png"));
    await expect(page.getByText("先写点内容再插图")).toBeVisible();

    await tool(page, "选中行设为日程").click();
    await expect(page.getByText("把光标放在有字的那一行")).toBeVisible();
    await doc(page).click();
    await page.keyboard.type("给张总回电话");
    await tool(page, "选中行设为日程").click();
    await expect(page.getByText("已设为今天的日程")).toBeVisible();
    const schedules = await call<{ title: string; status: string; source: string; occurred_at: number }[]>("listTimeline", { kinds: ["schedule"] });
    expect(schedules).toEqual([expect.objectContaining({ title: "给张总回电话", status: "todo", source: "ai" })]);
    expect(new Date(schedules[0].occurred_at).getMinutes() % 30).toBe(0);

    await tool(page, "标记私密").click();
    await expect(tool(page, "标记私密")).toHaveAttribute("aria-pressed", "true");
    await layer(page).getByLabel("笔记本").selectOption({ label: "读书" });
    await expect(status(page)).toHaveText("已保存 · 读书");
    await expect
      .poll(async () => {
        const [n] = await call<Row[]>("searchLinkTargets", { fragment: "给张总回电话" });
        return n && [n.is_private, n.book_id, n.content];
      })
      .toEqual([1, extra.id, "给张总回电话"]);
  });
});
