import { join } from "node:path";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import type { Page } from "@playwright/test";
import { callCore } from "../tests/cli";
import { startServe, test } from "../tests/fixtures";

// Pictures of the schedule form with its recognised pieces, the edit sheet of a repeating schedule and the
// week grid (all-day row, overlapping blocks), for a person to look at. Written outside the repository.
const out = process.env.HEYE_SHOTS_DIR ?? join(tmpdir(), "heye-capture-shots");

const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

function at(daysFromToday: number, hour: number, minute = 0): number {
  const d = new Date();
  d.setDate(d.getDate() + daysFromToday);
  d.setHours(hour, minute, 0, 0);
  return d.getTime();
}

function seed(profile: string) {
  const schedule = (title: string, day: number, hour: number, minute: number, minutes: number | null, more: Record<string, unknown> = {}) =>
    callCore(profile, "createEntry", {
      kind: "schedule",
      title,
      occurred_at: at(day, hour, minute),
      ...(minutes ? { end_at: at(day, hour, minute) + minutes * 60_000 } : {}),
      ...more,
    });
  schedule("和张总开会", 0, 15, 0, 60);
  schedule("评审新方案", 0, 15, 30, 90);
  schedule("电话面试", 0, 16, 0, 30);
  schedule("出差", 1, 0, 0, null, { all_day: 1 });
  schedule("看牙医", 1, 10, 0, 45);
  callCore(profile, "createSchedule", {
    title: "晨跑",
    content: null,
    start: at(0, 7),
    end: at(0, 7, 30),
    rrule: "FREQ=DAILY",
    isPrivate: false,
    reminderMinutes: 15,
  });
}

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400); // let the fade-in animations finish
  await page.screenshot({ path: join(out, `${name}.png`) });
}

async function open(page: Page, url: string, theme: "light" | "dark") {
  await page.goto(url);
  await page.locator(".brief-text").waitFor();
  const isDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  if (isDark !== (theme === "dark")) {
    await page.keyboard.press("4");
    await page.getByRole("button", { name: /切换到/ }).click();
    await page.keyboard.press("1");
  }
}

test("capture form, series edit sheet and week screenshots", async ({ page }) => {
  mkdirSync(out, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  const full = await startServe(profile);
  seed(profile);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      const tag = `${size.name}-${theme}`;
      await open(page, full.served.url, theme);
      await page.keyboard.press("n");
      const sheet = page.getByRole("dialog");
      await sheet.getByRole("tab", { name: "写日程" }).click();
      await sheet.getByLabel("一句话日程").fill("每月31号 上午10点交房租 提前半小时提醒我");
      await sheet.locator(".phrase-piece").first().waitFor();
      await shoot(page, `${tag}-form-pieces`);
      await sheet.getByLabel("一句话日程").fill("");
      await page.keyboard.press("Escape");

      await page.getByRole("button", { name: "打开日程日历" }).click();
      const layer = page.locator('[data-layer="schedule-calendar"]');
      await layer.locator(".sc-day-line", { hasText: "晨跑" }).first().click();
      await page.getByRole("dialog").getByRole("button", { name: "编辑" }).click();
      await page.getByRole("dialog").getByText("改日程").waitFor();
      await page.getByRole("dialog").getByRole("button", { name: "这次及以后" }).click();
      await shoot(page, `${tag}-edit-series`);
      await page.keyboard.press("Escape");

      await layer.locator(".sc-day-line", { hasText: "晨跑" }).first().click();
      await page.getByRole("dialog").getByRole("button", { name: "删除" }).click();
      await shoot(page, `${tag}-delete-scope`);
      await page.getByRole("dialog").getByRole("button", { name: "只删这一次" }).click();
      await page.locator(".undo-bar").waitFor();
      await shoot(page, `${tag}-undo`);
      await page.locator(".undo-bar").getByRole("button", { name: "撤销" }).click();
      await page.getByRole("status").filter({ hasText: "已恢复" }).waitFor();

      await layer.getByRole("button", { name: "周", exact: true }).click();
      await layer.locator(".sc-block").first().waitFor();
      await layer.locator(".sc-block", { hasText: "和张总开会" }).scrollIntoViewIfNeeded();
      await shoot(page, `${tag}-week`);
      await page.keyboard.press("Escape");
    }
  }
  await full.stop();
});
