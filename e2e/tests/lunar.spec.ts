import { createRequire } from "node:module";
import type { Locator, Page } from "@playwright/test";
import { callCore, keyOf } from "./cli";
import { expect, test } from "./fixtures";

// The lunar days the interface should show are read off lunar-javascript, not the core.
const require = createRequire(import.meta.url);
const { Solar } = require("lunar-javascript") as {
  Solar: {
    fromDate(d: Date): {
      getLunar(): { getMonth(): number; getDay(): number; getMonthInChinese(): string; getDayInChinese(): string };
    };
  };
};

/** The next `count` days from today on whose lunar date is 八月十五 (in an ordinary month). */
function nextMidAutumns(count: number): string[] {
  const out: string[] = [];
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  while (out.length < count) {
    const lunar = Solar.fromDate(d).getLunar();
    if (lunar.getMonth() === 8 && lunar.getDay() === 15) out.push(keyOf(d));
    d.setDate(d.getDate() + 1);
  }
  return out;
}


async function openCapture(page: Page, url: string): Promise<Locator> {
  await page.goto(url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.keyboard.press("n");
  const sheet = page.getByRole("dialog");
  await sheet.getByRole("tab", { name: "写日程" }).click();
  return sheet;
}

async function openCalendar(page: Page): Promise<Locator> {
  await page.getByRole("button", { name: "打开日程日历" }).click();
  const layer = page.locator('[data-layer="schedule-calendar"]');
  await expect(layer).toBeVisible();
  return layer;
}

/** Steps the month view from the month it shows (read off its title, as midnight may pass) to that of `key`. */
async function showMonthOf(layer: Locator, key: string) {
  const title = layer.locator(".sc-title");
  const [year, month] = ((await title.textContent()) ?? "").match(/\d+/g)!.map(Number);
  const steps = (Number(key.slice(0, 4)) - year) * 12 + Number(key.slice(5, 7)) - month;
  const button = layer.getByRole("button", { name: steps > 0 ? "下一个" : "上一个" });
  for (let i = 0; i < Math.abs(steps); i++) await button.click();
  await expect(title).toHaveText(`${Number(key.slice(0, 4))} 年 ${Number(key.slice(5, 7))} 月`);
}

test.describe("lunar calendar", () => {
  test("a lunar-yearly phrase saves a series whose next three days show in the month view with their labels", async ({
    page,
    served,
  }) => {
    const days = nextMidAutumns(3);
    const sheet = await openCapture(page, served.url);
    await sheet.getByLabel("一句话日程").fill("每年农历八月十五 给妈妈打电话");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("给妈妈打电话");
    await expect(sheet.getByLabel("日期")).toHaveValue(days[0]);
    await expect(sheet.getByRole("button", { name: "每年农历", exact: true })).toHaveAttribute("aria-pressed", "true");
    await expect(sheet.locator(".rule-text")).toHaveText("每年农历八月十五");
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(page.getByRole("status").filter({ hasText: "已创建，往后排了 3 次" })).toBeVisible();
    await expect(sheet).toBeHidden();

    const layer = await openCalendar(page);
    for (const day of days) {
      await showMonthOf(layer, day);
      const cell = layer.locator(`.sc-cell[data-day="${day}"]`);
      await expect(cell.locator(".sc-chip")).toContainText("给妈妈打电话");
      await expect(cell.locator(".sc-lunar")).toHaveText("中秋");
    }
    const rows = callCore<{ day_key: string }[]>(served.profile, "searchEntries", { text: "给妈妈打电话" });
    expect(rows.map((r) => r.day_key).sort()).toEqual(days);
  });

  test("a lunar date that does not exist is refused in the form and nothing is saved", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url);
    // No year of the calendar has a leap 正月.
    await sheet.getByLabel("一句话日程").fill("闰一月初一 拜年");
    await expect(sheet.locator(".form-status")).toHaveText(/^农历 \d{4} 年没有闰正月$/);
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(page.getByRole("status").filter({ hasText: "没有闰正月" })).toBeVisible();
    await expect(sheet).toBeVisible();
    expect(callCore<number>(served.profile, "countEntries")).toBe(0);
  });

  test("Today's date line carries the lunar date", async ({ page, served }) => {
    await page.goto(served.url);
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    const lunar = Solar.fromDate(new Date()).getLunar();
    const month = `${lunar.getMonth() < 0 ? "闰" : ""}${lunar.getMonthInChinese()}月`;
    await expect(page.locator(".today-day")).toContainText(` · ${month}${lunar.getDayInChinese()}`);
  });

  test("the month and week views mark public holidays and make-up working days", async ({ page, served }) => {
    await page.goto(served.url);
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    const layer = await openCalendar(page);
    await showMonthOf(layer, "2025-10-01");
    const cell = (key: string) => layer.locator(`.sc-cell[data-day="${key}"]`);
    await expect(cell("2025-10-01").locator(".sc-mark")).toHaveText("休");
    await expect(cell("2025-10-08").locator(".sc-mark")).toHaveText("休");
    await expect(cell("2025-10-11").locator(".sc-mark")).toHaveText("班");
    await expect(cell("2025-10-12").locator(".sc-mark")).toHaveCount(0);
    // 中秋 2025 is 6 October, 寒露 the 8th, 初一 of 九月 the 21st.
    await expect(cell("2025-10-06").locator(".sc-lunar")).toHaveText("中秋");
    await expect(cell("2025-10-08").locator(".sc-lunar")).toHaveText("寒露");
    await expect(cell("2025-10-21").locator(".sc-lunar")).toHaveText("九月");
    await expect(cell("2025-10-22").locator(".sc-lunar")).toHaveText("初二");

    await layer.getByRole("button", { name: "周", exact: true }).click();
    const head = layer.locator(".sc-week-day");
    await expect(head).toHaveCount(7);
    await expect(head.nth(2)).toContainText("休"); // Wednesday 1 October
    await expect(head.nth(2).locator(".sc-lunar")).toHaveText("初十");
    await expect(head.nth(0).locator(".sc-mark")).toHaveCount(0); // Monday 29 September works as usual
  });
});
