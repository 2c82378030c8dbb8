import { startServe, test } from "../tests/fixtures";
import { core } from "../tests/timeline-support";

const ROUNDS = 7;
const sentence = "今天把读书笔记整理了一遍，顺手记下几个想法，明天继续看第三章的内容。";
const t = (text: string, marks?: string[]) => ({ type: "text", text, ...(marks ? { marks: marks.map((m) => ({ type: m })) } : {}) });
const p = (...content: object[]) => ({ type: "paragraph", content });

/** About `units` characters in sections of a heading, paragraphs with marks, links and tags, and lists. */
function longDoc(units: number) {
  const content: object[] = [];
  let length = 0;
  for (let s = 0; length < units; s++) {
    content.push({ type: "heading", attrs: { level: 2 }, content: [t(`第${s + 1}部分`)] });
    for (let i = 0; i < 4; i++) content.push(p(t(sentence + sentence), t("重点", ["bold"]), t(` 参见 [[读书笔记 ${s}]] #读书`)));
    content.push({ type: "bulletList", content: [0, 1, 2].map(() => ({ type: "listItem", content: [p(t(sentence))] })) });
    content.push({ type: "taskList", content: [{ type: "taskItem", attrs: { checked: s % 2 === 0 }, content: [p(t(sentence))] }] });
    length += 5 + 4 * (2 * sentence.length + 2 + 16) + 4 * sentence.length;
  }
  content.push(p(t("全文完")));
  return { type: "doc", content };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

test("note editor figures", async ({ page, request }) => {
  const profile = process.env.HEYE_PROFILE;
  if (!profile) throw new Error("HEYE_PROFILE must name a seeded profile");
  const { served, stop } = await startServe(profile);
  try {
    const call = core(request, served);
    const books = await call<{ note: { id: string } }>("ensureDefaultBooks");
    const saved = await call<{ entry: { id: string; content: string } }>("saveNote", { title: "二万字的长笔记", doc: longDoc(20000), book_id: books.note.id });
    const count = await call<number>("countEntries");
    console.log(`entries: ${count}; note: ${saved.entry.content.length} characters of plain text`);

    await page.goto(served.url);
    await page.locator("main.main").waitFor();
    await page.keyboard.press("2");
    await page.getByRole("tab", { name: "笔记本" }).click();
    await page.locator(".tl-chip", { hasText: "随手笔记" }).click();
    const editor = page.locator('[data-layer="note-editor"]');
    // Main-thread time of the page (scripts, style, layout), which a busy machine stretches less than the
    // wall clock.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const busy = async () => {
      const { metrics } = await cdp.send("Performance.getMetrics");
      return 1000 * (metrics.find((m) => m.name === "TaskDuration")?.value ?? 0);
    };
    const openTasks: number[] = [];
    const opens: number[] = [];
    const saves: number[] = [];
    const roundTrips: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      const t0 = Date.now();
      const b0 = await busy();
      await page.locator(".tl-note-title").getByText("二万字的长笔记", { exact: true }).first().click();
      await editor.locator(".note-doc p", { hasText: "全文完" }).waitFor();
      opens.push(Date.now() - t0);
      openTasks.push((await busy()) - b0);

      await editor.locator(".note-doc p", { hasText: "全文完" }).click();
      await page.keyboard.press("End");
      const response = page.waitForResponse((r) => r.url().includes("/bridge/saveNote"));
      await page.keyboard.type("。");
      const typedAt = Date.now();
      const res = await response;
      await page.getByTestId("note-status").getByText("已保存").waitFor();
      const timing = res.request().timing();
      roundTrips.push(timing.responseEnd);
      saves.push(Date.now() - typedAt - 1400);
      await editor.getByRole("button", { name: "完成" }).click();
      await editor.waitFor({ state: "hidden" });
    }
    console.log(`open (click → whole document shown), ms: first ${opens[0]}, median of the rest ${median(opens.slice(1))}; all ${opens.join(" ")}`);
    console.log(`open, page main-thread time, ms: first ${openTasks[0].toFixed(0)}, median of the rest ${median(openTasks.slice(1)).toFixed(0)}`);
    console.log(`save request (sent → answer read), ms: median ${median(roundTrips).toFixed(0)}; all ${roundTrips.map((x) => x.toFixed(0)).join(" ")}`);
    console.log(`save after the 1400 ms pause (→ 已保存), ms: median ${median(saves)}; all ${saves.join(" ")}`);
  } finally {
    await stop();
  }
});
