import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { test as base, type Page } from "@playwright/test";
import { clockEnv, pinContextClock, startTestClock } from "./clock";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const cliPath = process.env.HEYE_CLI ?? join(repo, "build/cli/heye-cli");
// By default the interface comes from ui/dist (the same files the Host embeds), so a UI change needs no
// C++ rebuild; HEYE_E2E_ASSETS=embedded serves the copy built into heye-cli instead.
const uiDir = process.env.HEYE_E2E_ASSETS === "embedded" ? null : (process.env.HEYE_UI_DIR ?? join(repo, "ui/dist"));

export interface Served {
  /** The address printed by `serve`, token included. */
  url: string;
  /** The same origin without the token. */
  origin: string;
  profile: string;
}

/** Starts `heye-cli serve` on a profile and resolves once it prints its address. */
export async function startServe(profile: string): Promise<{ served: Served; stop: () => Promise<void> }> {
  const args = ["--profile", profile, "serve", "--port", "0"];
  if (uiDir) args.push("--ui-dir", uiDir);
  const child: ChildProcess = spawn(cliPath, args, { stdio: ["ignore", "pipe", "pipe"], env: clockEnv() });
  let stderr = "";
  child.stderr!.on("data", (d) => (stderr += String(d)));
  const url = await new Promise<string>((resolveUrl, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`serve printed no address; stderr: ${stderr}`)), 15_000);
    child.stdout!.on("data", (d) => {
      out += String(d);
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=\S+/);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[0]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`serve exited (${code}) before printing its address; stderr: ${stderr}`));
    });
  });
  const origin = new URL(url).origin;
  const stop = () =>
    new Promise<void>((done) => {
      if (child.exitCode !== null || child.signalCode !== null) return done();
      child.once("exit", () => done());
      child.kill("SIGTERM");
      setTimeout(() => child.kill("SIGKILL"), 3000).unref();
    });
  return { served: { url, origin, profile }, stop };
}

type Fixtures = {
  /** Every test starts at the run's pinned instant (see clock.ts); set up before anything else. */
  testClock: void;
  /** A fresh profile directory and a server on it, stopped after the test. */
  served: Served;
  /** Same, but the profile path is a file, so the database cannot be opened. */
  brokenServed: Served;
};

export const test = base.extend<Fixtures>({
  testClock: [
    async ({}, use) => {
      startTestClock();
      await use();
    },
    { auto: true },
  ],
  context: async ({ context, testClock }, use) => {
    void testClock;
    await pinContextClock(context);
    await use(context);
  },
  served: async ({ testClock }, use) => {
    void testClock;
    const profile = mkdtempSync(join(tmpdir(), "heye-e2e-"));
    const { served, stop } = await startServe(profile);
    try {
      await use(served);
    } finally {
      await stop();
      rmSync(profile, { recursive: true, force: true });
    }
  },
  brokenServed: async ({ testClock }, use) => {
    void testClock;
    const dir = mkdtempSync(join(tmpdir(), "heye-e2e-"));
    const profile = join(dir, "profile");
    writeFileSync(profile, "not a directory");
    const { served, stop } = await startServe(profile);
    try {
      await use(served);
    } finally {
      await stop();
      rmSync(dir, { recursive: true, force: true });
    }
  },
});

export { expect } from "@playwright/test";

// The in-page message (toast) that says `text`.
export function toast(page: Page, text: string | RegExp) {
  return page.getByRole("status").filter({ hasText: text });
}
