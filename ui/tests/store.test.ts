import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTransport, type Transport } from "../src/api";
import { BridgeError } from "../src/api/transport";
import { appStore, init, refresh, resetAppForTests, setFontScale, toggleTheme } from "../src/app/store";

type Handler = (args: Record<string, unknown>) => unknown;

/** A core double: answers from a table of handlers and records every call. */
function fakeCore(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = [];
  const transport: Transport = {
    name: "serve",
    async invoke(command, args) {
      calls.push([command, args]);
      const h = handlers[command];
      if (!h) throw new BridgeError(command, { message: `unknown command: ${command}`, kind: "unknown-command" });
      return h(args);
    },
    on: () => () => {},
  };
  useTransport(transport);
  return calls;
}

function figures(day: string, total: number) {
  return { day, schedules: [], overdue: [], recent: [], diary: null, streak: 0, total, recordDays: 0, brief: { text: "", source: "rule" } };
}

const baseCore = (meta: Record<string, string | null> = {}): Record<string, Handler> => ({
  "plugin:sql|load": () => "sqlite:life.db",
  ensureDefaultBooks: () => null,
  getMeta: (a) => meta[a.key as string] ?? null,
  setMeta: (a) => {
    meta[a.key as string] = a.value as string;
    return null;
  },
  todayFigures: () => figures("2026-12-15", 3),
});

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  document.documentElement.className = "light";
  resetAppForTests();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  useTransport(null);
});

describe("init", () => {
  it("opens, restores theme and scale, becomes ready and loads the figures", async () => {
    fakeCore(baseCore({ theme: "dark", font_scale: "xl" }));
    await init();
    const s = appStore.get();
    expect(s).toMatchObject({ ready: true, error: null, theme: "dark", fontScale: "xl" });
    expect(s.today?.total).toBe(3);
    expect(document.documentElement.className).toBe("dark");
    expect(document.getElementById("root")!.style.getPropertyValue("zoom")).toBe("1.2");
    expect(document.querySelector('meta[name="theme-color"]')!.getAttribute("content")).toBe("#2B2A28");
  });

  it("an unrecognised stored scale zooms by 1 but stays the store's value", async () => {
    fakeCore(baseCore({ font_scale: "huge" }));
    await init();
    expect(appStore.get().fontScale).toBe("huge");
    expect(document.getElementById("root")!.style.getPropertyValue("zoom")).toBe("1");
  });

  it.each([
    { prefersDark: true, theme: "dark" },
    { prefersDark: false, theme: "light" },
  ])("with no stored theme the system preference decides ($theme) and nothing is written", async ({ prefersDark, theme }) => {
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: prefersDark && q.includes("dark") }));
    const calls = fakeCore(baseCore());
    await init();
    expect(appStore.get().theme).toBe(theme);
    expect(calls.filter(([c]) => c === "setMeta")).toEqual([]);
  });

  it("a core without notebooks yet still starts", async () => {
    const core = baseCore();
    delete core.ensureDefaultBooks;
    fakeCore(core);
    await init();
    expect(appStore.get().ready).toBe(true);
  });

  it.each([
    { step: "plugin:sql|load", message: "unable to open database file" },
    { step: "ensureDefaultBooks", message: "磁盘已满" },
    { step: "getMeta", message: "no such table: meta" },
  ])("a failing $step leaves the interface not ready with the step's error text", async ({ step, message }) => {
    const core = baseCore();
    core[step] = () => {
      throw new BridgeError(step, { message });
    };
    fakeCore(core);
    await init();
    expect(appStore.get()).toMatchObject({ ready: false, error: message, today: null });
  });

  it("asks for the Today figures together with the settings, so the first screen is Today", async () => {
    let release!: () => void;
    const calls = fakeCore({
      ...baseCore(),
      ensureDefaultBooks: () => new Promise((resolve) => (release = () => resolve(null))),
    });
    const started = init();
    await vi.waitFor(() => expect(calls.map(([c]) => c)).toContain("todayFigures"));
    expect(appStore.get().ready).toBe(false);
    release();
    await started;
    expect(appStore.get()).toMatchObject({ ready: true, today: { total: 3 } });
    expect(calls.filter(([c]) => c === "todayFigures")).toHaveLength(1);
  });

  it("runs once per launch: a second call answers the first attempt", async () => {
    const calls = fakeCore(baseCore());
    const a = init();
    const b = init();
    expect(b).toBe(a);
    await b;
    expect(calls.filter(([c]) => c === "plugin:sql|load")).toHaveLength(1);
  });
});

describe("refresh", () => {
  it("a refresh asked for while one runs is dropped; the figures come from the first", async () => {
    let release!: () => void;
    let n = 0;
    fakeCore({
      todayFigures: () => {
        n += 1;
        const mine = n;
        return new Promise((resolve) => {
          release = () => resolve(figures("2026-12-15", mine));
        });
      },
    });
    const first = refresh();
    const second = refresh();
    expect(appStore.get().refreshing).toBe(true);
    await second;
    release();
    await first;
    expect(n).toBe(1);
    expect(appStore.get()).toMatchObject({ refreshing: false, today: { total: 1 } });
    // Once finished, the next refresh runs again.
    const third = refresh();
    release();
    await third;
    expect(appStore.get().today?.total).toBe(2);
  });

  it("a failing refresh is logged and keeps the previous figures", async () => {
    let fail = false;
    fakeCore({
      todayFigures: () => {
        if (fail) throw new BridgeError("todayFigures", { message: "database is locked" });
        return figures("2026-12-15", 5);
      },
    });
    await refresh();
    fail = true;
    await refresh();
    expect(appStore.get()).toMatchObject({ refreshing: false, today: { total: 5 } });
    expect(console.error).toHaveBeenCalledWith("[app] 刷新失败", expect.any(BridgeError));
  });
});

describe("settings", () => {
  it("toggleTheme and setFontScale apply at once and store their meta keys", async () => {
    const meta: Record<string, string | null> = {};
    fakeCore(baseCore(meta));
    await toggleTheme();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    await toggleTheme();
    expect(document.documentElement.className).toBe("light");
    await setFontScale("lg");
    expect(document.getElementById("root")!.style.getPropertyValue("zoom")).toBe("1.1");
    expect(meta).toEqual({ theme: "light", font_scale: "lg" });
  });
});
