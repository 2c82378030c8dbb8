import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { callBridge } from "./bridge";
import { expect, startServe, test, type Served, toast } from "./fixtures";
import { openSync, SYNC_PASSWORD } from "./sync-screen";
import { PNG_1PX } from "./timeline-support";
import { startSyncServer } from "./sync-server";
import { DAV_PASS, DAV_USER, startWebDav } from "./webdav";

/** A second device: its own profile and server. */
async function device() {
  const profile = mkdtempSync(join(tmpdir(), "heye-e2e-"));
  const { served, stop } = await startServe(profile);
  return {
    served,
    stop: async () => {
      await stop();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

async function setUpDav(served: Served, url: string) {
  // These tests follow snapshots and photos step by step: a merge round of its own in between would
  // upload the photo or bring the other device's records first.
  await callBridge(served, "setAutoSync", { on: false });
  await callBridge(served, "saveSyncConfig", { channel: "webdav", davUrl: url, davUser: DAV_USER, davPass: DAV_PASS, remoteDir: "shared" });
  await callBridge(served, "saveSyncPassword", { password: SYNC_PASSWORD });
}

test.describe("sync", () => {
  test.describe.configure({ timeout: 240_000 });

  test("set up WebDAV and the sync password on the screen, push, list and restore", async ({ page, served }) => {
    const dav = await startWebDav();
    try {
      await callBridge(served, "createEntry", { kind: "moment", content: "第一条" });
      const panel = await openSync(page, served);
      await expect(panel.getByText("从未同步")).toBeVisible();
      await expect(panel.getByText("当前只存本机。「我的 → 导出全部数据」可以随时打包带走；要跨设备就选上面任一云端。")).toBeVisible();

      await panel.getByRole("radio", { name: /私有云/ }).click();
      await expect(panel.getByRole("radio", { name: /私有云/ })).toHaveAttribute("aria-checked", "true");
      await panel.getByLabel("WebDAV 地址").fill(dav.url);
      await panel.getByLabel("账号").fill(DAV_USER);
      await panel.getByLabel("应用密码").fill("wrong");
      await panel.getByRole("button", { name: "测试连接" }).click();
      await expect(toast(page, "账号或密码不对，或登录已过期")).toBeVisible();
      await panel.getByLabel("应用密码").fill(DAV_PASS);
      await panel.getByRole("button", { name: "测试连接" }).click();
      await expect(toast(page, "WebDAV 连接正常，第一次上传时会建好目录")).toBeVisible();

      await expect(panel.getByText("未设置")).toBeVisible();
      await panel.getByLabel("同步密码").fill("12345");
      await panel.getByLabel("再输一次").fill("12345");
      await panel.getByRole("button", { name: "保存密码" }).click();
      await expect(toast(page, "同步密码至少 6 位")).toBeVisible();
      await panel.getByLabel("同步密码").fill(SYNC_PASSWORD);
      await panel.getByLabel("再输一次").fill(SYNC_PASSWORD + "x");
      await panel.getByRole("button", { name: "保存密码" }).click();
      await expect(toast(page, "两次输入不一致")).toBeVisible();
      await panel.getByLabel("再输一次").fill(SYNC_PASSWORD);
      await panel.getByRole("button", { name: "保存密码" }).click();
      await expect(toast(page, "同步密码已保存在本机")).toBeVisible();
      await expect(panel.getByText("已设置")).toBeVisible();
      await expect(panel.getByText("还没有版本。点上面「上传快照」创建第一个。")).toBeVisible();

      await panel.getByRole("button", { name: "上传快照" }).click();
      await expect(toast(page, /^已上传 \d{8}-\d{6}（\d+KB，附件 0 个）$/)).toBeVisible();
      const versions = panel.getByTestId("sync-versions");
      await expect(versions.getByText(/^\d{8}-\d{6}$/)).toHaveCount(1);
      await expect(versions.getByText(/^1 条记录 · 整库 \d+ KB · \d{8}-\d{6}$/)).toBeVisible();
      await expect(panel.getByText("从未同步")).toHaveCount(0);
      const id = (await versions.getByText(/^\d{8}-\d{6}$/).textContent())!;

      await callBridge(served, "createEntry", { kind: "moment", content: "还没上传的一条" });
      await panel.getByRole("button", { name: "刷新版本" }).click();
      await versions.getByRole("button", { name: "恢复" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "恢复", exact: true }).click();
      await expect(toast(page, `已恢复到 ${id}（1 条记录，校验通过）`)).toBeVisible();
      const entries = await callBridge<unknown[]>(served, "listTimeline", { limit: 10 });
      expect(entries).toHaveLength(1);
    } finally {
      await dav.stop();
    }
  });

  test("two devices share one WebDAV folder: records and photos travel, conflicts are real", async ({ page, served }) => {
    const dav = await startWebDav();
    const b = await device();
    try {
      // Device A pushes a record with a photo.
      await setUpDav(served, dav.url);
      const moment = await callBridge<{ id: string }>(served, "createEntry", { kind: "moment", content: "A 的照片" });
      const photo = await callBridge<{ id: string }>(served, "addImage", { entryId: moment.id, fileName: "a.png", base64: PNG_1PX.toString("base64") });
      let panel = await openSync(page, served);
      await expect(panel.getByText("待传图 1")).toBeVisible();
      await panel.getByRole("button", { name: "上传快照" }).click();
      await expect(toast(page, /^已上传 \d{8}-\d{6}（\d+KB，附件 1 个）$/)).toBeVisible();
      await expect(panel.getByText(/待传图/)).toHaveCount(0);

      // Device B restores it and gets the photo back.
      await setUpDav(b.served, dav.url);
      await callBridge(b.served, "createEntry", { kind: "moment", content: "B 自己的，会被换掉" });
      panel = await openSync(page, b.served);
      await panel.getByTestId("sync-versions").getByRole("button", { name: "恢复" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "恢复", exact: true }).click();
      await expect(toast(page, /^已恢复到 \d{8}-\d{6}（1 条记录，校验通过）$/)).toBeVisible();
      await expect(toast(page, "补回了 1 张图片")).toBeVisible();
      expect(await callBridge(b.served, "getImage", { id: photo.id })).not.toBeNull();
      await expect(panel.getByText("已设置")).toBeVisible();
      await expect(panel.getByText(/云端最新是/)).toHaveCount(0);
      await page.keyboard.press("Escape");
      await page.keyboard.press("2");
      await expect(page.getByText("A 的照片").first()).toBeVisible();
      await expect(page.getByText("B 自己的，会被换掉")).toHaveCount(0);

      // B changes something and pushes.
      await callBridge(b.served, "createEntry", { kind: "moment", content: "B 写的新一条" });
      panel = await openSync(page, b.served);
      await expect(panel.getByText(/云端最新是/)).toHaveCount(0);
      await panel.getByRole("button", { name: "上传快照" }).click();
      await expect(toast(page, /^已上传/)).toBeVisible();

      // A changed nothing: no conflict.
      panel = await openSync(page, served);
      await expect(panel.getByTestId("sync-versions").getByText(/^\d{8}-\d{6}$/)).toHaveCount(2);
      await expect(panel.getByText(/云端最新是/)).toHaveCount(0);

      // A writes something: now there is one. "两份都留" keeps the cloud copy as a file and pushes A's.
      await callBridge(served, "createEntry", { kind: "moment", content: "A 离线写的" });
      panel = await openSync(page, served);
      await panel.getByText(/云端最新是 \d{8}-\d{6}，本地也有未上传的改动 —— 点这里决定怎么办/).click();
      let sheet = page.getByRole("dialog");
      await expect(sheet.getByText("选一个，不会悄悄覆盖你的东西。")).toBeVisible();
      const download = page.waitForEvent("download");
      await sheet.getByRole("button", { name: /两份都留/ }).click();
      expect((await download).suggestedFilename()).toMatch(/^heye-life-cloud-\d{8}-\d{6}\.zip$/);
      await expect(toast(page, /^云端版本已存成 zip（可在「我的 → 导入」恢复），本地又存了一份 \d{8}-\d{6}$/)).toBeVisible();
      await expect(panel.getByText(/云端最新是/)).toHaveCount(0);

      // B writes and pushes again; A writes again: "用本地版本" pushes A's as a new version.
      await callBridge(b.served, "createEntry", { kind: "moment", content: "B 又一条" });
      await callBridge(b.served, "pushSnapshot", {});
      await callBridge(served, "createEntry", { kind: "moment", content: "A 又离线写了" });
      panel = await openSync(page, served);
      await panel.getByText(/云端最新是/).click();
      sheet = page.getByRole("dialog");
      await sheet.getByRole("button", { name: /用本地版本/ }).click();
      await expect(toast(page, /^已把本地传成新版本 \d{8}-\d{6}$/)).toBeVisible();
      await expect(panel.getByText(/云端最新是/)).toHaveCount(0);

      // Once more, and "用云端版本" replaces A's records with B's newest.
      await callBridge(b.served, "createEntry", { kind: "moment", content: "B 最后一条" });
      await callBridge(b.served, "pushSnapshot", {});
      await callBridge(served, "createEntry", { kind: "moment", content: "A 会被覆盖的" });
      panel = await openSync(page, served);
      await panel.getByText(/云端最新是/).click();
      sheet = page.getByRole("dialog");
      await sheet.getByRole("button", { name: /用云端版本/ }).click();
      await expect(toast(page, /^已用云端版本（\d+ 条记录，校验通过）$/)).toBeVisible();
      await expect(panel.getByText(/云端最新是/)).toHaveCount(0);
      const texts = (await callBridge<{ content: string }[]>(served, "listTimeline", { limit: 50 })).map((e) => e.content);
      expect(texts).toContain("B 最后一条");
      expect(texts).not.toContain("A 会被覆盖的");

      // Six pushes by two devices, however close together: six versions, none replaced by another.
      const listed = await callBridge<{ id: string }[]>(served, "listCloudVersions", {});
      expect(new Set(listed.map((v) => v.id)).size).toBe(6);
    } finally {
      await b.stop();
      await dav.stop();
    }
  });

  test("the official cloud: register, log in, test, push with sizes and times, log out", { tag: "@cloud" }, async ({ page, served }) => {
    const cloud = await startSyncServer();
    try {
      const panel = await openSync(page, served);
      await panel.getByRole("radio", { name: /官方云/ }).click();
      await expect(panel.getByText("未登录")).toBeVisible();
      await panel.getByRole("button", { name: "登录" }).click();
      await expect(toast(page, "先填服务器地址")).toBeVisible();
      await panel.getByLabel("服务器地址").fill(`  ${cloud.url}/ `);
      await panel.getByLabel("邮箱").fill("me@example.org");
      await panel.getByRole("button", { name: "注册" }).click();
      await expect(toast(page, "邮箱和密码要填")).toBeVisible();
      await panel.getByLabel("密码", { exact: true }).fill("secret-pass");
      await panel.getByRole("button", { name: "注册" }).click();
      await expect(toast(page, "注册并登录成功")).toBeVisible();
      await expect(panel.getByText("已登录 me@example.org")).toBeVisible();
      await expect(panel.getByLabel("密码", { exact: true })).toHaveCount(0);

      await panel.getByRole("button", { name: "测试连接" }).click();
      await expect(toast(page, "连通正常，云端有 0 个版本")).toBeVisible();
      await panel.getByLabel("同步密码").fill(SYNC_PASSWORD);
      await panel.getByLabel("再输一次").fill(SYNC_PASSWORD);
      await panel.getByRole("button", { name: "保存密码" }).click();
      await panel.getByRole("button", { name: "上传快照" }).click();
      await expect(toast(page, /^已上传 \d{8}-\d{6}/)).toBeVisible();
      const versions = panel.getByTestId("sync-versions");
      await expect(versions.getByText(/^0 条记录 · \d+ KB · \d{8}-\d{6}$/)).toHaveCount(1);

      await panel.getByRole("button", { name: "退出" }).click();
      await expect(toast(page, "已退出登录")).toBeVisible();
      await expect(panel.getByText("未登录")).toBeVisible();
      await expect(panel.getByRole("radio", { name: /官方云/ })).toHaveAttribute("aria-checked", "true");
      await panel.getByLabel("邮箱").fill("me@example.org");
      await panel.getByLabel("密码", { exact: true }).fill("wrong-pass");
      await panel.getByRole("button", { name: "登录" }).click();
      await expect(toast(page, "账号或密码不对，或登录已过期")).toBeVisible();
      await panel.getByLabel("密码", { exact: true }).fill("secret-pass");
      await panel.getByRole("button", { name: "登录" }).click();
      await expect(toast(page, "登录成功")).toBeVisible();
      await expect(versions.getByText(/^\d{8}-\d{6}$/)).toHaveCount(1);
    } finally {
      await cloud.stop();
    }
  });
});
