import type { Locator, Page } from "@playwright/test";
import { callBridge } from "./bridge";
import { keyOf } from "./cli";
import { expect, test, type Served } from "./fixtures";

interface Entry {
  id: string;
  occurred_at: number;
  end_at: number | null;
}
interface Reminder {
  entry_id: string;
  remind_at: number;
}

const MINUTE = 60_000;

/** A local instant `days` after today at the given time. */
function at(days: number, hour: number, minute = 0): number {
  const d = new Date();
  d.setDate(d.getDate() + days);
  d.setHours(hour, minute, 0, 0);
  return d.getTime();
}

/** Days from today to the Wednesday of next week: always in the future, always in one week grid. */
function nextWednesday(): number {
  const weekday = (new Date().getDay() + 6) % 7; // Monday = 0
  return 7 - weekday + 2;
}

function schedule(served: Served, title: string, start: number, end: number | null = null, more: Record<string, unknown> = {}) {
  return callBridge<Entry>(served, "createEntry", { kind: "schedule", title, occurred_at: start, ...(end ? { end_at: end } : {}), ...more });
}

function startOf(served: Served, id: string) {
  return callBridge<Entry>(served, "getEntry", { id }).then((e) => e.occurred_at);
}

async function openCalendar(page: Page, url: string) {
  await page.goto(url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.getByRole("button", { name: "打开日程日历" }).click();
  const layer = page.locator('[data-layer="schedule-calendar"]');
  await expect(layer).toBeVisible();
  return layer;
}

async function openWeek(layer: Locator, weeksAhead = 0) {
  await layer.getByRole("button", { name: "周", exact: true }).click();
  for (let i = 0; i < weeksAhead; i++) await layer.getByRole("button", { name: "下一个" }).click();
}

/** A block's place in px from the top of the hour axis, whatever the scroll. */
async function placeOf(block: Locator) {
  return block.evaluate((el) => {
    const grid = el.closest(".sc-week-grid")!.getBoundingClientRect();
    const box = el.getBoundingClientRect();
    return { top: Math.round(box.top - grid.top), height: Math.round(box.height) };
  });
}

/** The y of a point `px` down the hour axis, in the page. */
async function axisY(layer: Locator, px: number) {
  const top = await layer.locator(".sc-week-grid").evaluate((el) => el.getBoundingClientRect().top);
  return top + px;
}

async function liveReminders(served: Served, entryId: string): Promise<number[]> {
  const rows = await callBridge<Reminder[]>(served, "listDueReminders", { now: 8_000_000_000_000 });
  return rows.filter((r) => r.entry_id === entryId).map((r) => r.remind_at);
}

test.describe("schedule calendar", () => {
  test.describe.configure({ timeout: 60_000 });

  test("the month grid shows two chips and the rest as +N, and lists the chosen day", async ({ page, served }) => {
    const today = new Date();
    // Two busy days of this month: today with five, and another with forty.
    const busyDay = today.getDate() === 1 ? 2 : 1;
    const other = new Date(today.getFullYear(), today.getMonth(), busyDay, 6);
    await callBridge(served, "plugin:sql|load", { db: "sqlite:life.db" });
    for (let i = 0; i < 5; i++) {
      await callBridge(served, "createEntry", { kind: "schedule", title: `今天第 ${i + 1} 件`, occurred_at: at(0, 8 + i, 15), status: i === 0 ? "done" : "todo" });
    }
    for (let i = 0; i < 40; i++) {
      await callBridge(served, "createEntry", { kind: "schedule", title: `忙碌 ${i + 1}`, occurred_at: other.getTime() + i * 20 * MINUTE });
    }

    const layer = await openCalendar(page, served.url);
    const year = today.getFullYear();
    const month = today.getMonth() + 1;
    await expect(layer.getByRole("heading")).toHaveText(`${year} 年 ${month} 月`);
    const cells = layer.locator(".sc-cell");
    await expect(cells).toHaveCount(42);

    const todayCell = layer.locator(`.sc-cell[data-day="${keyOf(today)}"]`);
    await expect(todayCell.locator(".sc-chip")).toHaveText(["08:15 今天第 1 件", "09:15 今天第 2 件"]);
    await expect(todayCell.locator(".sc-chip").first()).toHaveClass(/is-done/);
    await expect(todayCell.locator(".sc-more")).toHaveText("+3");
    await expect(todayCell).toHaveClass(/is-today/);
    const busyCell = layer.locator(`.sc-cell[data-day="${keyOf(other)}"]`);
    await expect(busyCell.locator(".sc-chip")).toHaveCount(2);
    await expect(busyCell.locator(".sc-more")).toHaveText("+38");

    // Days of the neighbouring months are set back in the muted text colour (still readable, so not faded),
    // the month's own days in the full one.
    const colour = (cell: Locator) => cell.evaluate((el) => getComputedStyle(el).color);
    const muted = await layer.locator(".sc-month-wd").first().evaluate((el) => getComputedStyle(el).color);
    const first = await cells.first().getAttribute("data-day");
    if (first!.slice(5, 7) !== String(month).padStart(2, "0")) expect(await colour(cells.first())).toBe(muted);
    expect(await colour(cells.last())).toBe(muted);
    expect(await colour(todayCell)).not.toBe(muted);

    // Today's list first, then whichever day is chosen.
    await expect(layer.getByText("今天 的日程")).toBeVisible();
    await expect(layer.locator(".sc-day-line")).toHaveCount(5);
    await expect(layer.locator(".sc-day-line .is-done")).toHaveText("今天第 1 件");
    await busyCell.click();
    await expect(layer.getByText(`${keyOf(other)} 的日程`)).toBeVisible();
    await expect(layer.locator(".sc-day-line")).toHaveCount(40);
    const quiet = layer.locator(".sc-cell:not(.is-out)").filter({ hasNot: page.locator(".sc-chip") }).first();
    const quietDay = await quiet.getAttribute("data-day");
    await quiet.click();
    await expect(layer.getByText(`${quietDay} 的日程`)).toBeVisible();
    await expect(layer.getByText("这天没有安排")).toBeVisible();

    // Next month and back; a line of the list opens the viewer.
    await layer.getByRole("button", { name: "下一个" }).click();
    const next = new Date(year, month, 1);
    await expect(layer.getByRole("heading")).toHaveText(`${next.getFullYear()} 年 ${next.getMonth() + 1} 月`);
    await layer.getByRole("button", { name: "上一个" }).click();
    await todayCell.click();
    await layer.locator(".sc-day-line", { hasText: "今天第 3 件" }).click();
    await expect(page.getByRole("dialog")).toContainText("今天第 3 件");
  });

  test("week blocks sit on the hour axis by the clock and a click opens the viewer", async ({ page, served }) => {
    const day = nextWednesday();
    await callBridge(served, "plugin:sql|load", { db: "sqlite:life.db" });
    const meeting = await schedule(served, "评审", at(day, 9), at(day, 10, 30));
    const open = await schedule(served, "午饭", at(day, 13));
    await schedule(served, "赶早班机", at(day, 5, 30), at(day, 7));
    const done = await schedule(served, "交报告", at(day, 16), at(day, 16, 5), { status: "done" });

    const layer = await openCalendar(page, served.url);
    await openWeek(layer, 1);
    const mm = new Date(at(day, 12));
    const anchor = new Date(at(7, 12));
    await expect(layer.getByRole("heading")).toHaveText(`${String(anchor.getMonth() + 1).padStart(2, "0")}/${String(anchor.getDate()).padStart(2, "0")} 那周`);
    const column = layer.locator(`.sc-col[data-day="${keyOf(mm)}"]`);
    await expect(column.locator(".sc-block")).toHaveCount(3); // 05:30 is before the axis
    expect(await placeOf(column.locator(`[data-entry-id="${meeting.id}"]`))).toEqual({ top: 132, height: 66 });
    expect(await placeOf(column.locator(`[data-entry-id="${open.id}"]`))).toEqual({ top: 308, height: 44 });
    expect(await placeOf(column.locator(`[data-entry-id="${done.id}"]`))).toEqual({ top: 440, height: 16 });
    await expect(column.locator(`[data-entry-id="${done.id}"]`)).toHaveClass(/is-done/);
    await expect(column.locator(`[data-entry-id="${meeting.id}"]`)).toHaveAttribute("title", "09:00 评审");
    await expect(column.locator(`[data-entry-id="${meeting.id}"] .sc-block-time`)).toHaveText("09:00");
    await expect(column.locator(`[data-entry-id="${done.id}"] .sc-block-time`)).toHaveCount(0);
    await expect(layer.getByText("桌面端可以直接拖动日程块改时间")).toBeVisible();

    // A press and release without moving opens the schedule and changes nothing.
    await column.locator(`[data-entry-id="${meeting.id}"]`).click();
    await expect(page.getByRole("dialog")).toContainText("评审");
    expect(await startOf(served, meeting.id)).toBe(at(day, 9));
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expect(layer).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(layer).toHaveCount(0);
  });

  test("dragging a block from 09:00 to 10:30 moves the schedule and its reminder", async ({ page, served }) => {
    const day = nextWednesday();
    await callBridge(served, "plugin:sql|load", { db: "sqlite:life.db" });
    const { master } = await callBridge<{ master: Entry }>(served, "createSchedule", {
      title: "评审",
      content: null,
      start: at(day, 9),
      end: at(day, 10, 30),
      rrule: null,
      isPrivate: false,
      reminderMinutes: 15,
    });
    expect(await liveReminders(served, master.id)).toEqual([at(day, 8, 45)]);

    const layer = await openCalendar(page, served.url);
    await openWeek(layer, 1);
    const block = layer.locator(`[data-entry-id="${master.id}"]`);
    await expect(block).toBeVisible();
    const box = (await block.boundingBox())!;
    const x = box.x + box.width / 2;

    // Released outside the grid: nothing moves.
    await page.mouse.move(x, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(x, box.y + 40, { steps: 4 });
    await expect(layer.locator(".sc-drop")).toBeVisible();
    await page.mouse.move(x, 20, { steps: 4 });
    await expect(layer.locator(".sc-drop")).toHaveCount(0);
    await page.mouse.up();
    await expect(block).not.toHaveClass(/is-held/);
    expect(await startOf(served, master.id)).toBe(at(day, 9));

    // 10:30 is (630 − 360) ÷ 60 × 44 = 198 px down the axis; the block is held 10 px below its top, and
    // keeps that hold, so the pointer goes 10 px below 10:30.
    const held = (await block.boundingBox())!;
    await page.mouse.move(x, held.y + 10);
    await page.mouse.down();
    await page.mouse.move(x, await axisY(layer, 198 + 10), { steps: 6 });
    await expect(layer.locator(".sc-drop")).toHaveText("10:30");
    await expect(block).toHaveClass(/is-held/);
    await page.mouse.up();
    await expect(page.getByRole("status").filter({ hasText: "改到 10:30" })).toBeVisible();

    const moved = await callBridge<Entry>(served, "getEntry", { id: master.id });
    expect(moved.occurred_at).toBe(at(day, 10, 30));
    expect(moved.end_at).toBe(at(day, 12));
    expect(await liveReminders(served, master.id)).toEqual([at(day, 10, 15)]);
    await expect.poll(() => placeOf(block)).toEqual({ top: 198, height: 66 });
    // The drop did not turn into a click on the block.
    await expect(page.getByRole("dialog")).toHaveCount(0);
  });

  test("a block grabbed in its middle keeps the grab, keeps a 30-minute reminder, and the grid scrolls at its edge", async ({ page, served }) => {
    const day = nextWednesday();
    await callBridge(served, "plugin:sql|load", { db: "sqlite:life.db" });
    const { master } = await callBridge<{ master: Entry }>(served, "createSchedule", {
      title: "复盘",
      content: null,
      start: at(day, 15),
      end: at(day, 16),
      rrule: null,
      isPrivate: false,
      reminderMinutes: 30,
    });
    await schedule(served, "出差", at(day, 0), null, { all_day: 1 });
    await page.setViewportSize({ width: 1080, height: 760 });
    const layer = await openCalendar(page, served.url);
    await openWeek(layer, 1);
    // The all-day schedule sits in its own row above the hours.
    await expect(layer.locator(".sc-allday-chip")).toHaveText(["出差"]);

    const block = layer.locator(`[data-entry-id="${master.id}"]`);
    await block.scrollIntoViewIfNeeded();
    const box = (await block.boundingBox())!;
    const x = box.x + box.width / 2;
    // Grabbed 22 px (half an hour) below its top and moved up two hours: it starts at 13:00.
    await page.mouse.move(x, box.y + 22);
    await page.mouse.down();
    await page.mouse.move(x, box.y + 22 - 2 * 44, { steps: 6 });
    await expect(layer.locator(".sc-drop")).toHaveText("13:00");
    await page.mouse.up();
    await expect(page.getByRole("status").filter({ hasText: "改到 13:00" })).toBeVisible();
    expect((await callBridge<Entry>(served, "getEntry", { id: master.id })).occurred_at).toBe(at(day, 13));
    expect(await liveReminders(served, master.id)).toEqual([at(day, 12, 30)]);

    // Held just above the grid's top edge, the grid scrolls up on its own.
    const body = layer.locator(".sc-week-body");
    await body.evaluate((el) => (el.scrollTop = el.scrollHeight));
    const top = await body.evaluate((el) => el.scrollTop);
    const moved = (await block.boundingBox())!;
    const edge = (await body.boundingBox())!;
    await page.mouse.move(x, moved.y + 5);
    await page.mouse.down();
    await page.mouse.move(x, edge.y + 4, { steps: 8 });
    await expect.poll(() => body.evaluate((el) => el.scrollTop)).toBeLessThan(top - 40);
    await page.mouse.move(x, 5, { steps: 2 });
    await page.mouse.up();
    expect((await callBridge<Entry>(served, "getEntry", { id: master.id })).occurred_at).toBe(at(day, 13));
  });

  test("at phone width overlapping blocks show one lane and a count that opens the day's list", async ({ page, served }) => {
    const day = nextWednesday();
    await schedule(served, "周会", at(day, 15), at(day, 16));
    await schedule(served, "评审", at(day, 15, 30), at(day, 17));
    await schedule(served, "面试", at(day, 15, 45), at(day, 16, 30));
    await page.setViewportSize({ width: 390, height: 800 });
    const layer = await openCalendar(page, served.url);
    await openWeek(layer, 1);
    const more = layer.locator(".sc-block-more");
    await expect(more).toHaveText(["+2"]);
    await expect(layer.locator(".sc-block", { hasText: "周会" })).toBeVisible();
    await more.click();
    await expect(layer.getByRole("button", { name: "月", exact: true })).toHaveAttribute("aria-pressed", "true");
    await expect(layer.locator(".sc-day-line")).toHaveText([/周会/, /评审/, /面试/]);
  });
});
