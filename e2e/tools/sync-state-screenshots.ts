import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { callBridge } from "../tests/bridge";
import { startServe, test, type Served } from "../tests/fixtures";
import { startNetCut } from "../tests/netcut";
import { DAV_PASS, DAV_USER, startWebDav } from "../tests/webdav";

// Pictures of merge sync's states for a person to look at: the status line on the Me page and the sync
// screen (synced, pending, offline, wrong password), the conflict copies listed, marked on the timeline and
// in the viewer; light and dark, wide and narrow. They go to HEYE_SHOTS_DIR (default /tmp/heye-sync-state-shots).
const out = process.env.HEYE_SHOTS_DIR ?? join(tmpdir(), "heye-sync-state-shots");
const PASSWORD = "同步 pass 1";

const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

async function settle(page: Page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
}

async function openMe(page: Page, url: string, dark: boolean) {
  await page.goto(url);
  await page.locator(".brief-text").waitFor();
  await page.keyboard.press("4");
  const isDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  if (isDark !== dark) await page.getByRole("button", { name: /切换到/ }).click();
}

async function device(folder: string) {
  const { served, stop } = await startServe(mkdtempSync(join(tmpdir(), "heye-shots-")));
  await callBridge(served, "saveSyncConfig", { channel: "webdav", davUrl: folder, davUser: DAV_USER, davPass: DAV_PASS, remoteDir: "shots" });
  await callBridge(served, "saveSyncPassword", { password: PASSWORD });
  return { served, stop };
}

const syncNow = (s: Served) => callBridge(s, "syncNow").catch(() => undefined);

test("sync state screenshots", async ({ page }) => {
  test.setTimeout(600_000);
  mkdirSync(out, { recursive: true });
  const dav = await startWebDav();
  const shared = await startNetCut(dav.url);
  const own = await startNetCut(dav.url);

  // Two devices that both changed one record while apart: one of them keeps a conflict copy.
  const a = await device(shared.url);
  const b = await device(shared.url);
  await callBridge(a.served, "createEntry", { kind: "moment", content: "周末去爬山" });
  await syncNow(a.served);
  await syncNow(b.served);
  const [record] = await callBridge<{ id: string }[]>(b.served, "listTimeline", { limit: 5 });
  await callBridge(a.served, "updateEntry", { id: record.id, patch: { content: "周末去爬山，带相机" } });
  await callBridge(b.served, "updateEntry", { id: record.id, patch: { content: "周末去看展，约了小林" } });
  for (const s of [a, b, a, b, a, b]) await syncNow(s.served);
  const withCopy = (await callBridge<{ items: unknown[] }>(a.served, "listConflicts")).items.length ? a : b;

  // Pending: a device whose page never starts the automatic sync.
  const pending = await device(shared.url);
  for (const text of ["早上跑了五公里", "午饭吃了面", "晚上读完一章"]) await callBridge(pending.served, "createEntry", { kind: "moment", content: text });
  // Offline: a device behind a network of its own that goes away after its first round.
  const offline = await device(own.url);
  await syncNow(offline.served);
  own.cut();
  await callBridge(offline.served, "createEntry", { kind: "moment", content: "地铁里写的" });
  await syncNow(offline.served);
  // Wrong password: a device whose sync password is not the others'.
  const wrong = await device(shared.url);
  await callBridge(wrong.served, "saveSyncPassword", { password: "不是这个 pass" });
  await syncNow(wrong.served);

  const states: [string, Served][] = [
    ["synced", b === withCopy ? a.served : b.served],
    ["pending", pending.served],
    ["offline", offline.served],
    ["wrong-password", wrong.served],
  ];
  await page.route("**/bridge/startAutoSync", async (route) => {
    if (route.request().url().startsWith(pending.served.origin)) await route.fulfill({ json: { ok: true, result: null } });
    else await route.continue();
  });
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      const tag = `${size.name}-${theme}`;
      for (const [state, served] of states) {
        await openMe(page, served.url, theme === "dark");
        const line = page.getByTestId("sync-line");
        await line.waitFor();
        await line.scrollIntoViewIfNeeded();
        await settle(page);
        await page.screenshot({ path: join(out, `${tag}-${state}-me.png`) });
        await page.getByRole("button", { name: /^云同步/ }).click();
        await page.locator('[data-layer="sync"]').getByText("上次同步").waitFor();
        await settle(page);
        await page.screenshot({ path: join(out, `${tag}-${state}-screen.png`) });
      }
      await openMe(page, withCopy.served.url, theme === "dark");
      await page.getByRole("button", { name: /^云同步/ }).click();
      const list = page.getByTestId("conflict-list");
      await list.waitFor();
      await settle(page);
      await page.screenshot({ path: join(out, `${tag}-conflicts-screen.png`) });
      await list.getByRole("button", { name: "打开" }).click();
      await page.getByRole("note", { name: "冲突副本" }).waitFor();
      await settle(page);
      await page.screenshot({ path: join(out, `${tag}-conflicts-viewer.png`) });
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await page.keyboard.press("2");
      await page.locator(".conflict-badge").first().waitFor();
      await settle(page);
      await page.screenshot({ path: join(out, `${tag}-conflicts-timeline.png`) });
    }
  }
  for (const d of [a, b, pending, offline, wrong]) await d.stop();
  await shared.stop();
  await own.stop();
  await dav.stop();
});
