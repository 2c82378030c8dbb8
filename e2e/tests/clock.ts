import { existsSync } from "node:fs";
import type { BrowserContext } from "@playwright/test";

// One "now" for everything a test touches. With HEYE_TEST_NOW set (a local wall time such as
// "2027-12-31T23:59:30", read in the zone TZ names), every test starts at that instant and time runs on
// from there, the same for the test's own code (its `Date`), the page (the same shift of its Date, run before its own scripts) and every core,
// sync-server and provider process the test starts (libfaketime, shifted by the same whole seconds). Without
// it the real clock is used and nothing is changed.

const RealDate = Date;
const pin = process.env.HEYE_TEST_NOW;
const FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

let offsetMs = 0;

/**
 * Replaces the global Date so that `new Date()` and `Date.now()` answer the real time plus a shift; dates
 * built from parts or instants are untouched. Self-contained: the page runs the same function.
 */
function shiftDate(shift: number | (() => number)): void {
  const Real = Date;
  const by = typeof shift === "number" ? () => shift : shift;
  class Shifted extends Real {
    constructor(...args: unknown[]) {
      if (args.length === 0) super(Real.now() + by());
      else super(...(args as [string | number]));
    }
    static now(): number {
      return Real.now() + by();
    }
  }
  globalThis.Date = Shifted as DateConstructor;
}

if (pin) {
  if (Number.isNaN(new RealDate(pin).getTime())) throw new Error(`HEYE_TEST_NOW is not a local date-time: ${pin}`);
  if (!existsSync(FAKETIME_LIB)) throw new Error(`HEYE_TEST_NOW needs libfaketime (${FAKETIME_LIB})`);
  shiftDate(() => offsetMs);
}

/** Sets the clock back to the pinned instant; called as each test starts. */
export function startTestClock(): void {
  if (!pin) return;
  // Whole seconds, so the processes' shift (libfaketime takes seconds) is exactly the test's.
  offsetMs = Math.round((new RealDate(pin).getTime() - RealDate.now()) / 1000) * 1000;
}

/** The environment for a process the test starts: the test's clock and zone. */
export function clockEnv(extra: NodeJS.ProcessEnv = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = { ...process.env, ...extra };
  if (!pin) return env;
  const seconds = offsetMs / 1000;
  env.LD_PRELOAD = [FAKETIME_LIB, process.env.LD_PRELOAD].filter(Boolean).join(":");
  env.FAKETIME = `${seconds >= 0 ? "+" : ""}${seconds}`;
  // Timeouts and frame timers keep real time; only the calendar moves.
  env.FAKETIME_DONT_FAKE_MONOTONIC = "1";
  env.NO_FAKE_STAT = "1";
  return env;
}

/** Gives a browser context the test's clock (before any page of it loads). */
export async function pinContextClock(context: BrowserContext): Promise<void> {
  if (!pin) return;
  // The page's Date is shifted the same way as this process's, by a script that runs before any of the
  // page's own. (Playwright's clock cannot be used here: it replays its install against this process's
  // Date.now(), which is already shifted.)
  await context.addInitScript(shiftDate, offsetMs);
  const probe = await context.newPage();
  await probe.goto("data:text/html,");
  const pageNow = await probe.evaluate(() => Date.now());
  await probe.close();
  if (Math.abs(pageNow - Date.now()) > 60_000)
    throw new Error(`the page's clock is not the test's: ${new RealDate(pageNow).toString()} vs ${new Date().toString()}`);
}
