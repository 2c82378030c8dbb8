import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { callBridge } from "./bridge";
import { clockEnv } from "./clock";
import { cliPath, expect, startServe, test, type Served, toast } from "./fixtures";
import { openSync, SYNC_PASSWORD } from "./sync-screen";
import { startSyncServer } from "./sync-server";
import { DAV_PASS, DAV_USER, startWebDav } from "./webdav";

/** These tests follow snapshots step by step: a merge round of its own would bring the other device's records first. */
async function noAutoSync(served: Served) {
  await callBridge(served, "setAutoSync", { on: false });
}

async function device() {
  const profile = mkdtempSync(join(tmpdir(), "heye-e2e-"));
  const { served, stop } = await startServe(profile);
  await noAutoSync(served);
  return {
    served,
    stop: async () => {
      await stop();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

async function setUpDav(served: Served, url: string, password = SYNC_PASSWORD) {
  await callBridge(served, "saveSyncConfig", { channel: "webdav", davUrl: url, davUser: DAV_USER, davPass: DAV_PASS, remoteDir: "shared" });
  await callBridge(served, "saveSyncPassword", { password });
}

const EMPTY = "还没有版本。点上面「上传快照」创建第一个。";

test.describe("versions", () => {
  test.describe.configure({ timeout: 240_000 });

  test("offline, logged out and a wrong sync password each say so instead of an empty cloud", async ({ page, served }) => {
    await noAutoSync(served);
    const dav = await startWebDav();
    const other = await device();
    try {
      // Logged out of the official cloud.
      await callBridge(served, "saveSyncConfig", { channel: "official", serverUrl: "http://127.0.0.1:9" });
      await callBridge(served, "saveSyncPassword", { password: SYNC_PASSWORD });
      let panel = await openSync(page, served);
      const state = panel.getByTestId("sync-list-state");
      await expect(state).toHaveText("还没登录官方云，登录后才能看到云端版本。");
      await expect(panel.getByText(EMPTY)).toHaveCount(0);

      // A WebDAV folder that another device sealed under another password: listed, details closed.
      await setUpDav(other.served, dav.url, "另一个同步密码");
      await callBridge(other.served, "createEntry", { kind: "moment", content: "另一台的" });
      await callBridge(other.served, "pushSnapshot", {});
      await setUpDav(served, dav.url);
      panel = await openSync(page, served);
      await expect(state).toContainText("同步密码不对");
      const versions = panel.getByTestId("sync-versions");
      await expect(versions.getByText(/^详情打不开 · 大小未知 · \d{8}-\d{6}$/)).toHaveCount(1);
      await expect(panel.getByText(EMPTY)).toHaveCount(0);

      // Offline: the folder's server is gone.
      await dav.stop();
      panel = await openSync(page, served);
      await expect(state).toHaveText("连不上云端，现在看不到云端版本。检查网络与地址后点「刷新版本」。");
      await expect(panel.getByText(EMPTY)).toHaveCount(0);
      await panel.getByRole("button", { name: "刷新版本" }).click();
      await expect(toast(page, "连不上云端，检查网络与地址")).toBeVisible();
      await expect(state).toBeVisible();
    } finally {
      await other.stop();
      await dav.stop();
    }
  });

  test("a restore asks first, says what it replaces, and keeps this device's own settings", { tag: "@cloud" }, async ({ page, served }) => {
    await noAutoSync(served);
    const cloud = await startSyncServer();
    const b = await device();
    try {
      // Device A pushes two records with a note, in the dark theme.
      const auth = { serverUrl: cloud.url, email: "me@example.org", password: "secret-pass" };
      await callBridge(served, "cloudAuth", { ...auth, action: "register" });
      await callBridge(served, "saveSyncPassword", { password: SYNC_PASSWORD });
      await callBridge(served, "setMeta", { key: "theme", value: "dark" });
      for (const content of ["A 的一", "A 的二"]) await callBridge(served, "createEntry", { kind: "moment", content });
      const pushed = await callBridge<{ versionId: string }>(served, "pushSnapshot", { note: "搬家前" });

      // Device B, light, with one record of its own written since its last sync.
      await callBridge(b.served, "cloudAuth", { ...auth, action: "login" });
      await callBridge(b.served, "saveSyncPassword", { password: SYNC_PASSWORD });
      await callBridge(b.served, "setMeta", { key: "theme", value: "light" });
      await callBridge(b.served, "createEntry", { kind: "moment", content: "B 的一条" });
      await callBridge(b.served, "pushSnapshot", {});
      await callBridge(b.served, "createEntry", { kind: "moment", content: "B 还没上传的" });
      const panel = await openSync(page, b.served);
      const row = panel.locator(`[data-version="${pushed.versionId}"]`);
      await expect(row.getByText("搬家前")).toBeVisible();
      await expect(row.getByText(/^2 条记录 · \d+ KB · \d{8}-\d{6}$/)).toBeVisible();
      await expect(panel.getByTestId("sync-retention")).toContainText("最近 7 天的版本都留着");
      const own = panel.locator('[data-version]').filter({ hasText: "本机" });
      await expect(own).toHaveCount(1);

      await row.getByRole("button", { name: "恢复" }).click();
      const sheet = page.getByRole("dialog", { name: "恢复这个版本？" });
      await expect(sheet.getByText(pushed.versionId)).toBeVisible();
      await expect(sheet.getByText("版本里 2 条，本机现在 2 条")).toBeVisible();
      await expect(sheet.getByText(/^本机上次同步之后的改动会丢掉/)).toBeVisible();
      await expect(sheet.getByText("搬家前")).toBeVisible();
      await sheet.getByRole("button", { name: "取消" }).click();
      await expect(sheet).toHaveCount(0);
      expect((await callBridge<unknown[]>(b.served, "listTimeline", { limit: 10 })).length).toBe(2);

      await row.getByRole("button", { name: "恢复" }).click();
      await sheet.getByRole("button", { name: "恢复", exact: true }).click();
      await expect(toast(page, `已恢复到 ${pushed.versionId}（2 条记录，校验通过）`)).toBeVisible();
      const texts = (await callBridge<{ content: string }[]>(b.served, "listTimeline", { limit: 10 })).map((e) => e.content);
      expect(texts.sort()).toEqual(["A 的一", "A 的二"]);
      // Still logged in, still its password and its own look.
      await expect(panel.getByText("已登录 me@example.org")).toBeVisible();
      await expect(panel.getByText("已设置")).toBeVisible();
      expect(await callBridge(b.served, "getMeta", { key: "theme" })).toBe("light");
    } finally {
      await b.stop();
      await cloud.stop();
    }
  });

  test("keeping both saves the cloud side as a zip that the import takes back", async ({ page, served }) => {
    await noAutoSync(served);
    const dav = await startWebDav();
    const b = await device();
    const fresh = mkdtempSync(join(tmpdir(), "heye-e2e-import-"));
    try {
      await setUpDav(b.served, dav.url);
      await callBridge(b.served, "pushSnapshot", {});
      await setUpDav(served, dav.url);
      for (const content of ["云端一", "云端二", "云端三"]) await callBridge(served, "createEntry", { kind: "moment", content });
      await callBridge(served, "pushSnapshot", {});
      await callBridge(b.served, "createEntry", { kind: "moment", content: "B 离线写的" });
      const panel = await openSync(page, b.served);
      await panel.getByText(/云端最新是 \d{8}-\d{6}，本地也有未上传的改动/).click();
      const download = page.waitForEvent("download");
      await page.getByRole("dialog").getByRole("button", { name: /两份都留/ }).click();
      const file = await download;
      expect(file.suggestedFilename()).toMatch(/^heye-life-cloud-\d{8}-\d{6}\.zip$/);
      await expect(toast(page, /^云端版本已存成 zip/)).toBeVisible();
      const saved = join(fresh, file.suggestedFilename());
      await file.saveAs(saved);
      const imported = JSON.parse(execFileSync(cliPath, ["--profile", join(fresh, "profile"), "import", saved], { encoding: "utf8", env: clockEnv() })) as { mode: string; entries: number };
      expect(imported.mode).toBe("sqlite");
      expect(imported.entries).toBe(3);
    } finally {
      rmSync(fresh, { recursive: true, force: true });
      await b.stop();
      await dav.stop();
    }
  });
});
