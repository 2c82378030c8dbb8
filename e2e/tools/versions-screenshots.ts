import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { callBridge } from "../tests/bridge";
import { startServe, test } from "../tests/fixtures";
import { startSyncServer } from "../tests/sync-server";
import { DAV_PASS, DAV_USER, startWebDav } from "../tests/webdav";

// Pictures of the version list's states (details, wrong password, offline, logged out) and the restore
// question, light and dark, wide and narrow, for a person to look at. HEYE_SHOTS_DIR picks the folder.
const out = process.env.HEYE_SHOTS_DIR ?? join(tmpdir(), "heye-version-shots");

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

async function scrollDown(page: Page) {
  await page.locator('[data-layer="sync"] .layer-body').evaluate((el) => el.scrollTo(0, el.scrollHeight));
}

test("version screenshots", async ({ page }) => {
  mkdirSync(out, { recursive: true });
  const cloud = await startSyncServer();
  const dav = await startWebDav();
  const serve = () => startServe(mkdtempSync(join(tmpdir(), "heye-shots-")));
  const a = await serve();
  const b = await serve();
  const wrong = await serve();
  const offline = await serve();
  const loggedOut = await serve();
  const auth = { serverUrl: cloud.url, email: "me@example.org", password: "secret-pass" };
  await callBridge(a.served, "cloudAuth", { ...auth, action: "register" });
  await callBridge(b.served, "cloudAuth", { ...auth, action: "login" });
  for (const s of [a.served, b.served]) await callBridge(s, "saveSyncPassword", { password: "同步 pass 1" });
  for (const content of ["今天的第一条", "去公园散步", "读完了一本书"]) await callBridge(a.served, "createEntry", { kind: "moment", content });
  await callBridge(a.served, "pushSnapshot", { note: "搬家前的备份" });
  await callBridge(b.served, "createEntry", { kind: "moment", content: "B 的一条" });
  await callBridge(b.served, "pushSnapshot", {});
  await callBridge(a.served, "pushSnapshot", {});
  await callBridge(b.served, "createEntry", { kind: "moment", content: "B 还没上传的" });

  await callBridge(wrong.served, "saveSyncConfig", { channel: "official", serverUrl: cloud.url });
  await callBridge(wrong.served, "cloudAuth", { ...auth, action: "login" });
  await callBridge(wrong.served, "saveSyncPassword", { password: "另一个同步密码" });
  for (const s of [offline.served]) {
    await callBridge(s, "saveSyncConfig", { channel: "webdav", davUrl: dav.url, davUser: DAV_USER, davPass: DAV_PASS });
    await callBridge(s, "saveSyncPassword", { password: "同步 pass 1" });
  }
  await dav.stop();
  await callBridge(loggedOut.served, "saveSyncConfig", { channel: "official", serverUrl: cloud.url });
  await callBridge(loggedOut.served, "saveSyncPassword", { password: "同步 pass 1" });

  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      const tag = `${size.name}-${theme}`;
      await openSync(page, b.served.url, theme === "dark");
      await page.locator("[data-version]").first().waitFor();
      await scrollDown(page);
      await shoot(page, `${tag}-versions`);
      await page.locator("[data-version]").nth(1).getByRole("button", { name: "恢复" }).click();
      await page.getByTestId("restore-confirm").waitFor();
      await shoot(page, `${tag}-restore-ask`);
      await page.getByRole("dialog").getByRole("button", { name: "取消" }).click();
      for (const [name, s] of [
        ["wrong-password", wrong],
        ["offline", offline],
        ["logged-out", loggedOut],
      ] as const) {
        await openSync(page, s.served.url, theme === "dark");
        await page.getByTestId("sync-list-state").first().waitFor();
        await scrollDown(page);
        await shoot(page, `${tag}-${name}`);
      }
    }
  }
  for (const s of [a, b, wrong, offline, loggedOut]) await s.stop();
  await cloud.stop();
});
