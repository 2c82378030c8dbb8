import { cpSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { callCore, keyOf } from "../tests/cli";
import { startServe, test } from "../tests/fixtures";

// Figures of the diary editor under typing, printed for a person to read (not a test):
// - from the click on Today's diary card to the first typed character showing in the text, and to the
//   stored diary having arrived, on a copy of the profile in HEYE_FIGURES_PROFILE (e.g. one seeded with
//   `heye-cli seed --entries 100000`; a fresh profile without it);
// - the main thread's time per key while typing into a diary of 24 000 characters, and into an empty one.
//
//   HEYE_FIGURES_PROFILE=/tmp/big npx playwright test -c figures.config.ts

const ROUNDS = 10;

function profileCopy(): { dir: string; drop: () => void } {
  const dir = mkdtempSync(join(tmpdir(), "heye-figures-"));
  const from = process.env.HEYE_FIGURES_PROFILE;
  if (from) cpSync(from, dir, { recursive: true });
  return { dir, drop: () => rmSync(dir, { recursive: true, force: true }) };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs: number[]) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;

type Cdp = Awaited<ReturnType<ReturnType<Page["context"]>["newCDPSession"]>>;

/** The page's main thread so far: CPU time (robust on a busy machine) and wall time of its tasks, in ms. */
async function mainThread(cdp: Cdp) {
  const { metrics } = (await cdp.send("Performance.getMetrics")) as { metrics: { name: string; value: number }[] };
  const get = (name: string) => (metrics.find((m) => m.name === name)?.value ?? 0) * 1000;
  return { cpu: get("ThreadTime"), wall: get("TaskDuration") };
}

test("diary editor figures", async ({ page }) => {
  test.setTimeout(1_200_000);
  const { dir, drop } = profileCopy();
  const { served, stop } = await startServe(dir);
  try {
    const today = keyOf(new Date());
    // Measured inside the page from the click: when the text area has the focus (a key typed from then on is
    // kept), when the character typed by the driver as soon as it could shows in the text, and when the
    // stored diary has arrived.
    const ready: number[] = [];
    const first: number[] = [];
    const loaded: number[] = [];
    // HEYE_FIGURES_KEYS_ONLY=1 skips the first figures (a build that drops early typing never shows the character).
    for (let i = 0; i < (process.env.HEYE_FIGURES_KEYS_ONLY ? 0 : ROUNDS); i++) {
      await page.goto(served.url);
      const card = page.locator(".diary-card");
      await card.waitFor();
      await page.evaluate(() => {
        const fig: Record<string, number> = {};
        (window as unknown as { __fig: Record<string, number> }).__fig = fig;
        const text = (t: EventTarget | null) => t instanceof HTMLTextAreaElement && t.classList.contains("de-text");
        document.addEventListener("click", (e) => ((e.target as Element).closest(".diary-card") ? (fig.click = performance.now()) : 0), true);
        document.addEventListener("focusin", (e) => text(e.target) && (fig.ready ??= performance.now()), true);
        document.addEventListener("input", (e) => text(e.target) && (e.target as HTMLTextAreaElement).value.includes("字") && (fig.first ??= performance.now()), true);
        new MutationObserver(() => {
          if (document.querySelector('.de[data-loaded="true"]')) fig.loaded ??= performance.now();
        }).observe(document.body, { subtree: true, childList: true, attributes: true });
      });
      await card.click();
      await page.getByPlaceholder("今天过得怎么样？").waitFor();
      await page.keyboard.type("字");
      await page.waitForFunction(() => {
        const fig = (window as unknown as { __fig: Record<string, number> }).__fig;
        return fig.first != null && fig.loaded != null;
      });
      const fig = await page.evaluate(() => (window as unknown as { __fig: Record<string, number> }).__fig);
      ready.push(fig.ready - fig.click);
      first.push(fig.first - fig.click);
      loaded.push(fig.loaded - fig.click);
      await page.keyboard.press("Escape");
      await page.locator('[data-layer="diary-editor"]').waitFor({ state: "hidden" });
      callCore(dir, "saveDiary", { dayKey: today, patch: { content: "" } });
    }
    if (first.length) {
      console.log(`click on the diary card -> text area takes keys: ${fmt(ready)}`);
      console.log(`click on the diary card -> first character typed by the driver shows: ${fmt(first)}`);
      console.log(`click on the diary card -> stored diary loaded: ${fmt(loaded)}`);
    }

    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    for (const size of [0, 24_000]) {
      const para = "今天去了海边，风很大，浪一阵一阵地拍上来。".repeat(10) + "\n";
      const content = size ? para.repeat(Math.ceil(size / para.length)).slice(0, size) : "";
      callCore(dir, "saveDiary", { dayKey: today, patch: { content: content || " ", title: "长日记" } });
      await page.goto(served.url);
      await page.locator(".diary-card").click();
      const text = page.getByPlaceholder("今天过得怎么样？");
      await text.waitFor();
      await page.waitForFunction((n) => (document.querySelector<HTMLTextAreaElement>(".de-text")?.value.length ?? 0) >= n, Math.max(size, 1));
      await text.focus();
      await text.press("End");
      await text.evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(el.value.length, el.value.length));
      const keys = 60;
      const before = await mainThread(cdp);
      for (let k = 0; k < keys; k++) await page.keyboard.type("a");
      const after = await mainThread(cdp);
      console.log(
        `typing into a diary of ${size} characters: main thread CPU ${((after.cpu - before.cpu) / keys).toFixed(1)} ms per key,` +
          ` task time ${((after.wall - before.wall) / keys).toFixed(1)} ms per key`,
      );
      await page.keyboard.press("Escape");
      await page.locator('[data-layer="diary-editor"]').waitFor({ state: "hidden" });
    }
  } finally {
    await stop();
    drop();
  }
});
