import { describe, expect, it, vi } from "vitest";
import { BridgeError, GRANT_KEEP_MS, TOKEN_KEY, desktopTransport, selectTransport, serveTransport } from "../src/api/transport";

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    data,
  } as unknown as Storage & { data: Map<string, string> };
}

describe("transport selection", () => {
  it("uses the Host's bridge object when it is present", () => {
    const t = selectTransport({ __heye: { invoke: async () => 1 }, location: { search: "?token=abc" } });
    expect(t.name).toBe("desktop");
  });

  it("takes the serve token out of the address and keeps it in session storage for a reload", async () => {
    const storage = memoryStorage();
    const replaceState = vi.fn();
    const first = selectTransport({
      location: { search: "?token=t0k&x=1", pathname: "/", hash: "#today" },
      sessionStorage: storage,
      history: { replaceState },
    });
    expect(first.name).toBe("serve");
    expect(storage.data.get(TOKEN_KEY)).toBe("t0k");
    expect(replaceState).toHaveBeenCalledWith(null, "", "/?x=1#today");

    const fetchImpl = vi.fn(async (_url: string, _init?: RequestInit) => new Response(JSON.stringify({ ok: true, result: 7 })));
    vi.stubGlobal("fetch", fetchImpl);
    const reloaded = selectTransport({ location: { search: "" }, sessionStorage: storage });
    await expect(reloaded.invoke("countEntries", {})).resolves.toBe(7);
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/bridge/countEntries");
    expect(new Headers(init.headers).get("X-Heye-Token")).toBe("t0k");
    vi.unstubAllGlobals();
  });

  it("leaves the token in the address when the tab cannot store it", () => {
    const replaceState = vi.fn();
    const failing = {
      getItem: () => null,
      setItem: () => {
        throw new Error("denied");
      },
    } as unknown as Storage;
    const t = selectTransport({ location: { search: "?token=t0k" }, sessionStorage: failing, history: { replaceState } });
    expect(t.name).toBe("serve");
    expect(replaceState).not.toHaveBeenCalled();
  });

  it("without bridge or token every command fails with a clear message", async () => {
    const t = selectTransport({ location: { search: "" }, sessionStorage: memoryStorage() });
    await expect(t.invoke("getMeta", { key: "theme" })).rejects.toMatchObject({ kind: "no-bridge" });
  });
});

describe("serve transport answers", () => {
  const cases: { name: string; respond: () => Response | Promise<Response>; expect: unknown }[] = [
    {
      name: "ok result",
      respond: () => new Response(JSON.stringify({ ok: true, result: { a: 1 } })),
      expect: { result: { a: 1 } },
    },
    {
      name: "ok without result is null",
      respond: () => new Response(JSON.stringify({ ok: true })),
      expect: { result: null },
    },
    {
      name: "core error keeps message, kind, friendly and status",
      respond: () =>
        new Response(
          JSON.stringify({ ok: false, error: { message: "写入后读取失败", kind: "network", friendly: "网络不通", status: 502 } }),
          { status: 200 },
        ),
      expect: { error: { message: "写入后读取失败", kind: "network", friendly: "网络不通", status: 502 } },
    },
    {
      name: "a body that is not JSON becomes its text",
      respond: () => new Response("forbidden", { status: 403 }),
      expect: { error: { message: "forbidden", status: 403 } },
    },
    {
      name: "an empty non-JSON body names the status",
      respond: () => new Response("", { status: 500 }),
      expect: { error: { message: "HTTP 500", status: 500 } },
    },
    {
      name: "a refused connection is a network failure",
      respond: () => Promise.reject(new TypeError("Failed to fetch")),
      expect: { error: { message: "Failed to fetch", kind: "network" } },
    },
  ];

  it.each(cases)("$name", async ({ respond, expect: want }) => {
    const fetchImpl = vi.fn(async () => respond());
    const t = serveTransport({ token: "a b", fetchImpl: fetchImpl as unknown as typeof fetch });
    const outcome = await t.invoke("plugin:sql|load", { db: "sqlite:life.db" }).then(
      (result) => ({ result }),
      (e: BridgeError) => {
        expect(e).toBeInstanceOf(BridgeError);
        expect(e.command).toBe("plugin:sql|load");
        const error: Record<string, unknown> = { message: e.message };
        for (const k of ["kind", "friendly", "status"] as const) if (e[k] !== undefined) error[k] = e[k];
        return { error };
      },
    );
    expect(outcome).toEqual(want);
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/bridge/plugin%3Asql%7Cload");
    expect(new Headers(init.headers).get("X-Heye-Token")).toBe("a b");
    expect(init.method).toBe("POST");
    expect(JSON.parse(String(init.body))).toEqual({ db: "sqlite:life.db" });
  });
});

describe("serve transport addresses", () => {
  it("never puts the token in the event stream's or an image's address, and streams events with its header", async () => {
    const frames = [
      "retry: 1000\n: connected\n\n",
      'event: reminder\ndata: {"id":"r1"}\n\nevent: other\nda',
      'ta: 1\n\nevent: reminder\ndata: {"id":"r2"}\n\n',
    ];
    const requests: [string, RequestInit | undefined][] = [];
    let grantOf = "99.abc";
    vi.useFakeTimers({ toFake: ["Date"], now: new Date(2026, 11, 31, 23, 50) });
    const fetchImpl = vi.fn(async (url: string, init?: RequestInit) => {
      requests.push([url, init]);
      if (url === "/bridge/events") {
        const body = new ReadableStream<Uint8Array>({
          start(controller) {
            for (const f of frames) controller.enqueue(new TextEncoder().encode(f));
            controller.close();
          },
        });
        return new Response(body, { status: 200 });
      }
      return new Response(JSON.stringify({ ok: true, result: "x" }), { headers: { "X-Heye-Media": grantOf } });
    });
    let reopened = 0;
    const t = serveTransport({
      token: "s3cret",
      fetchImpl: fetchImpl as unknown as typeof fetch,
      retry: () => (++reopened > 1 ? new Promise<void>(() => {}) : Promise.resolve()),
    });
    expect(t.mediaUrl?.("/media/abc")).toBe("/media/abc");
    const seen: unknown[] = [];
    t.on("reminder", (p) => seen.push(p));
    await vi.waitFor(() => expect(seen).toHaveLength(4));
    expect(seen).toEqual([{ id: "r1" }, { id: "r2" }, { id: "r1" }, { id: "r2" }]);
    const [url, init] = requests[0];
    expect(url).toBe("/bridge/events");
    expect(new Headers(init?.headers).get("X-Heye-Token")).toBe("s3cret");

    await t.invoke("newId", {});
    expect(t.mediaUrl?.("/media/abc")).toBe("/media/abc?grant=99.abc");
    // Later answers' grants wait until this one has served its half hour: an image keeps its address.
    grantOf = "100.def";
    await t.invoke("newId", {});
    expect(t.mediaUrl?.("/media/abc")).toBe("/media/abc?grant=99.abc");
    vi.setSystemTime(Date.now() + GRANT_KEEP_MS + 1);
    await t.invoke("newId", {});
    expect(t.mediaUrl?.("/media/abc")).toBe("/media/abc?grant=100.def");
    vi.useRealTimers();
    expect(t.mediaUrl?.("/archive/1?x=1")).toBe("/archive/1?x=1&grant=100.def");
    for (const [u] of requests) expect(u).not.toContain("s3cret");
  });
});

describe("desktop transport", () => {
  it.each([
    { name: "the core's error object", thrown: { message: "数据库没能打开?", kind: "io" }, message: "数据库没能打开?", kind: "io" },
    { name: "an Error", thrown: new Error("bridge gone"), message: "bridge gone", kind: undefined },
    { name: "a bare text", thrown: "no such table", message: "no such table", kind: undefined },
  ])("turns a rejection with $name into a BridgeError", async ({ thrown, message, kind }) => {
    const t = desktopTransport({ invoke: () => Promise.reject(thrown) });
    const e = (await t.invoke("getMeta", { key: "x" }).catch((err: unknown) => err)) as BridgeError;
    expect(e).toBeInstanceOf(BridgeError);
    expect(e.message).toBe(message);
    expect(e.kind).toBe(kind);
  });
});

describe("requests that must outlive the page", () => {
  it.each([
    { name: "a save sent while leaving rides a keep-alive request", text: "短", keepalive: true, want: true },
    { name: "an ordinary command does not", text: "短", keepalive: false, want: false },
    // The browser refuses a keep-alive body over its budget outright; a plain request may still get through.
    { name: "a body over the keep-alive budget goes as a plain request", text: "长".repeat(30_000), keepalive: true, want: false },
  ])("$name", async ({ text, keepalive, want }) => {
    const fetchImpl = vi.fn(async (_url: string, _init?: RequestInit) => new Response(JSON.stringify({ ok: true, result: null })));
    const t = serveTransport({ token: "t", fetchImpl: fetchImpl as unknown as typeof fetch });
    await t.invoke("saveDiary", { dayKey: "2026-03-05", patch: { content: text } }, { keepalive });
    expect(fetchImpl.mock.calls[0][1]?.keepalive).toBe(want);
  });

  it("the desktop transport hands work to the Host's leave hook and unregisters it", () => {
    const hooks = new Set<() => unknown>();
    const t = desktopTransport({
      invoke: async () => null,
      beforeLeave: (fn) => {
        hooks.add(fn);
        return () => hooks.delete(fn);
      },
    });
    const off = t.beforeLeave!(() => undefined);
    expect(hooks.size).toBe(1);
    off();
    expect(hooks.size).toBe(0);
  });
});
