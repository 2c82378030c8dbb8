import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import type { Page } from "@playwright/test";
import { callBridge } from "../tests/bridge";
import { startServe, test } from "../tests/fixtures";
import { DAV_PASS, DAV_USER, startWebDav } from "../tests/webdav";

// Pictures of the sync screen (local, WebDAV with versions and the conflict banner, official account)
// and the conflict sheet, for a person to look at.
const out = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400); // let the fade-in finish
  await page.screenshot({ path: join(out, `${name}.png`) });
}

async function openSync(page: Page, url: string, dark: boolean) {
  await page.goto(url);
  await page.locator(".brief-text").waitFor();
  await page.keyboard.press("4");
  const isDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  if (isDark !== dark) await page.getByRole("button", { name: /切换到/ }).click();
  await page.getByRole("button", { name: /^云同步/ }).click();
  await page.locator('[data-layer="sync"]').getByText("上次同步").waitFor();
}

test("sync screenshots", async ({ page }) => {
  mkdirSync(out, { recursive: true });
  const dav = await startWebDav();
  const local = await startServe(mkdtempSync(join(tmpdir(), "heye-shots-")));
  const a = await startServe(mkdtempSync(join(tmpdir(), "heye-shots-")));
  const b = await startServe(mkdtempSync(join(tmpdir(), "heye-shots-")));
  const official = await startServe(mkdtempSync(join(tmpdir(), "heye-shots-")));
  for (const s of [a.served, b.served]) {
    await callBridge(s, "saveSyncConfig", { channel: "webdav", davUrl: dav.url, davUser: DAV_USER, davPass: DAV_PASS });
    await callBridge(s, "saveSyncPassword", { password: "同步 pass 1" });
    await callBridge(s, "createEntry", { kind: "moment", content: "今天的第一条" });
  }
  await callBridge(a.served, "pushSnapshot", {});
  for (let i = 0; i < 3; i++) await callBridge(b.served, "pushSnapshot", {});
  await callBridge(a.served, "createEntry", { kind: "moment", content: "离线写的" });
  await callBridge(official.served, "saveSyncConfig", { channel: "official", serverUrl: "https://sync.example.org" });
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      const tag = `${size.name}-${theme}`;
      await openSync(page, local.served.url, theme === "dark");
      await shoot(page, `${tag}-sync-local`);
      await openSync(page, official.served.url, theme === "dark");
      await shoot(page, `${tag}-sync-official`);
      await openSync(page, a.served.url, theme === "dark");
      await page.getByText(/云端最新是/).waitFor();
      await shoot(page, `${tag}-sync-webdav`);
      await page.locator('[data-layer="sync"] .layer-body').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await shoot(page, `${tag}-sync-versions`);
      await page.getByText(/云端最新是/).click();
      await page.getByRole("dialog").getByText("选一个，不会悄悄覆盖你的东西。").waitFor();
      await shoot(page, `${tag}-sync-conflict`);
    }
  }
  for (const s of [local, a, b, official]) await s.stop();
  await dav.stop();
});
