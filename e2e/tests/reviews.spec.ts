import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { callCore, keyOf } from "./cli";
import { fakeProviderPath, startFakeProvider, useFakeProvider } from "./fake-provider";
import { cliPath, expect, test, type Served } from "./fixtures";
import { PNG_1PX } from "./timeline-support";
import { clockEnv } from "./clock";

// The review panel as a user meets it: opened from the Me page, moved between types and periods, its draft
// edited, saved, recomputed and written by the AI, and printed to a PDF.

const panel = (page: Page) => page.locator('[data-layer="review"]');
const toast = (page: Page, text: string) => page.getByRole("status").filter({ hasText: text });

/** Local midnight plus `hour` of the day `offset` days from `base`. */
function dayAt(base: Date, offset: number, hour: number): Date {
  return new Date(base.getFullYear(), base.getMonth(), base.getDate() + offset, hour);
}

/** Monday of the week of `d`. */
function mondayOf(d: Date): Date {
  return dayAt(d, -((d.getDay() + 6) % 7), 0);
}

/**
 * Two neighbouring days of this week with moods (two records on the first): today and tomorrow, or
 * yesterday and today on a Sunday, with a photo on today's diary. Today is always in this week and this
 * year, so the photo shows in both reviews even in a week that begins in the old year.
 */
function seedThisWeek(profile: string) {
  const today = dayAt(new Date(), 0, 0);
  const monday = mondayOf(today);
  const weekday = (today.getDay() + 6) % 7; // Monday = 0
  const index = weekday === 6 ? 5 : weekday;
  const first = dayAt(monday, index, 9);
  const second = dayAt(monday, index + 1, 9);
  const diary = callCore<{ id: string }>(profile, "createEntry", {
    kind: "diary",
    title: "跑步日",
    content: "跑步跑步，读书读书",
    mood: 4,
    occurred_at: first.getTime(),
    day_key: keyOf(first),
  });
  callCore(profile, "createEntry", { kind: "moment", content: "午饭", occurred_at: first.getTime() + 3_600_000, day_key: keyOf(first) });
  const other = callCore<{ id: string }>(profile, "createEntry", {
    kind: "diary",
    title: "读书日",
    content: "读书",
    mood: 2,
    occurred_at: second.getTime(),
    day_key: keyOf(second),
  });
  const todays = keyOf(first) === keyOf(today) ? diary : other;
  callCore(profile, "addImage", { entryId: todays.id, fileName: "p.png", base64: PNG_1PX.toString("base64") });
  return { today, monday, sunday: dayAt(monday, 6, 0), index, first };
}

async function openReview(page: Page, served: Served) {
  await page.goto(served.url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.keyboard.press("4");
  await page.getByRole("button", { name: /^回顾/ }).click();
  await expect(panel(page)).toBeVisible();
  await expect(panel(page).locator(".rv-summary")).toBeVisible();
  return panel(page);
}

const md = (d: Date) => keyOf(d).slice(5);

test.describe("review panel", () => {
  test.describe.configure({ timeout: 90_000 });

  test("week, year and the previous year; charts; Escape closes", async ({ page, served }) => {
    const { today, monday, sunday, index, first } = seedThisWeek(served.profile);
    const p = await openReview(page, served);
    await expect(p.getByRole("heading", { name: `${md(monday)} ~ ${md(sunday)}` })).toBeVisible();
    await expect(p.locator(".rv-summary")).toHaveText(/^2 天 · 3 条 · \d+ 字$/);
    await expect(p.getByRole("tab", { name: "周报" })).toHaveAttribute("aria-selected", "true");
    // Two days with moods make a line of two points; the busiest day is the darkest square.
    const x = (i: number) => ((i * 320) / 6).toFixed(1);
    await expect(p.locator(".rv-line")).toHaveAttribute("points", `${x(index)},18.0 ${x(index + 1)},54.0`);
    await expect(p.locator(".rv-cell")).toHaveCount(7);
    await expect(p.locator(".rv-cell").nth(index)).toHaveClass(/rv-l4/);
    await expect(p.locator(".rv-cell").nth(index)).toHaveAttribute("title", `${keyOf(dayAt(monday, index, 0))} · 2 条`);
    await expect(p.locator(".rv-cell").nth(index + 1)).toHaveClass(/rv-l2/);
    await expect(p.locator(".rv-cell").nth((index + 2) % 7)).toHaveClass(/rv-l0/);
    await expect(p.getByText("照片墙")).toHaveCount(0);

    const year = today.getFullYear();
    await p.getByRole("tab", { name: "年报" }).click();
    await expect(p.getByRole("heading", { name: `${year} 年度回顾` })).toBeVisible();
    const days = new Date(year, 1, 29).getMonth() === 1 ? 366 : 365;
    await expect(p.locator(".rv-cell")).toHaveCount(days);
    // Week columns, Monday on top, the months named over them; a year in pixels has a square a day.
    const lead = (new Date(year, 0, 1).getDay() + 6) % 7;
    await expect(p.locator(".rv-week")).toHaveCount(Math.ceil((lead + days) / 7));
    await expect(p.locator(".rv-grid-months span").filter({ hasText: /月$/ })).toHaveText(Array.from({ length: 12 }, (_, i) => `${i + 1}月`));
    await expect(p.locator(".rv-pixels .rv-pixel")).toHaveCount(days);
    await expect(p.getByText("照片墙")).toBeVisible();
    await expect(p.locator(".rv-photos img")).toHaveCount(1);
    await expect(page.locator(".print-sheet img")).toHaveCount(1);

    await p.getByRole("button", { name: "上一期" }).click();
    await expect(p.getByRole("heading", { name: `${year - 1} 年度回顾` })).toBeVisible();
    // Only a Sunday that is 1 January puts the first seeded day (with its two records) in the old year.
    if (first.getFullYear() === year) await expect(p.locator(".rv-summary")).toHaveText("0 天 · 0 条 · 0 字");
    else await expect(p.locator(".rv-summary")).toHaveText(/^1 天 · 2 条 · \d+ 字$/);
    await expect(p.getByText("心情记录还不够画曲线")).toBeVisible();
    await p.getByRole("button", { name: "下一期" }).click();
    await expect(p.getByRole("heading", { name: `${year} 年度回顾` })).toBeVisible();

    // Moving by years lands on 1 January; the week keeps that date, and its photos leave the screen and
    // the print sheet.
    await p.getByRole("tab", { name: "周报" }).click();
    const newYearsWeek = mondayOf(new Date(year, 0, 1));
    await expect(p.getByRole("heading", { name: `${md(newYearsWeek)} ~ ${md(dayAt(newYearsWeek, 6, 0))}` })).toBeVisible();
    await expect(p.locator(".rv-cell")).toHaveCount(7);
    await expect(page.locator(".print-sheet img")).toHaveCount(0);
    await p.getByRole("button", { name: "上一期" }).click();
    await expect(p.getByRole("heading", { name: `${md(dayAt(newYearsWeek, -7, 0))} ~ ${md(dayAt(newYearsWeek, -1, 0))}` })).toBeVisible();

    await page.keyboard.press("Escape");
    await expect(panel(page)).toHaveCount(0);
  });

  test("a year of moods is drawn as weekly means over faint days", async ({ page, served }) => {
    execFileSync(cliPath, ["--profile", served.profile, "seed", "--entries", "1500", "--years", "2"], { env: clockEnv() });
    const p = await openReview(page, served);
    await p.getByRole("tab", { name: "年报" }).click();
    await p.getByRole("button", { name: "上一期" }).click();
    await expect(p.getByRole("heading", { name: `${new Date().getFullYear() - 1} 年度回顾` })).toBeVisible();
    await expect(p.getByRole("img", { name: "情绪曲线（周均值）" })).toBeVisible();
    const points = ((await p.locator(".rv-line").getAttribute("points")) ?? "").split(" ");
    expect(points.length).toBeGreaterThan(20);
    expect(points.length).toBeLessThanOrEqual(54);
    expect(await p.locator(".rv-dot-faint").count()).toBeGreaterThan(points.length);
  });

  test("edit and save a draft, reopen and find it, then recompute locally", async ({ page, served }) => {
    seedThisWeek(served.profile);
    const p = await openReview(page, served);
    await expect(p.getByRole("heading", { name: "三个关键词" })).toBeVisible();
    await expect(p.locator(".md code").first()).toHaveText("读书"); // four times, 跑步 three

    await p.getByRole("button", { name: "编辑" }).click();
    const editor = p.getByRole("textbox", { name: "草稿" });
    await expect(editor).toHaveValue(/^# .* · 周报\n/);
    await editor.fill("# 我的一周\n\n**跑了两次**，<b>没偷懒</b>\n\n1. 周一\n2. 周二");
    await p.getByRole("button", { name: "预览" }).click();
    await expect(p.getByRole("heading", { name: "我的一周" })).toBeVisible();
    await expect(p.locator(".md strong")).toHaveText("跑了两次");
    await expect(p.getByText("，<b>没偷懒</b>")).toBeVisible();
    await expect(p.locator(".md ol li")).toHaveCount(2);
    await p.getByRole("button", { name: "保存草稿" }).click();
    await expect(toast(page, "已保存为草稿")).toBeVisible();

    await p.getByRole("button", { name: "返回" }).click();
    await expect(panel(page)).toHaveCount(0);
    await page.getByRole("button", { name: /^回顾/ }).click();
    await expect(panel(page).getByRole("heading", { name: "我的一周" })).toBeVisible();
    const period = callCore<{ start: number }>(served.profile, "reviewPeriod", { type: "week" });
    const saved = callCore<{ content_md: string; stats_json: string }>(served.profile, "findReview", { type: "week", periodStart: period.start });
    expect(saved.content_md).toContain("**跑了两次**");
    expect(JSON.parse(saved.stats_json).total).toBe(3);

    await panel(page).getByRole("button", { name: "本地重算" }).click();
    await expect(panel(page).getByRole("heading", { name: "三个关键词" })).toBeVisible();
    await expect(panel(page).getByRole("heading", { name: "我的一周" })).toHaveCount(0);
  });

  test("the AI draft: without a key, with the fake provider, and when it fails", async ({ page, served }) => {
    test.skip(!existsSync(fakeProviderPath), "the fake provider is built with the C++ tests");
    seedThisWeek(served.profile);
    let p = await openReview(page, served);
    await expect(p.getByText("没配 Key 也能生成：现在这份就是本地模板，数据都是真的")).toBeVisible();
    await p.getByRole("button", { name: "AI 未配置" }).click();
    await expect(toast(page, "AI 没写出来，先用本地草稿")).toBeVisible();
    await expect(p.getByRole("heading", { name: "三个关键词" })).toBeVisible();
    await p.getByRole("button", { name: "返回" }).click();

    const provider = await startFakeProvider();
    try {
      useFakeProvider(served.profile, provider);
      await provider.script([
        { text: ["## 一段寄语\n", "这周跑了两次。\n", "<img src=x onerror=\"window.__pwned=1\"><script>window.__pwned=1</script>"] },
        { status: 500, body: '{"error":{"message":"boom"}}', contentType: "application/json" },
      ]);
      await page.getByRole("button", { name: /^回顾/ }).click();
      p = panel(page);
      await expect(p.getByRole("button", { name: "让 AI 写" })).toBeVisible();
      await expect(p.getByText("没配 Key 也能生成", { exact: false })).toHaveCount(0);
      await p.getByRole("button", { name: "让 AI 写" }).click();
      await expect(toast(page, "AI 草稿已生成，可以改")).toBeVisible();
      await expect(p.getByRole("heading", { name: "一段寄语" })).toBeVisible();
      await expect(p.getByText('<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>')).toBeVisible();
      expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
      const [request] = await provider.requests();
      expect(request.body.messages[1].content).toMatch(/^你在写周报。只依据下面 JSON 里的数据写/);
      expect(JSON.parse(request.body.messages[2].content as string).total).toBe(3);

      await p.getByRole("button", { name: "让 AI 写" }).click();
      await expect(toast(page, "AI 没写出来，先用本地草稿").last()).toBeVisible();
      await expect(p.getByRole("heading", { name: "一段寄语" })).toBeVisible();
    } finally {
      await provider.stop();
    }
  });

  test("print: the PDF holds the title, figures, draft and footer, and none of the controls", async ({ page, served }) => {
    const { today, monday, sunday, index, first } = seedThisWeek(served.profile);
    const p = await openReview(page, served);
    await expect(p.getByRole("heading", { name: "三个关键词" })).toBeVisible();
    await page.evaluate(() => {
      (window as unknown as { __printed: number }).__printed = 0;
      window.print = () => void ((window as unknown as { __printed: number }).__printed += 1);
    });
    await p.getByRole("button", { name: "打印 / 导出 PDF" }).click();
    expect(await page.evaluate(() => (window as unknown as { __printed: number }).__printed)).toBe(1);

    const dir = mkdtempSync(join(tmpdir(), "heye-review-pdf-"));
    try {
      const file = join(dir, "review.pdf");
      writeFileSync(file, await page.pdf({ format: "A4" }));
      const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
      const now = new Date();
      expect(text).toContain(`${md(monday)} ~ ${md(sunday)}`);
      expect(text).toMatch(new RegExp(`${keyOf(monday)} ~ ${keyOf(sunday)} · 记录 2 天 / 3 条 · 日记 2 篇 · 共 \\d+ 字`));
      expect(text).toContain("这段时间你在 2 天里留下了 3 条记录。");
      expect(text).toContain("三个关键词");
      expect(text).toContain(`禾页 · 导出 ${now.getFullYear()}/${now.getMonth() + 1}/${now.getDate()}`);
      for (const control of ["保存草稿", "本地重算", "AI 未配置", "情绪曲线", "记录密度", "草稿（可直接改", "我的", "今天"])
        expect(text).not.toContain(control);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
