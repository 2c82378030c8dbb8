// The two ways a command reaches the core: the desktop Host's bridge object, or `heye-cli serve` over HTTP.
// Screens never use this file; they call the typed functions in ./index.ts.

export interface BridgeErrorInfo {
  message: string;
  kind?: string;
  friendly?: string;
  status?: number;
}

/** A command that the core answered with an error, or that could not reach the core at all. */
export class BridgeError extends Error {
  readonly kind?: string;
  readonly friendly?: string;
  readonly status?: number;
  readonly command: string;

  constructor(command: string, info: BridgeErrorInfo) {
    super(info.message);
    this.name = "BridgeError";
    this.command = command;
    this.kind = info.kind;
    this.friendly = info.friendly;
    this.status = info.status;
  }
}

export type EventHandler = (payload: unknown) => void;

export interface InvokeOptions {
  /**
   * The command must reach the core even when the page is going away (a reload, a closed tab): it is sent
   * at once, on a request the browser keeps alive after the page is gone. Its answer may never arrive.
   */
  keepalive?: boolean;
}

/** What a browser lets all keep-alive requests of a page carry at once; a larger body goes as a plain request. */
export const KEEPALIVE_BYTES = 64 * 1024;

export interface Transport {
  readonly name: "desktop" | "serve";
  invoke(command: string, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  /** Subscribes to a core event; returns the unsubscribe operation. */
  on(event: string, handler: EventHandler): () => void;
  /** The address under which the page may load a path the core handed out (e.g. an image's "/media/…"). */
  mediaUrl?(path: string): string;
  /**
   * Sends a file as the body of a POST to `path` (serve only: a browser page holds files the core cannot
   * open) and answers the result like invoke.
   */
  upload?(path: string, body: Blob): Promise<unknown>;
  /**
   * Registers work the Host waits for before it closes or reloads its window (the desktop only; a browser
   * page has its pagehide event instead). Returns the unregister operation.
   */
  beforeLeave?(fn: (keysSent?: number) => Promise<unknown> | void): () => void;
}

/** What the desktop Host injects into the page. */
export interface HostBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  on?(event: string, cb: (payload: unknown) => void): (() => void) | void;
  beforeLeave?(fn: (keysSent?: number) => Promise<unknown> | void): (() => void) | void;
}

declare global {
  interface Window {
    __heye?: HostBridge;
  }
}

export const TOKEN_KEY = "heye.token";

function errorInfoOf(value: unknown): BridgeErrorInfo {
  if (value && typeof value === "object") {
    const v = value as Record<string, unknown>;
    const message = typeof v.message === "string" && v.message ? v.message : JSON.stringify(value);
    return {
      message,
      kind: typeof v.kind === "string" ? v.kind : undefined,
      friendly: typeof v.friendly === "string" ? v.friendly : undefined,
      status: typeof v.status === "number" ? v.status : undefined,
    };
  }
  if (typeof value === "string" && value) return { message: value };
  return { message: String(value) };
}

export function desktopTransport(bridge: HostBridge): Transport {
  return {
    name: "desktop",
    async invoke(command, args) {
      try {
        return await bridge.invoke(command, args);
      } catch (e) {
        if (e instanceof BridgeError) throw e;
        // The Host rejects with the core's error object; anything else (an Error, a bare text) keeps its text.
        throw new BridgeError(command, e instanceof Error ? { message: e.message } : errorInfoOf(e));
      }
    },
    on(event, handler) {
      const off = bridge.on?.(event, handler);
      return typeof off === "function" ? off : () => {};
    },
    beforeLeave(fn) {
      const off = bridge.beforeLeave?.(fn);
      return typeof off === "function" ? off : () => {};
    },
  };
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** The result of a serve answer {"ok", "result" | "error"}; anything else becomes a BridgeError. */
async function answerOf(command: string, response: Response): Promise<unknown> {
  const text = await response.text();
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    throw new BridgeError(command, {
      message: text.trim() || `HTTP ${response.status}`,
      status: response.status,
    });
  }
  const answer = body as { ok?: unknown; result?: unknown; error?: unknown };
  if (answer && answer.ok === true) return answer.result ?? null;
  if (answer && answer.ok === false) throw new BridgeError(command, errorInfoOf(answer.error));
  throw new BridgeError(command, { message: `HTTP ${response.status}`, status: response.status });
}

export interface ServeOptions {
  token: string;
  base?: string;
  fetchImpl?: typeof fetch;
  /** Waits before the event stream is opened again after it ended (tests shorten it). */
  retry?: () => Promise<void>;
}

/** The header that carries the serve token on every bridge call. */
export const TOKEN_HEADER = "X-Heye-Token";
/** The header of bridge answers that carries the grant for image and download addresses. */
export const GRANT_HEADER = "X-Heye-Media";
/** How long the page keeps using one grant (the server's are good for an hour). */
export const GRANT_KEEP_MS = 30 * 60 * 1000;

/** One Server-Sent Events frame ("event: …" and "data: …" lines) as its name and parsed payload. */
export function parseEventFrame(frame: string): { name: string; payload: unknown } | null {
  let name = "message";
  const data: string[] = [];
  for (const line of frame.split("\n")) {
    if (line.startsWith("event:")) name = line.slice(6).trim();
    else if (line.startsWith("data:")) data.push(line.slice(5).replace(/^ /, ""));
  }
  if (data.length === 0) return null;
  const text = data.join("\n");
  try {
    return { name, payload: text ? JSON.parse(text) : null };
  } catch {
    return { name, payload: text };
  }
}

/**
 * `heye-cli serve` over HTTP. The token travels in a header only, never in an address or a cookie: the
 * event stream is a fetch that sends it too, and image and download addresses carry the short-lived grant
 * that each bridge answer hands out instead.
 */
export function serveTransport(opts: ServeOptions): Transport {
  const base = opts.base ?? "";
  const doFetch = opts.fetchImpl ?? ((input, init) => fetch(input, init));
  const retry = opts.retry ?? (() => new Promise<void>((resolve) => setTimeout(resolve, 1000)));
  const handlers = new Map<string, Set<EventHandler>>();
  let streaming = false;
  let grant = "";
  let grantAt = 0;

  // One grant serves for half its hour, so an image keeps one address (and its cached bytes) while the
  // page is in use; a later answer's grant takes over after that.
  function keepGrant(response: Response) {
    const given = response.headers?.get?.(GRANT_HEADER);
    if (!given) return;
    const now = Date.now();
    if (!grant || Math.abs(now - grantAt) > GRANT_KEEP_MS) {
      grant = given;
      grantAt = now;
    }
  }

  function deliver(frame: string) {
    const event = parseEventFrame(frame);
    if (!event) return;
    for (const h of handlers.get(event.name) ?? []) h(event.payload);
  }

  // One stream for every event, opened again whenever it ends, as EventSource would.
  async function stream() {
    for (;;) {
      try {
        const response = await doFetch(`${base}/bridge/events`, {
          headers: { [TOKEN_HEADER]: opts.token },
          cache: "no-store",
        });
        if (response.ok && response.body) {
          const reader = response.body.getReader();
          const decoder = new TextDecoder();
          let buffered = "";
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            buffered += decoder.decode(value, { stream: true });
            for (let end = buffered.indexOf("\n\n"); end >= 0; end = buffered.indexOf("\n\n")) {
              deliver(buffered.slice(0, end));
              buffered = buffered.slice(end + 2);
            }
          }
        }
      } catch {
        // The server went away or the network failed: try again after the pause.
      }
      await retry();
    }
  }

  function listen() {
    if (streaming) return;
    streaming = true;
    void stream();
  }

  return {
    name: "serve",
    mediaUrl(path) {
      if (!grant) return `${base}${path}`;
      return `${base}${path}${path.includes("?") ? "&" : "?"}grant=${encodeURIComponent(grant)}`;
    },
    async invoke(command, args, options) {
      const sent = JSON.stringify(args ?? {});
      let response: Response;
      try {
        response = await doFetch(`${base}/bridge/${encodeURIComponent(command)}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", [TOKEN_HEADER]: opts.token },
          body: sent,
          keepalive: options?.keepalive === true && utf8Length(sent) <= KEEPALIVE_BYTES,
        });
      } catch (e) {
        throw new BridgeError(command, {
          message: e instanceof Error ? e.message : String(e),
          kind: "network",
        });
      }
      keepGrant(response);
      return answerOf(command, response);
    },
    async upload(path, body) {
      let response: Response;
      try {
        response = await doFetch(`${base}${path}`, {
          method: "POST",
          headers: { "Content-Type": "application/octet-stream", [TOKEN_HEADER]: opts.token },
          body,
        });
      } catch (e) {
        throw new BridgeError(path, { message: e instanceof Error ? e.message : String(e), kind: "network" });
      }
      keepGrant(response);
      return answerOf(path, response);
    },
    on(event, handler) {
      let set = handlers.get(event);
      if (!set) {
        set = new Set();
        handlers.set(event, set);
        listen();
      }
      set.add(handler);
      return () => set!.delete(handler);
    },
  };
}

/**
 * The serve token arrives once in the page address; it is kept in the tab's session storage so a reload
 * (or a navigation that drops the query) keeps working, and taken out of the address so that it stays in
 * neither the history nor a bookmark.
 */
export function resolveToken(
  location: { search: string; pathname?: string; hash?: string },
  storage: Pick<Storage, "getItem" | "setItem"> | null,
  history?: Pick<History, "replaceState"> | null,
) {
  const params = new URLSearchParams(location.search);
  const fromUrl = params.get("token");
  if (fromUrl) {
    try {
      if (!storage) throw new Error("no storage");
      storage.setItem(TOKEN_KEY, fromUrl);
      params.delete("token");
      const rest = params.toString();
      history?.replaceState(null, "", `${location.pathname ?? "/"}${rest ? `?${rest}` : ""}${location.hash ?? ""}`);
    } catch {
      // Without storage (private mode) the address keeps the token, so that a reload still works.
    }
    return fromUrl;
  }
  try {
    return storage?.getItem(TOKEN_KEY) ?? null;
  } catch {
    return null;
  }
}

/** A transport that fails every command with one message (no bridge and no token). */
export function missingTransport(message: string): Transport {
  return {
    name: "serve",
    invoke: async (command) => {
      throw new BridgeError(command, { message, kind: "no-bridge" });
    },
    on: () => () => {},
  };
}

export function selectTransport(win: {
  __heye?: HostBridge;
  location: { search: string; pathname?: string; hash?: string };
  sessionStorage?: Storage;
  history?: Pick<History, "replaceState">;
}): Transport {
  if (win.__heye && typeof win.__heye.invoke === "function") return desktopTransport(win.__heye);
  let storage: Storage | null = null;
  try {
    storage = win.sessionStorage ?? null;
  } catch {
    storage = null;
  }
  const token = resolveToken(win.location, storage, win.history ?? null);
  if (!token) return missingTransport("缺少访问令牌：请用 heye-cli serve 打印的完整地址打开");
  return serveTransport({ token });
}
