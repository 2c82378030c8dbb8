import type { Page } from "@playwright/test";
import { callCore, coreHas, keyOf } from "./cli";
import { expect, test } from "./fixtures";

async function boot(page: Page, url: string) {
  await page.goto(url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
}

/** A to-do schedule today at the given hour, written straight into the profile. */
function scheduleToday(profile: string, title: string, hour: number) {
  const at = new Date();
  at.setHours(hour, 0, 0, 0);
  return callCore<{ id: string }>(profile, "createEntry", {
    kind: "schedule",
    title,
    occurred_at: at.getTime(),
    end_at: at.getTime() + 3_600_000,
    status: "todo",
  });
}

test.describe("today", () => {
  test("那年今日 shows this calendar day of earlier years on Today and in the timeline, each opening its record", async ({ page, served }) => {
    const now = new Date();
    // The two nearest earlier years that have today's month and day (a leap day has them every four years).
    const years: number[] = [];
    for (let y = now.getFullYear() - 1; years.length < 2; y--) if (new Date(y, now.getMonth(), now.getDate()).getMonth() === now.getMonth()) years.push(y);
    const label = (y: number) => (y === now.getFullYear() - 1 ? "去年今天" : `${now.getFullYear() - y} 年前`);
    const lastYear = new Date(years[0], now.getMonth(), now.getDate(), 9);
    const twoAgo = new Date(years[1], now.getMonth(), now.getDate(), 20);
    const moment = callCore<{ id: string }>(served.profile, "createEntry", { kind: "moment", content: "那天的晚霞", occurred_at: lastYear.getTime() });
    callCore(served.profile, "createEntry", { kind: "note", title: "两年前的笔记", occurred_at: twoAgo.getTime() });
    callCore(served.profile, "createEntry", { kind: "moment", content: "今天也写一句" });
    await boot(page, served.url);
    const card = page.getByRole("region", { name: "那年今日" });
    await expect(card.getByText(label(years[0]), { exact: true })).toBeVisible();
    await expect(card.getByText(label(years[1]), { exact: true })).toBeVisible();
    await expect(card.getByRole("button", { name: /两年前的笔记/ })).toBeVisible();
    await card.getByRole("button", { name: /那天的晚霞/ }).click();
    await expect(page.getByRole("dialog").locator(`[data-entry-id="${moment.id}"]`)).toBeVisible();
    await page.keyboard.press("Escape");

    await page.keyboard.press("2");
    await expect(page.getByRole("region", { name: "那年今日" }).getByRole("button", { name: /那天的晚霞/ })).toBeVisible();
  });

  test("a new profile shows the empty state and no sections or quick links", async ({ page, served }) => {
    await boot(page, served.url);
    await expect(page.getByText("从今天开始，写一句就好").first()).toBeVisible();
    await expect(page.getByText("写下的事会自己连成时间轴")).toBeVisible();
    await expect(page.getByText("今天想记点什么")).toBeVisible();
    for (const gone of ["今日日程", "还没做完", "最近", "＋ 写日程"]) await expect(page.getByText(gone, { exact: true })).toHaveCount(0);
    await expect(page.locator(".streak-pill")).toHaveCount(0);
  });

  test("checking a schedule off says so, un-checking says nothing", async ({ page, served }) => {
    const entry = scheduleToday(served.profile, "交周报", 23);
    await boot(page, served.url);
    const section = page.getByRole("region", { name: "今日日程" });
    await expect(section.getByText("0/1")).toBeVisible();
    const row = section.locator(`[data-entry-id="${entry.id}"]`);
    await expect(row).toContainText("23:00");
    await expect(row).toContainText("交周报");

    await row.getByRole("button", { name: "标记为已完成" }).click();
    await expect(page.getByRole("status").filter({ hasText: "已完成" })).toBeVisible();
    await expect(section.getByText("1/1")).toBeVisible();
    await expect(row.locator(".schedule-title")).toHaveClass(/is-done/);
    expect(callCore<{ status: string }>(served.profile, "getEntry", { id: entry.id }).status).toBe("done");
    // The tick does not reach the line underneath, which would open the viewer.
    await expect(page.getByRole("dialog")).toHaveCount(0);

    await expect(page.getByRole("status")).toHaveCount(0, { timeout: 5000 });
    await row.getByRole("button", { name: "标记为未完成" }).click();
    await expect(section.getByText("0/1")).toBeVisible();
    await expect(page.getByRole("status")).toHaveCount(0);
    expect(callCore<{ status: string }>(served.profile, "getEntry", { id: entry.id }).status).toBe("todo");
  });

  test("an unfinished schedule of an earlier day is listed as overdue and opens in the viewer", async ({ page, served }) => {
    const day = new Date();
    day.setDate(day.getDate() - 2);
    day.setHours(10, 0, 0, 0);
    callCore(served.profile, "createEntry", { kind: "schedule", title: "", content: "给房东打电话 问下水管的事", occurred_at: day.getTime(), status: "todo" });
    await boot(page, served.url);
    const section = page.getByRole("region", { name: "还没做完" });
    const key = keyOf(day);
    await expect(section.locator(".overdue-day")).toHaveText(`${key.slice(5, 7)}/${key.slice(8)}`);
    await section.getByText("给房东打电话 问下水管的事").click();
    const viewer = page.getByRole("dialog");
    await expect(viewer.getByText("日程", { exact: true })).toBeVisible();
    await expect(viewer.getByText("10:00")).toBeVisible();
  });

  test("a reminder that came due shows as an in-page toast once the page is open", async ({ page, served }) => {
    test.skip(!coreHas(served.profile, "listDueReminders"), "this core has no reminders yet");
    test.setTimeout(60_000);
    // Far enough ahead that the reminder is still in the future when it is armed (a past one is not armed).
    const remindAt = Date.now() + 5000;
    callCore(served.profile, "createSchedule", {
      title: "喝水",
      content: "带杯子",
      start: remindAt + 60_000,
      end: null,
      rrule: null,
      isPrivate: false,
      reminderMinutes: 1,
    });
    // Reminders fire at the first poll at or after their time; the page starts polling when it opens.
    await expect.poll(() => Date.now() >= remindAt, { timeout: 15_000 }).toBe(true);
    await page.goto(served.url);
    await expect(page.getByRole("status").filter({ hasText: "喝水 · 带杯子（仅应用内提示）" })).toBeVisible({ timeout: 15_000 });
  });
});
