import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { startFakeProvider, useFakeProvider } from "../tests/fake-provider";
import { startServe, test } from "../tests/fixtures";

// Figures of the AI panel, printed for a person to read (not a test):
// - from the page receiving an answer's first ai.delta event to that text painted in its bubble;
// - from pressing stop to the bubble painted in the stopped state, and to the core's answer to runAgent;
// - a 50 000-character answer streamed in 2 000 pieces: the longest main-thread task and the longest gap
//   between frames while it streams, and the time to the whole answer painted.
//
//   npx playwright test -c figures.config.ts tools/ai-figures.ts
const ROUNDS = 9;

// Installed before the app: stamps the first ai.delta of each answer, the moment its text is painted, the
// press of the stop button, the stopped bubble's paint and the end of the runAgent call; watches frames and
// long tasks.
function instrument() {
  const w = window as unknown as Record<string, unknown> & { __m: Record<string, number | number[] | null> };
  w.__m = { firstDelta: null, shown: null, stopPress: null, stopShown: null, agentDone: null, longest: 0, gap: 0 };
  const m = w.__m;
  // The event stream is a fetch whose body the transport reads: the first ai.delta frame is stamped as it
  // passes through.
  const nativeFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const r = await nativeFetch(input, init);
    if (String(input).includes("/bridge/runAgent")) m.agentDone = performance.now();
    if (!String(input).includes("/bridge/events") || !r.body) return r;
    const decoder = new TextDecoder();
    const watched = r.body.pipeThrough(
      new TransformStream<Uint8Array, Uint8Array>({
        transform(chunk, controller) {
          if (m.firstDelta == null && decoder.decode(chunk, { stream: true }).includes("event: ai.delta"))
            m.firstDelta = performance.now();
          controller.enqueue(chunk);
        },
      }),
    );
    return new Response(watched, { status: r.status, headers: r.headers });
  };
  document.addEventListener(
    "pointerdown",
    (e) => {
      if ((e.target as Element).closest?.('[aria-label="停止生成"]')) m.stopPress = performance.now();
    },
    true,
  );
  const painted = (key: "shown" | "stopShown") => {
    requestAnimationFrame(() => setTimeout(() => (m[key] ??= performance.now()), 0));
  };
  new MutationObserver(() => {
    const last = [...document.querySelectorAll(".ai-bubble-assistant")].at(-1);
    if (!last) return;
    const text = last.textContent ?? "";
    if (m.shown == null && m.firstDelta != null && text !== "" && !text.startsWith("正在翻你的记录")) painted("shown");
    if (m.stopPress != null && m.stopShown == null && text === "已停止生成。") painted("stopShown");
  }).observe(document, { subtree: true, childList: true, characterData: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) m.longest = Math.max(m.longest as number, e.duration);
  }).observe({ type: "longtask", buffered: false });
  let previous = 0;
  const tick = (t: number) => {
    if (previous) m.gap = Math.max(m.gap as number, t - previous);
    previous = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

const reset = (page: Page) =>
  page.evaluate(() => {
    const m = (window as unknown as { __m: Record<string, number | null> }).__m;
    Object.assign(m, { firstDelta: null, shown: null, stopPress: null, stopShown: null, agentDone: null, longest: 0, gap: 0 });
  });
const read = (page: Page) => page.evaluate(() => ({ ...(window as unknown as { __m: Record<string, number> }).__m }));

function summary(name: string, values: number[]) {
  const s = [...values].sort((a, b) => a - b);
  const ms = (v: number) => `${v.toFixed(1)} ms`;
  console.log(`${name}: median ${ms(s[Math.floor(s.length / 2)])}, min ${ms(s[0])}, max ${ms(s[s.length - 1])} (${s.length} rounds)`);
}

test("ai figures", async ({ page }) => {
  const provider = await startFakeProvider();
  const { served, stop } = await startServe(mkdtempSync(join(tmpdir(), "heye-figures-")));
  useFakeProvider(served.profile, provider);
  const field = page.getByRole("textbox", { name: "问题" });
  try {
    await page.addInitScript(instrument);
    await page.goto(served.url);
    await page.locator(".brief-text").waitFor();
    await page.keyboard.press("3");
    await field.waitFor();

    const toText: number[] = [];
    const toStopped: number[] = [];
    const toCore: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      await reset(page);
      await provider.script([{ text: ["第一段回答", "……"], end: "stall" }]);
      await field.fill(`问题 ${i}`);
      await field.press("Enter");
      await page.waitForFunction(() => (window as unknown as { __m: { shown: number | null } }).__m.shown != null);
      await page.getByRole("button", { name: "停止生成" }).click();
      await page.waitForFunction(() => {
        const m = (window as unknown as { __m: { stopShown: number | null; agentDone: number | null } }).__m;
        return m.stopShown != null && m.agentDone != null;
      });
      const m = await read(page);
      toText.push(m.shown - m.firstDelta);
      toStopped.push(m.stopShown - m.stopPress);
      toCore.push(m.agentDone - m.stopPress);
    }
    summary("first ai.delta -> text painted", toText);
    summary("stop pressed -> stopped bubble painted", toStopped);
    summary("stop pressed -> core ends runAgent", toCore);

    await reset(page);
    const pieces = Array.from({ length: 2000 }, (_, i) => (i % 40 === 39 ? `《记录${i}》\n` : "今天记下了一些事情，写得很长很长。").padEnd(25, "。").slice(0, 25));
    await provider.script([{ text: pieces }]);
    const started = Date.now();
    await field.fill("长回答");
    await field.press("Enter");
    await page.getByRole("button", { name: "发送" }).waitFor({ timeout: 300_000 });
    await page.waitForFunction(() => ([...document.querySelectorAll(".ai-bubble-assistant")].at(-1)?.textContent ?? "").length >= 49_000);
    const m = await read(page);
    const length = await page.evaluate(() => ([...document.querySelectorAll(".ai-bubble-assistant")].at(-1)?.textContent ?? "").length);
    console.log(`50 000-character answer: ${length} characters painted, ${Date.now() - started} ms from Enter to the whole answer`);
    console.log(`  longest main-thread task while streaming: ${(m.longest as number).toFixed(1)} ms; longest frame gap: ${(m.gap as number).toFixed(1)} ms`);
  } finally {
    await stop();
    await provider.stop();
  }
});
