// Reaching the sync screen as a user does: 我的 (key 4), then 云同步; answers the screen once it has drawn.
import type { Page } from "@playwright/test";
import { expect, type Served } from "./fixtures";

export const SYNC_PASSWORD = "同步 pass 1";

export async function openSyncScreen(page: Page) {
  await page.keyboard.press("4");
  await page.getByRole("button", { name: /^云同步/ }).click();
  const screen = page.locator('[data-layer="sync"]');
  await expect(screen.getByText("上次同步")).toBeVisible();
  return screen;
}

// From a fresh load of the served page.
export async function openSync(page: Page, served: Served) {
  await page.goto(served.url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  return openSyncScreen(page);
}
