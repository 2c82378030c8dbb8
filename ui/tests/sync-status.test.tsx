import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { BridgeError, useTransport, type Transport } from "../src/api";
import type { SyncState } from "../src/api/sync";
import { toastStore } from "../src/app/toast";
import { agoText, roundResultText, statusLine } from "../src/sync/statusText";
import { SyncStatusLine } from "../src/sync/SyncStatusLine";
import { syncStore } from "../src/sync/syncState";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Local wall times, so that the cases hold in any zone the suite runs in.
const at = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();

describe("when the last sync was", () => {
  it.each([
    // last sync, seen at, text
    [at(2027, 3, 5, 9, 0), at(2027, 3, 5, 9, 0, 59), "刚刚"],
    [at(2027, 3, 5, 9, 0), at(2027, 3, 5, 9, 1), "1 分钟前"],
    [at(2027, 3, 5, 9, 0), at(2027, 3, 5, 9, 59, 59), "59 分钟前"],
    [at(2027, 3, 5, 9, 0), at(2027, 3, 5, 11, 30), "2 小时前"],
    // Across midnight: minutes stay minutes, hours become yesterday.
    [at(2027, 3, 5, 23, 58), at(2027, 3, 6, 0, 10), "12 分钟前"],
    [at(2027, 3, 5, 22, 0), at(2027, 3, 6, 0, 30), "昨天 22:00"],
    [at(2027, 3, 5, 0, 5), at(2027, 3, 6, 23, 55), "昨天 00:05"],
    [at(2027, 3, 4, 23, 59), at(2027, 3, 6, 0, 1), "3月4日 23:59"],
    // Across a month's and a year's end.
    [at(2027, 2, 28, 21, 0), at(2027, 3, 1, 8, 0), "昨天 21:00"],
    [at(2026, 12, 31, 22, 0), at(2027, 1, 1, 0, 30), "昨天 22:00"],
    [at(2026, 12, 31, 23, 50), at(2027, 1, 1, 0, 5), "15 分钟前"],
    [at(2026, 12, 30, 9, 0), at(2027, 1, 1, 9, 0), "2026年12月30日"],
    // A clock set back: a moment ahead is named, not counted.
    [at(2027, 3, 5, 9, 0, 30), at(2027, 3, 5, 9, 0), "刚刚"],
    [at(2027, 3, 5, 10, 5), at(2027, 3, 5, 9, 0), "今天 10:05"],
    [at(2027, 3, 7, 8, 0), at(2027, 3, 5, 9, 0), "3月7日 08:00"],
  ])("%#: %s seen at %s", (last, now, text) => {
    expect(agoText(last, now)).toBe(text);
  });
});

function state(patch: Partial<SyncState>): SyncState {
  return { state: "synced", text: "", pending: 0, conflicts: 0, lastSyncAt: null, running: false, channel: "webdav", photosPending: 0, auto: true, ...patch };
}

describe("the status line", () => {
  const now = at(2027, 3, 5, 9, 30);
  it.each([
    // state, text, detail, tone, the user has to act
    [state({ state: "off", channel: "local" }), "仅本机，不同步", "", "info", false],
    [state({ lastSyncAt: now - 5 * 60_000 }), "已同步 · 5 分钟前", "", "ok", false],
    [state({ lastSyncAt: null }), "已同步", "", "ok", false],
    [state({ state: "pending", pending: 3 }), "3 条待同步", "", "info", false],
    [state({ state: "pending", pending: 3, running: true }), "正在同步…", "", "busy", false],
    [state({ state: "syncing" }), "正在同步…", "", "busy", false],
    [state({ state: "offline", pending: 2 }), "离线，恢复网络后自动同步", "2 条待同步", "warn", false],
    [state({ state: "offline" }), "离线，恢复网络后自动同步", "", "warn", false],
    [state({ state: "loggedOut" }), "登录已过期，请重新登录", "", "warn", true],
    [state({ state: "wrongPassword", pending: 1 }), "同步密码不对", "1 条待同步", "warn", true],
    [state({ state: "needsUpdate" }), "请更新禾页", "另一台设备用的是新版禾页，更新后才能继续同步", "warn", true],
    [state({ state: "error", text: "云端空间满了" }), "云端空间满了", "", "warn", false],
    [state({ state: "error", text: "" }), "同步没成功", "", "warn", false],
    [state({ state: "offline", pending: 2, auto: false }), "离线，恢复网络后点立即同步", "2 条待同步 · 自动同步已关", "warn", false],
    [state({ state: "off", channel: "local", auto: false }), "仅本机，不同步", "", "info", false],
    [state({ state: "pending", pending: 1, photosPending: 2 }), "1 条待同步", "2 张图待传", "info", false],
    [state({ state: "off", channel: "local", photosPending: 2 }), "仅本机，不同步", "", "info", false],
  ])("%#: %o", (s, text, detail, tone, needsUser) => {
    expect(statusLine(s, now)).toEqual({ text, detail, tone, needsUser });
  });

  it.each([
    [{ sent: 0, received: 0, conflicts: 0, requests: 1, photosSent: 0, photosReceived: 0 }, "已是最新"],
    [{ sent: 3, received: 0, conflicts: 0, requests: 2, photosSent: 0, photosReceived: 0 }, "同步完成：发出 3 条"],
    [{ sent: 1, received: 4, conflicts: 1, requests: 3, photosSent: 0, photosReceived: 2 }, "同步完成：发出 1 条，收到 4 条，收到 2 张图，1 份冲突副本"],
  ])("a round's result: %o", (r, text) => {
    expect(roundResultText(r)).toBe(text);
  });
});

describe("the status line on a screen", () => {
  let emit: (event: string, payload: unknown) => void = () => {};
  let host: HTMLElement;
  let root: ReturnType<typeof createRoot>;
  const calls: string[] = [];

  function mount(answers: Record<string, () => unknown>) {
    const handlers = new Map<string, Set<(p: unknown) => void>>();
    const t: Transport = {
      name: "serve",
      async invoke(command) {
        calls.push(command);
        const answer = answers[command];
        if (!answer) throw new BridgeError(command, { message: `unknown command: ${command}`, kind: "unknown-command" });
        return answer();
      },
      on(event, handler) {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event)!.add(handler);
        return () => handlers.get(event)!.delete(handler);
      },
    };
    emit = (event, payload) => handlers.get(event)?.forEach((h) => h(payload));
    useTransport(t);
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  }
  const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
  const line = () => host.querySelector('[data-testid="sync-line"]');

  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = "";
    calls.length = 0;
    syncStore.set({ state: null, syncing: false });
    toastStore.set({ items: [] });
    useTransport(null);
  });

  it("asks once when it opens, follows the sync event, and reports 立即同步's round", async () => {
    const { watchSyncState } = await import("../src/sync/syncState");
    let rounds = 0;
    mount({
      syncState: () => state({ state: "pending", pending: 3 }),
      syncNow: () => {
        rounds += 1;
        return { sent: 3, received: 1, conflicts: 0, requests: 2, photosSent: 0, photosReceived: 0 };
      },
    });
    const off = watchSyncState();
    act(() => root.render(<SyncStatusLine place="screen" />));
    await settle();
    expect(line()!.querySelector('[role="status"]')!.textContent).toBe("3 条待同步");
    act(() => emit("sync", state({ state: "offline", pending: 3 })));
    expect(line()!.textContent).toContain("离线，恢复网络后自动同步");
    expect(line()!.getAttribute("data-state")).toBe("offline");

    const button = [...host.querySelectorAll("button")].find((b) => b.textContent === "立即同步")!;
    act(() => button.click());
    act(() => button.click());
    await settle();
    expect(rounds).toBe(1);
    expect(toastStore.get().items.map((t) => t.text)).toEqual(["同步完成：发出 3 条，收到 1 条"]);
    off();
  });

  it("a failed round shows its own Chinese text; the Me page hides the line while sync is off", async () => {
    mount({
      syncState: () => state({ state: "off", channel: "local" }),
      syncNow: () => {
        throw new BridgeError("syncNow", { message: "同步密码不对" });
      },
    });
    act(() => root.render(<SyncStatusLine place="me" />));
    await settle();
    expect(line()).toBeNull();
    act(() => syncStore.set({ state: state({ state: "wrongPassword" }) }));
    expect(line()!.textContent).toContain("同步密码不对");
    expect([...host.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["去处理", "立即同步"]);
    act(() => [...host.querySelectorAll("button")][1].click());
    await settle();
    expect(toastStore.get().items).toMatchObject([{ text: "同步密码不对", tone: "warn" }]);
  });

  it("a core without merge sync shows no line and no error", async () => {
    mount({});
    act(() => root.render(<SyncStatusLine place="screen" />));
    await settle();
    expect(line()).toBeNull();
    expect(calls).toEqual(["syncState"]);
  });
});
