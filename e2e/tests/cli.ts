import { execFileSync } from "node:child_process";
import { clockEnv } from "./clock";
import { cliPath } from "./fixtures";

/** Runs one core command on a profile (beside a running server) and answers its JSON result. */
export function callCore<T = unknown>(profile: string, name: string, args: Record<string, unknown> = {}): T {
  const out = execFileSync(cliPath, ["--profile", profile, "call", name, JSON.stringify(args)], { encoding: "utf8", env: clockEnv() });
  return JSON.parse(out) as T;
}

/** Whether the core under test registers a command (features arrive from several branches). */
export function coreHas(profile: string, name: string, args: Record<string, unknown> = {}): boolean {
  try {
    callCore(profile, name, args);
    return true;
  } catch (e) {
    return !String((e as { stderr?: unknown }).stderr ?? "").includes("unknown-command");
  }
}

/** Local "YYYY-MM-DD" of a date. */
export function keyOf(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}
