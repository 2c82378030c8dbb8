import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const DAV_USER = "heye";
export const DAV_PASS = "dav-Pass 1";

/** A real WebDAV server: `rclone serve webdav` on 127.0.0.1 with a free port, user and password, on a fresh folder. */
export async function startWebDav(): Promise<{ url: string; dir: string; stop: () => Promise<void> }> {
  const root = mkdtempSync(join(tmpdir(), "heye-e2e-dav-"));
  const dir = join(root, "files");
  const child = spawn(
    "rclone",
    ["serve", "webdav", dir, "--addr", "127.0.0.1:0", "--baseurl", "/dav", "--user", DAV_USER, "--pass", DAV_PASS, "--config", join(root, "rclone.conf")],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  let log = "";
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`rclone printed no address: ${log}`)), 60_000);
    child.stderr!.on("data", (d) => {
      log += String(d);
      const m = log.match(/started on (http:\/\/127\.0\.0\.1:\d+\/dav)\/?/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`rclone exited (${code}): ${log} (is rclone installed? run scripts/setup)`));
    });
  });
  const stop = () =>
    new Promise<void>((done) => {
      if (child.exitCode !== null || child.signalCode !== null) {
        rmSync(root, { recursive: true, force: true });
        return done();
      }
      child.once("exit", () => {
        rmSync(root, { recursive: true, force: true });
        done();
      });
      child.kill("SIGKILL");
    });
  return { url, dir, stop };
}
