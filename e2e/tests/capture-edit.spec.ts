import type { Locator, Page } from "@playwright/test";
import type { Entry } from "../../ui/src/api";
import { callCore, keyOf } from "./cli";
import { expect, test } from "./fixtures";
import { png } from "./timeline-support";

const toast = (page: Page, text: string) => page.getByRole("status").filter({ hasText: text });

/** The next Saturday at 10:00 (one to seven days ahead), so what the phrase makes lies in the core's window. */
function nextSaturday(): Date {
  const d = new Date();
  d.setDate(d.getDate() + (((6 - d.getDay() + 7) % 7) || 7));
  d.setHours(10, 0, 0, 0);
  return d;
}

async function openSchedule(page: Page, url: string): Promise<Locator> {
  await page.goto(url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.keyboard.press("n");
  const sheet = page.getByRole("dialog");
  await sheet.getByRole("tab", { name: "写日程" }).click();
  return sheet;
}

test.describe("capture: the form shows what will be saved", () => {
  test("phrases typed on a Saturday land where they say", async ({ page, served }) => {
    const now = nextSaturday();
    await page.clock.setFixedTime(now);
    const sheet = await openSchedule(page, served.url);
    const phrase = sheet.getByLabel("一句话日程");

    // The next 15th, and the rule says the 15th, not the day it was typed.
    await phrase.fill("每月15号交房租");
    const fifteenth = new Date(now.getFullYear(), now.getMonth() + (now.getDate() > 15 ? 1 : 0), 15);
    await expect(sheet.getByLabel("日期")).toHaveValue(keyOf(fifteenth));
    await expect(sheet.locator(".rule-text")).toHaveText("每月 15 号");
    await expect(sheet.getByRole("button", { name: "每月", exact: true })).toHaveAttribute("aria-pressed", "true");

    // A workday stand-up starts on Monday, not on the Saturday it was typed.
    await phrase.fill("工作日早上8点站会");
    const monday = new Date(now);
    monday.setDate(now.getDate() + 2);
    await expect(sheet.getByLabel("日期")).toHaveValue(keyOf(monday));
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "已创建，往后排了")).toBeVisible();
    const rows = callCore<Record<string, Entry[]>>(served.profile, "listSchedulesInRange", {
      first: keyOf(now),
      last: keyOf(new Date(now.getTime() + 20 * 86_400_000)),
    });
    const days = Object.values(rows)
      .flat()
      .filter((r) => r.title === "站会")
      .map((r) => new Date(r.occurred_at).getDay());
    expect(days.length).toBeGreaterThan(5);
    expect(days.filter((d) => d === 0 || d === 6)).toEqual([]);
  });

  test("offsets, durations and reminders come from the phrase as it stands", async ({ page, served }) => {
    const now = nextSaturday();
    await page.clock.setFixedTime(now);
    const sheet = await openSchedule(page, served.url);
    const phrase = sheet.getByLabel("一句话日程");

    await phrase.fill("半小时后喝水");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("喝水");
    await expect(sheet.getByLabel("时间")).toHaveValue("10:30");

    // Key by key: the half-typed 2小时 is a length, the whole phrase is not.
    await phrase.fill("");
    await phrase.pressSequentially("2小时后取快递");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("取快递");
    await expect(sheet.getByLabel("时间")).toHaveValue("12:00");
    await expect(sheet.getByRole("button", { name: "1 小时" })).toHaveAttribute("aria-pressed", "true");

    await phrase.fill("每周三下午3点开会1小时");
    await expect(sheet.locator(".form-caption")).toHaveText("周三 · 到 16:00");

    await phrase.fill("明天上午10点看牙医 提前半小时提醒我");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("看牙医");
    await expect(sheet.getByRole("button", { name: "提前 30 分" })).toHaveAttribute("aria-pressed", "true");
    // Enter in the phrase saves what the form shows.
    await phrase.press("Enter");
    await expect(toast(page, "已加入日程")).toBeVisible();
    const tomorrow = new Date(now.getTime() + 86_400_000);
    const saved = callCore<Entry[]>(served.profile, "listByDay", { dayKey: keyOf(tomorrow) });
    expect(saved.map((r) => [r.title, new Date(r.occurred_at).getHours(), (r.end_at! - r.occurred_at) / 60_000])).toEqual([["看牙医", 10, 60]]);
    const reminders = callCore<{ entry_id: string; remind_at: number }[]>(served.profile, "listDueReminders", { now: 8_000_000_000_000 });
    expect(reminders.filter((r) => r.entry_id === saved[0].id).map((r) => (saved[0].occurred_at - r.remind_at) / 60_000)).toEqual([30]);
  });

  test("a recognised piece can be kept in the title; a month day no month has is refused", async ({ page, served }) => {
    const sheet = await openSchedule(page, served.url);
    const phrase = sheet.getByLabel("一句话日程");
    await phrase.fill("明天下午3点开会");
    await expect(sheet.locator(".phrase-piece")).toHaveText(["明天", "下午", "3点"]);
    await expect(sheet.getByLabel("时间")).toHaveValue("15:00");
    await sheet.getByRole("button", { name: "不识别「下午」，留在标题里" }).click();
    await expect(phrase).toHaveValue("明天「下午」3点开会");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("下午 开会");
    await expect(sheet.getByLabel("时间")).toHaveValue("03:00");
    // Backspace on a focused piece does the same.
    await sheet.getByRole("button", { name: "不识别「3点」，留在标题里" }).press("Backspace");
    await expect(phrase).toHaveValue("明天「下午」「3点」开会");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("下午3点开会");

    await phrase.fill("每月31号发工资");
    await expect(sheet.locator(".form-hint")).toHaveText("没有 31 号的月份，排在当月最后一天");
    await expect(sheet.locator(".rule-text")).toHaveText("每月最后一天");
    await phrase.fill("每月32号交费");
    await expect(sheet.locator(".form-hint")).toContainText("1 到 31");
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "1 到 31")).toBeVisible();
    expect(callCore<number>(served.profile, "countEntries")).toBe(0);
  });

  test("a moment's text is kept as a draft and Ctrl+Enter saves it", async ({ page, served }) => {
    await page.goto(served.url);
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    await page.keyboard.press("n");
    const sheet = page.getByRole("dialog");
    await sheet.getByLabel("正文").fill("窗外下雪了");
    await page.locator(".sheet-backdrop").click({ position: { x: 5, y: 5 } });
    await expect(sheet).toBeHidden();
    await page.keyboard.press("n");
    await expect(sheet.getByLabel("正文")).toHaveValue("窗外下雪了");
    await sheet.getByLabel("正文").press("Control+Enter");
    await expect(toast(page, "记下了")).toBeVisible();
    await page.keyboard.press("n");
    await expect(sheet.getByLabel("正文")).toHaveValue("");
  });
});

/** A daily 09:00–09:30 series from tomorrow, through the core. */
function dailySeries(profile: string, title: string): Entry {
  const start = new Date();
  start.setDate(start.getDate() + 1);
  start.setHours(9, 0, 0, 0);
  return callCore<{ master: Entry }>(profile, "createSchedule", {
    title,
    content: null,
    start: start.getTime(),
    end: start.getTime() + 30 * 60_000,
    rrule: "FREQ=DAILY",
    isPrivate: false,
    reminderMinutes: 15,
  }).master;
}

function seriesRows(profile: string, title: string): Entry[] {
  const first = new Date();
  const last = new Date(first.getTime() + 40 * 86_400_000);
  return Object.values(callCore<Record<string, Entry[]>>(profile, "listSchedulesInRange", { first: keyOf(first), last: keyOf(last) }))
    .flat()
    .filter((r) => r.title === title)
    .sort((a, b) => a.occurred_at - b.occurred_at);
}

/** Opens the viewer on a schedule through the month grid's day list. */
async function view(page: Page, url: string, entry: Entry): Promise<Locator> {
  await page.goto(url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.getByRole("button", { name: "打开日程日历" }).click();
  const layer = page.locator('[data-layer="schedule-calendar"]');
  const day = keyOf(new Date(entry.occurred_at));
  while (!(await layer.locator(`.sc-cell[data-day="${day}"]`).count())) await layer.getByRole("button", { name: "下一个" }).click();
  await layer.locator(`[data-day="${day}"]`).first().click();
  await layer.locator(`.sc-day-line[data-entry-id="${entry.id}"]`).click();
  const viewer = page.getByRole("dialog");
  await expect(viewer.locator(`[data-entry-id="${entry.id}"]`)).toBeVisible();
  return viewer;
}

test.describe("changing and removing saved records", () => {
  test.describe.configure({ timeout: 90_000 });

  test("one occurrence, this and the following, and all, each undone from the bar", async ({ page, served }) => {
    dailySeries(served.profile, "晨跑");
    const rows = seriesRows(served.profile, "晨跑");
    const total = rows.length;

    let viewer = await view(page, served.url, rows[2]);
    await viewer.getByRole("button", { name: "删除" }).click();
    await viewer.getByRole("button", { name: "只删这一次" }).click();
    await expect(page.locator(".undo-bar")).toContainText("已删除");
    expect(seriesRows(served.profile, "晨跑").map((r) => r.id)).not.toContain(rows[2].id);
    await page.locator(".undo-bar").getByRole("button", { name: "撤销" }).click();
    await expect(toast(page, "已恢复")).toBeVisible();
    expect(seriesRows(served.profile, "晨跑")).toHaveLength(total);

    viewer = await view(page, served.url, rows[5]);
    await viewer.getByRole("button", { name: "删除" }).click();
    await viewer.getByRole("button", { name: "这次及以后" }).click();
    await expect(page.locator(".undo-bar")).toContainText(`已删除 ${total - 5} 条`);
    expect(seriesRows(served.profile, "晨跑")).toHaveLength(5);
    await page.locator(".undo-bar").getByRole("button", { name: "撤销" }).click();
    await expect(toast(page, "已恢复")).toBeVisible();
    expect(seriesRows(served.profile, "晨跑")).toHaveLength(total);

    viewer = await view(page, served.url, rows[1]);
    await viewer.getByRole("button", { name: "删除" }).click();
    await viewer.getByRole("button", { name: "全部" }).click();
    await expect(page.locator(".undo-bar")).toContainText(`已删除 ${total} 条`);
    expect(seriesRows(served.profile, "晨跑")).toHaveLength(0);
  });

  test("editing this and the following moves them, all renames every row, one changes one", async ({ page, served }) => {
    dailySeries(served.profile, "晨跑");
    const rows = seriesRows(served.profile, "晨跑");

    let viewer = await view(page, served.url, rows[3]);
    await viewer.getByRole("button", { name: "编辑" }).click();
    const sheet = page.getByRole("dialog");
    await expect(sheet.getByText("改日程")).toBeVisible();
    await expect(sheet.getByLabel("日程标题")).toHaveValue("晨跑");
    await expect(sheet.getByLabel("时间")).toHaveValue("09:00");
    await expect(sheet.getByRole("button", { name: "每天", exact: true })).toHaveAttribute("aria-pressed", "true");
    await sheet.getByLabel("时间").fill("07:00");
    await sheet.getByRole("button", { name: "这次及以后" }).click();
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "改好了")).toBeVisible();
    const moved = seriesRows(served.profile, "晨跑");
    expect(moved.map((r) => new Date(r.occurred_at).getHours())).toEqual(moved.map((_, i) => (i < 3 ? 9 : 7)));
    expect(new Set(moved.map((r) => r.day_key)).size).toBe(moved.length);

    viewer = await view(page, served.url, moved[0]);
    await viewer.getByRole("button", { name: "编辑" }).click();
    await sheet.getByLabel("日程标题").fill("慢跑");
    await sheet.getByRole("button", { name: "全部" }).click();
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "改好了")).toBeVisible();
    // The part split off is a series of its own: 全部 reaches the three rows before it.
    expect(seriesRows(served.profile, "慢跑")).toHaveLength(3);
    expect(seriesRows(served.profile, "晨跑")).toHaveLength(moved.length - 3);

    const later = seriesRows(served.profile, "晨跑");
    viewer = await view(page, served.url, later[4]);
    await viewer.getByRole("button", { name: "编辑" }).click();
    await sheet.getByLabel("日程标题").fill("休息");
    await expect(sheet.getByRole("button", { name: "只改这一次" })).toHaveAttribute("aria-pressed", "true");
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "改好了")).toBeVisible();
    expect(seriesRows(served.profile, "休息").map((r) => r.id)).toEqual([later[4].id]);
    expect(seriesRows(served.profile, "晨跑")).toHaveLength(later.length - 1);

    // A phrase that names only a time moves the row on its own day and keeps its title and the series'
    // repetition.
    viewer = await view(page, served.url, later[6]);
    await viewer.getByRole("button", { name: "编辑" }).click();
    await sheet.getByLabel("一句话日程").fill("早上6点半");
    await expect(sheet.getByLabel("时间")).toHaveValue("06:30");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("晨跑");
    await expect(sheet.getByRole("button", { name: "每天", exact: true })).toHaveAttribute("aria-pressed", "true");
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "改好了")).toBeVisible();
    const after = seriesRows(served.profile, "晨跑");
    expect(after).toHaveLength(later.length - 1);
    expect(after.filter((r) => new Date(r.occurred_at).getMinutes() === 30).map((r) => [r.id, r.day_key])).toEqual([[later[6].id, later[6].day_key]]);
  });

  test("a moment gets photos from the capture sheet and from the viewer", async ({ page, served }) => {
    await page.goto(served.url);
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    await page.keyboard.press("n");
    const sheet = page.getByRole("dialog");
    await sheet.getByLabel("正文").fill("山顶的云");
    await sheet.locator(".capture-photos input").setInputFiles([png("a.png"), png("b.png")]);
    await expect(sheet.locator(".capture-photos")).toContainText("2/9");
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "记下了")).toBeVisible();
    const [moment] = callCore<Entry[]>(served.profile, "listTimeline", { kinds: ["moment"] });
    expect(callCore<unknown[]>(served.profile, "listAttachments", { entryId: moment.id })).toHaveLength(2);

    await page.getByRole("region", { name: "最近" }).getByText("瞬间").click();
    const viewer = page.getByRole("dialog");
    await expect(viewer.locator(".viewer-photo")).toHaveCount(2);
    await viewer.locator(".viewer-add-photo input").setInputFiles(png("c.png"));
    await expect(viewer.locator(".viewer-photo")).toHaveCount(3);
    expect(callCore<unknown[]>(served.profile, "listAttachments", { entryId: moment.id })).toHaveLength(3);
  });

  test("a moment is changed from the viewer", async ({ page, served }) => {
    callCore(served.profile, "createEntry", { kind: "moment", content: "下雨了 #天气" });
    await page.goto(served.url);
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    await page.getByRole("region", { name: "最近" }).getByText("瞬间").click();
    const viewer = page.getByRole("dialog");
    await viewer.getByRole("button", { name: "编辑" }).click();
    await expect(viewer.getByText("改瞬间")).toBeVisible();
    await expect(viewer.getByLabel("正文")).toHaveValue("下雨了 #天气");
    await viewer.getByLabel("正文").fill("雨停了");
    await viewer.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "改好了")).toBeVisible();
    const moments = callCore<Entry[]>(served.profile, "listTimeline", { kinds: ["moment"] });
    expect(moments.map((m) => m.content)).toEqual(["雨停了"]);

    // Changing a saved record and closing without saving leaves no draft of its text for a new one.
    await page.getByRole("region", { name: "最近" }).getByText("瞬间").click();
    await viewer.getByRole("button", { name: "编辑" }).click();
    await expect(viewer.getByLabel("正文")).toHaveValue("雨停了");
    await page.keyboard.press("Escape");
    await expect(viewer).toBeHidden();
    await page.keyboard.press("n");
    await expect(page.getByRole("dialog").getByLabel("正文")).toHaveValue("");
  });
});
