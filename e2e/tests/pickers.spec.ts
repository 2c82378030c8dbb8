import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";

async function scheduleSheet(page: Page, url: string) {
  await page.goto(url);
  await expect(page.locator("main.main")).toBeVisible();
  await page.keyboard.press("n");
  const sheet = page.getByRole("dialog");
  await sheet.getByRole("tab", { name: "写日程" }).click();
  return sheet;
}

test.describe("the app's own date and time pickers", () => {
  test("choose a day from a month under Chinese weekdays, by keys, across the month's end", async ({ page, served }) => {
    const sheet = await scheduleSheet(page, served.url);
    const date = sheet.getByRole("textbox", { name: "日期" });
    await date.fill("2027-01-31");
    await sheet.getByRole("button", { name: "打开日历" }).click();
    const chooser = sheet.getByRole("group", { name: "日历" });
    await expect(chooser.getByText("2027 年 1 月")).toBeVisible();
    await expect(chooser.locator(".picker-wd")).toHaveText(["一", "二", "三", "四", "五", "六", "日"]);
    const chosen = chooser.getByRole("button", { name: "2027-01-31 周日" });
    await expect(chosen).toBeFocused();
    await expect(chosen).toHaveAttribute("aria-pressed", "true");
    await page.keyboard.press("ArrowRight");
    await expect(chooser.getByRole("button", { name: "2027-02-01 周一" })).toBeFocused();
    await page.keyboard.press("Enter");
    await expect(chooser).toBeHidden();
    await expect(date).toHaveValue("2027-02-01");
    await expect(date).toBeFocused();
    await expect(sheet.locator(".form-caption")).toContainText("周一");
    // Escape closes the chooser only, not the sheet under it.
    await sheet.getByRole("button", { name: "打开日历" }).click();
    await page.keyboard.press("Escape");
    await expect(chooser).toBeHidden();
    await expect(sheet).toBeVisible();
  });

  test("times are 24-hour, typed, stepped or chosen; what cannot be read is refused in Chinese", async ({ page, served }) => {
    const sheet = await scheduleSheet(page, served.url);
    await sheet.getByLabel("一句话日程").fill("明天晚上九点看电影");
    const time = sheet.getByRole("textbox", { name: "时间" });
    await expect(time).toHaveValue("21:00");
    await time.focus();
    await page.keyboard.press("ArrowUp");
    await expect(time).toHaveValue("21:15");
    await sheet.getByRole("button", { name: "打开时刻表" }).click();
    const chooser = sheet.getByRole("group", { name: "时刻表" });
    await expect(chooser.getByRole("button", { name: "21:00" })).toBeFocused();
    await expect(chooser.getByRole("button")).toHaveCount(48);
    await expect(chooser.getByRole("button").first()).toHaveText("00:00");
    await page.keyboard.press("ArrowDown"); // a row is two hours
    await page.keyboard.press("Enter");
    await expect(time).toHaveValue("23:00");

    await time.fill("9:5");
    await time.blur();
    await expect(sheet.getByRole("alert")).toHaveText("时间写成 09:30 这样（24 小时）");
    await expect(time).toHaveValue("23:00");
    await time.fill("7");
    await time.blur();
    await expect(time).toHaveValue("07:00");
    await expect(sheet.getByRole("alert")).toHaveCount(0);
    await expect(sheet.locator(".form-caption")).toContainText("到 08:00");
  });
});
