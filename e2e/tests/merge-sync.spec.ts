import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import AxeBuilder from "@axe-core/playwright";
import type { Browser, Locator, Page } from "@playwright/test";
import { callBridge } from "./bridge";
import { pinContextClock } from "./clock";
import { expect, startServe, test, type Served, toast } from "./fixtures";
import { openSyncScreen, SYNC_PASSWORD } from "./sync-screen";
import { startNetCut, type NetCut } from "./netcut";
import { startSyncServer } from "./sync-server";
import { DAV_PASS, DAV_USER, startWebDav } from "./webdav";

// Two devices (two profiles, two `heye-cli serve`, two browser profiles) keep one account in step record by
// record. Between them and the server runs a relay the test can cut, so both can be taken offline without
// touching their settings.

const EMAIL = "two@example.org";

interface Backend {
  name: string;
  start(): Promise<{ url: string; stop: () => Promise<void> }>;
  /** Points a device at the server behind `url`; `first` is the device that opens the account. */
  join(served: Served, url: string, first: boolean): Promise<void>;
  /** Makes the devices' login stale behind the relay; answers the cleanup. Only accounts have logins. */
  expireLogin?(net: NetCut): Promise<() => Promise<void>>;
}

const BACKENDS: Backend[] = [
  {
    name: "WebDAV",
    start: startWebDav,
    async join(served, url) {
      await callBridge(served, "saveSyncConfig", { channel: "webdav", davUrl: url, davUser: DAV_USER, davPass: DAV_PASS, remoteDir: "merge" });
    },
  },
  {
    name: "官方云",
    start: startSyncServer,
    async join(served, url, first) {
      await callBridge(served, "cloudAuth", { serverUrl: url, action: first ? "register" : "login", email: EMAIL, password: "cloud-pass-1" });
    },
    // The same address now answers from a server that has never issued the devices' token.
    async expireLogin(net) {
      const fresh = await startSyncServer();
      net.retarget(fresh.url);
      return fresh.stop;
    },
  },
];

/** A second device in a browser profile of its own, in the dark theme so that the audits cover both. */
async function device(browser: Browser) {
  const profile = mkdtempSync(join(tmpdir(), "heye-e2e-"));
  const { served, stop } = await startServe(profile);
  const context = await browser.newContext({ colorScheme: "dark" });
  await pinContextClock(context);
  const page = await context.newPage();
  return {
    served,
    page,
    stop: async () => {
      await context.close();
      await stop();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

const line = (page: Page) => page.getByTestId("sync-line").first();

/** Serious or critical accessibility faults on what the page shows now, one line each. */
async function audit(page: Page): Promise<string[]> {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
  const result = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]).analyze();
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target.join(" ")} — ${n.failureSummary?.split("\n")[1]?.trim()}`));
}

async function openMe(page: Page, served: Served) {
  await page.goto(served.url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.keyboard.press("4");
  await expect(page.getByRole("heading", { name: "我的", exact: true })).toBeVisible();
}

async function closeSyncScreen(page: Page) {
  await page.keyboard.press("Escape");
  await expect(page.locator('[data-layer="sync"]')).toHaveCount(0);
}

/** Presses 立即同步 on the status line (the Me page's, or the one within `on`) and waits for the round to end. */
async function syncFromLine(page: Page, on?: Locator) {
  const button = (on ? on.getByTestId("sync-line") : line(page)).getByRole("button", { name: "立即同步" });
  await button.click();
  await expect(button).toBeEnabled();
}

/** The texts of the live moments a device holds, with whether each is a conflict copy. */
async function moments(served: Served): Promise<string[]> {
  const rows = await callBridge<{ content: string; conflictOf?: string | null }[]>(served, "listTimeline", { limit: 50 });
  return rows.map((r) => `${r.conflictOf ? "副本:" : ""}${r.content}`).sort();
}

for (const backend of BACKENDS) {
  test(`two devices edit offline on ${backend.name}, come back and both see both edits, with one conflict copy`, { tag: backend.expireLogin ? "@cloud" : [] }, async ({ page: pageA, browser, served: a }) => {
    test.setTimeout(240_000);
    const server = await backend.start();
    const net = await startNetCut(server.url);
    const b = await device(browser);
    const pageB = b.page;
    try {
      await backend.join(a, net.url, true);
      await backend.join(b.served, net.url, false);
      for (const s of [a, b.served]) await callBridge(s, "saveSyncPassword", { password: SYNC_PASSWORD });
      await callBridge(a, "createEntry", { kind: "moment", content: "周末去爬山" });

      // Each page starts automatic sync: A's record goes up, B's first round brings it down.
      await openMe(pageA, a);
      await expect(line(pageA)).toContainText("已同步 · 刚刚");
      await openMe(pageB, b.served);
      await expect(line(pageB)).toContainText("已同步 · 刚刚");
      await pageB.keyboard.press("2");
      await expect(pageB.locator(".entry-row", { hasText: "周末去爬山" })).toBeVisible();
      const [shared] = await callBridge<{ id: string }[]>(b.served, "listTimeline", { limit: 5 });

      // The network goes. Both change the shared record and write one of their own.
      net.cut();
      await callBridge(a, "updateEntry", { id: shared.id, patch: { content: "周末去爬山，带相机" } });
      await callBridge(a, "createEntry", { kind: "moment", content: "A 离线写的" });
      await callBridge(b.served, "updateEntry", { id: shared.id, patch: { content: "周末去看展" } });
      await callBridge(b.served, "createEntry", { kind: "moment", content: "B 离线写的" });
      for (const page of [pageA, pageB]) {
        await page.keyboard.press("4");
        await expect(line(page)).toContainText("离线，恢复网络后自动同步", { timeout: 60_000 });
        await expect(line(page)).toContainText(/\d+ 条待同步/);
        expect(await audit(page)).toEqual([]);
      }
      await expect(pageB.getByText("B 离线写的")).toHaveCount(0);

      // Back online. The core would try again within minutes; a user who reads "离线" presses 立即同步. The
      // device whose edit of the shared record lost keeps it as a conflict copy, which travels with its next
      // round, so the two agree after a round or two each.
      net.restore();
      await line(pageA).getByRole("button", { name: "立即同步" }).click();
      await expect(toast(pageA, /^同步完成：发出 \d+ 条/)).toBeVisible();
      await expect
        .poll(
          async () => {
            for (const page of [pageB, pageA]) await syncFromLine(page);
            const [onA, onB] = [await moments(a), await moments(b.served)];
            return onA.join("|") === onB.join("|") && onA.some((t) => t.startsWith("副本:"));
          },
          { timeout: 60_000 },
        )
        .toBe(true);
      for (const page of [pageA, pageB]) await expect(line(page)).toContainText("已同步 · 刚刚");
      const held = await moments(a);
      expect(held).toHaveLength(4);
      expect(held).toEqual(expect.arrayContaining(["A 离线写的", "B 离线写的"]));
      // The record keeps one edit and the copy the other; neither is lost.
      const edits = held.filter((t) => t.includes("周末")).map((t) => t.replace(/^副本:/, "")).sort();
      expect(edits).toEqual(["周末去爬山，带相机", "周末去看展"].sort());
      expect(held.filter((t) => t.startsWith("副本:"))).toHaveLength(1);

      // Both see both edits and the copy's mark on their timelines.
      for (const page of [pageA, pageB]) {
        await page.keyboard.press("2");
        for (const text of ["A 离线写的", "B 离线写的"]) await expect(page.locator(".entry-row", { hasText: text })).toBeVisible();
        const copy = page.locator(".entry-row", { has: page.locator(".conflict-badge") });
        await expect(copy).toHaveCount(1);
        await expect(copy.locator(".conflict-badge")).toHaveText("冲突副本");
        await expect(copy.locator(".conflict-of")).toHaveText(/^「周末去.+」的副本$/);
        expect(await audit(page)).toEqual([]);
      }

      // Both list it on the sync screen (A in the light theme, B in the dark one).
      let screen = await openSyncScreen(pageA);
      await expect(screen.getByTestId("conflict-list").locator(".conflict-item")).toHaveCount(1);
      expect(await audit(pageA)).toEqual([]);
      await closeSyncScreen(pageA);

      // B settles it; A hears of it with the next round.
      screen = await openSyncScreen(pageB);
      const list = screen.getByTestId("conflict-list");
      await expect(list.locator(".conflict-item")).toHaveCount(1);
      expect(await audit(pageB)).toEqual([]);
      await expect(list.locator(".conflict-meta")).toContainText(/瞬间 · .+ · 另一台设备 [0-9A-F]{4} · 「周末去.+」的副本|瞬间 · .+ · 本机 · 「周末去.+」的副本/);
      await list.getByRole("button", { name: "打开" }).click();
      await expect(pageB.getByRole("dialog").getByRole("note", { name: "冲突副本" })).toContainText(/这是「周末去.+」的冲突副本/);
      expect(await audit(pageB)).toEqual([]);
      await pageB.keyboard.press("Escape");
      await list.getByRole("button", { name: "保留两份" }).click();
      await expect(toast(pageB, "已保留两份")).toBeVisible();
      await expect(screen.getByTestId("conflict-list")).toHaveCount(0);
      // The settled mark travels like any write: by itself once it settles, or with this round, whichever
      // comes first (a round waits for one under way).
      await syncFromLine(pageB, screen);
      await closeSyncScreen(pageB);

      screen = await openSyncScreen(pageA);
      await syncFromLine(pageA, screen);
      await expect(screen.getByTestId("conflict-list")).toHaveCount(0);
      await closeSyncScreen(pageA);
      await pageA.keyboard.press("2");
      await expect(pageA.locator(".conflict-badge")).toHaveCount(0);

      // A device with another sync password cannot read the others' changes, and says so.
      await callBridge(b.served, "saveSyncPassword", { password: "另一个密码 pass" });
      await callBridge(a, "createEntry", { kind: "moment", content: "A 上线后写的" });
      await pageA.keyboard.press("4");
      await syncFromLine(pageA);
      await pageB.keyboard.press("4");
      await syncFromLine(pageB);
      await expect(line(pageB)).toContainText("同步密码不对");
      await expect(line(pageB).getByRole("button", { name: "去处理" })).toBeVisible();

      // An account whose login the server no longer knows asks for a new one.
      if (backend.expireLogin) {
        const cleanUp = await backend.expireLogin(net);
        try {
          await syncFromLine(pageA);
          await expect(line(pageA)).toContainText("登录已过期，请重新登录");
          await line(pageA).getByRole("button", { name: "去处理" }).click();
          await expect(pageA.locator('[data-layer="sync"]').getByText("官方云账号")).toBeVisible();
        } finally {
          await cleanUp();
        }
      }
    } finally {
      await b.stop();
      await net.stop();
      await server.stop();
    }
  });
}
