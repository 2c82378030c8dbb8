import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import type { Page } from "@playwright/test";
import { callCore, keyOf } from "../tests/cli";
import { startServe, test } from "../tests/fixtures";

// Pictures of the schedule calendar (month, week, a drag in progress) and the goals panel with its sheet.
const out = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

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
  const call = (name: string, args: Record<string, unknown>) => callCore<{ id: string }>(profile, name, args);
  const schedule = (title: string, day: number, hour: number, minute: number, minutes: number | null, more: Record<string, unknown> = {}) =>
    call("createEntry", {
      kind: "schedule",
      title,
      occurred_at: at(day, hour, minute),
      ...(minutes ? { end_at: at(day, hour, minute) + minutes * 60_000 } : {}),
      ...more,
    });
  schedule("站会", 0, 9, 30, 30, { status: "done" });
  schedule("和张总开会", 0, 15, 0, 60);
  schedule("取快递", 0, 0, 0, null, { all_day: 1 });
  schedule("晨跑", 0, 5, 30, 30);
  schedule("评审新方案", 0, 15, 30, 90);
  schedule("看牙医", 1, 10, 0, 45);
  schedule("读书会", 2, 19, 30, 120);
  schedule("给房东打电话", -1, 18, 0, null);
  schedule("周报", -2, 17, 0, 30, { status: "done" });
  for (let i = 0; i < 5; i++) schedule(`第 ${i + 1} 件事`, 3, 8 + i * 2, 0, 60);
  schedule("项目复盘", -8, 14, 0, 60);
  schedule("体检", 9, 8, 0, 120);

  const run = call("createGoal", { title: "每周跑三次", why: "体检说要多运动", targetValue: 12, cadence: "weekly" });
  for (const d of [-1, -3, -5, -8]) call("checkinGoal", { goalId: run.id, date: keyOf(new Date(at(d, 12))) });
  const read = call("createGoal", { title: "读完《长安的荔枝》以及今年书单上剩下的所有书，一本也不落下", targetValue: 5 });
  for (const d of [-9, -12]) call("checkinGoal", { goalId: read.id, date: keyOf(new Date(at(d, 12))) });
  call("createGoal", { title: "早睡", cadence: "daily" });
  const paused = call("createGoal", { title: "学吉他" });
  call("updateGoal", { id: paused.id, patch: { status: "paused" } });
  const done = call("createGoal", { title: "戒掉夜宵" });
  call("updateGoal", { id: done.id, patch: { status: "done" } });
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

test("calendar and goals screenshots", async ({ page }) => {
  mkdirSync(out, { recursive: true });
  const emptyProfile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  const profile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  const empty = await startServe(emptyProfile);
  const full = await startServe(profile);
  seed(profile);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      const tag = `${size.name}-${theme}`;
      await open(page, full.served.url, theme);
      await page.getByRole("button", { name: "打开日程日历" }).click();
      await page.locator(".sc-chip").first().waitFor();
      await shoot(page, `${tag}-calendar-month`);
      await page.getByRole("button", { name: "周", exact: true }).click();
      await page.locator(".sc-block").first().waitFor();
      await shoot(page, `${tag}-calendar-week`);
      if (size.name === "wide") {
        const block = page.locator(".sc-block", { hasText: "和张总开会" });
        await block.scrollIntoViewIfNeeded();
        const box = (await block.boundingBox())!;
        await page.mouse.move(box.x + box.width / 2, box.y + 4);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width / 2, box.y - 60, { steps: 5 });
        await shoot(page, `${tag}-calendar-drag`);
        await page.mouse.move(box.x + box.width / 2, 5, { steps: 3 });
        await page.mouse.up();
      }
      await page.keyboard.press("Escape");

      await page.keyboard.press("4");
      await page.getByRole("button", { name: /^目标/ }).click();
      await page.locator(".gp-card").first().waitFor();
      await shoot(page, `${tag}-goals`);
      await page.getByRole("button", { name: "新建" }).click();
      await page.getByLabel("目标次数").fill("10");
      await shoot(page, `${tag}-goals-sheet`);
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");

      await open(page, empty.served.url, theme);
      await page.keyboard.press("4");
      await page.getByRole("button", { name: /^目标/ }).click();
      await page.getByText("还没有目标").waitFor();
      await shoot(page, `${tag}-goals-empty`);
      await page.keyboard.press("1");
    }
  }
  await empty.stop();
  await full.stop();
});
