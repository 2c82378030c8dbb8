import { spawn, type ChildProcess } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { callCore } from "./cli";
import { clockEnv } from "./clock";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
/** The fake AI provider program built with the C++ tests (tests/support/fake_provider.h). */
export const fakeProviderPath = process.env.HEYE_FAKE_PROVIDER ?? join(repo, "build/tests/fake-provider");

/**
 * One scripted answer. `text` streams as content pieces; `toolCalls` as call fragments (arguments split
 * into `pieces`); `body`/`chunks` send raw bytes instead; `status` answers with that HTTP status;
 * `delayMs` pauses before every piece; `end: "cut"` drops the connection mid-stream, `"stall"` goes silent.
 */
export interface FakeReply {
  status?: number;
  text?: string[];
  toolCalls?: { id?: string; name: string; arguments?: string | Record<string, unknown>; pieces?: number; index?: number }[];
  body?: string;
  chunks?: string[];
  contentType?: string;
  delayMs?: number;
  end?: "finish" | "cut" | "stall";
}

export interface RecordedRequest {
  path: string;
  authorization: string;
  /** The request body, parsed. */
  body: { model: string; messages: { role: string; content: string | null }[]; tools?: unknown[] } & Record<string, unknown>;
}

export interface FakeProvider {
  /** "http://127.0.0.1:PORT": the base URL to put in the AI settings. */
  baseUrl: string;
  /** Replaces the script: one reply per request in order, then `fallback` (at first the text "好的。"). */
  script(replies: FakeReply[], fallback?: FakeReply): Promise<void>;
  /** Appends one reply to the script. */
  reply(reply: FakeReply): Promise<void>;
  /** Every request received so far. */
  requests(): Promise<RecordedRequest[]>;
  /** Forgets the script and the recorded requests. */
  reset(): Promise<void>;
  stop(): Promise<void>;
}

/** Starts the fake provider on 127.0.0.1 (a free port); it also ends by itself when this process does. */
export async function startFakeProvider(): Promise<FakeProvider> {
  const child: ChildProcess = spawn(fakeProviderPath, [], { stdio: ["pipe", "pipe", "pipe"], env: clockEnv() });
  let stderr = "";
  child.stderr!.on("data", (d) => (stderr += String(d)));
  const baseUrl = await new Promise<string>((done, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`fake-provider printed no address; stderr: ${stderr}`)), 15_000);
    child.stdout!.on("data", (d) => {
      out += String(d);
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+/);
      if (m) {
        clearTimeout(timer);
        done(m[0]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`fake-provider exited (${code}); stderr: ${stderr}`));
    });
  });
  const post = async (path: string, body: unknown) => {
    const res = await fetch(baseUrl + path, { method: "POST", body: JSON.stringify(body) });
    if (!res.ok) throw new Error(`fake-provider ${path}: ${res.status} ${await res.text()}`);
  };
  return {
    baseUrl,
    script: (replies, fallback) => post("/__script", fallback ? { replies, fallback } : { replies }),
    reply: (reply) => post("/__reply", reply),
    requests: async () => (await (await fetch(baseUrl + "/__requests")).json()) as RecordedRequest[],
    reset: () => post("/__reset", {}),
    stop: () =>
      new Promise<void>((done) => {
        if (child.exitCode !== null || child.signalCode !== null) return done();
        child.once("exit", () => done());
        child.kill("SIGTERM");
        setTimeout(() => child.kill("SIGKILL"), 3000).unref();
      }),
  };
}

/** Points a profile's AI settings at the fake provider, with a key. */
export function useFakeProvider(profile: string, provider: FakeProvider, settings: Record<string, unknown> = {}): void {
  callCore(profile, "saveAiSettings", { apiKey: "sk-e2e", baseUrl: provider.baseUrl, ...settings });
}
