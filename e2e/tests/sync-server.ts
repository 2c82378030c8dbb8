import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "@playwright/test";
import { clockEnv } from "./clock";
import { startSharedSync } from "./shared-stores";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const serverPath = process.env.HEYE_SYNC_SERVER ?? join(repo, "build/server/heye-sync-server");

/**
 * The official-cloud server of this project on 127.0.0.1 with a free port and a fresh data folder; in the
 * project whose metadata says `syncStores: "shared"`, two servers on PostgreSQL and S3 behind one address.
 */
export async function startSyncServer(): Promise<{ url: string; stop: () => Promise<void> }> {
  if (test.info().project.metadata?.syncStores === "shared") return startSharedSync();
  const data = mkdtempSync(join(tmpdir(), "heye-e2e-cloud-"));
  return launchSyncServer(["--data", join(data, "data")], clockEnv(), () => rmSync(data, { recursive: true, force: true }));
}

/** heye-sync-server with `args` on 127.0.0.1 and a free port, once it prints its address; `cleanup` runs after it stopped. */
export async function launchSyncServer(args: string[], env: NodeJS.ProcessEnv, cleanup: () => void = () => {}): Promise<{ url: string; stop: () => Promise<void> }> {
  const child = spawn(serverPath, [...args, "--listen", "127.0.0.1:0"], { stdio: ["ignore", "pipe", "pipe"], env });
  let log = "";
  child.stderr!.on("data", (d) => (log += String(d)));
  const url = await new Promise<string>((resolveUrl, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`heye-sync-server printed no address: ${log}`)), 60_000);
    child.stdout!.on("data", (d) => {
      out += String(d);
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+/);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[0]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`heye-sync-server exited (${code}): ${log}`));
    });
  });
  const stop = () =>
    new Promise<void>((done) => {
      const clean = () => {
        cleanup();
        done();
      };
      if (child.exitCode !== null || child.signalCode !== null) return clean();
      child.once("exit", clean);
      child.kill("SIGKILL");
    });
  return { url, stop };
}
