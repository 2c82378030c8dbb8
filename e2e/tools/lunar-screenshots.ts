import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { callCore } from "../tests/cli";
import { startServe, test } from "../tests/fixtures";

// Pictures of the calendar's lunar labels and holiday marks (春节 2026 and its make-up Saturdays, the
// capture form with a lunar rule), light and dark, wide and narrow. Written to $HEYE_SHOTS or a temporary
// folder, never into the repository.
const out = process.env.HEYE_SHOTS ?? mkdtempSync(join(tmpdir(), "heye-lunar-shots-"));

const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

function seed(profile: string) {
  const at = (y: number, m: number, d: number, h: number) => new Date(y, m - 1, d, h, 0, 0, 0).getTime();
  const schedule = (title: string, start: number, minutes: number) =>
    callCore(profile, "createEntry", { kind: "schedule", title, occurred_at: start, end_at: start + minutes * 60_000 });
  schedule("回老家", at(2026, 2, 14, 8), 240);
  schedule("年夜饭", at(2026, 2, 16, 18), 120);
  schedule("给外婆拜年", at(2026, 2, 17, 10), 60);
  schedule("上班第一天", at(2026, 2, 24, 9), 60);
  schedule("看花灯", at(2026, 3, 3, 19), 90);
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

test("lunar calendar screenshots", async ({ page }) => {
  mkdirSync(out, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  const full = await startServe(profile);
  seed(profile);
  const now = new Date();
  const monthsBack = (now.getFullYear() - 2026) * 12 + now.getMonth() - 1; // to February 2026
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      const tag = `${size.name}-${theme}`;
      await open(page, full.served.url, theme);
      await shoot(page, `${tag}-today`);
      await page.getByRole("button", { name: "打开日程日历" }).click();
      const layer = page.locator('[data-layer="schedule-calendar"]');
      for (let i = 0; i < Math.abs(monthsBack); i++)
        await layer.getByRole("button", { name: monthsBack > 0 ? "上一个" : "下一个" }).click();
      await layer.locator('.sc-cell[data-day="2026-02-17"] .sc-lunar').waitFor();
      await shoot(page, `${tag}-month`);
      await layer.locator('.sc-cell[data-day="2026-02-16"]').click();
      await layer.getByRole("button", { name: "周", exact: true }).click();
      // From the week of 1 February to that of 春节 (16–22 February).
      for (let i = 0; i < 3; i++) await layer.getByRole("button", { name: "下一个" }).click();
      await layer.locator(".sc-week-day .sc-lunar").first().waitFor();
      await shoot(page, `${tag}-week`);
      await page.keyboard.press("Escape");

      await page.keyboard.press("n");
      const sheet = page.getByRole("dialog");
      await sheet.getByRole("tab", { name: "写日程" }).click();
      await sheet.getByLabel("一句话日程").fill("每年除夕 晚上6点 年夜饭");
      await sheet.locator(".rule-text").waitFor();
      await shoot(page, `${tag}-capture`);
      await page.keyboard.press("Escape");
    }
  }
  await full.stop();
  console.log(`screenshots in ${out}`);
});
