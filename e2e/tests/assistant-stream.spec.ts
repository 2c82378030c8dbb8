import { existsSync } from "node:fs";
import { callCore, keyOf } from "./cli";
import { fakeProviderPath, startFakeProvider, useFakeProvider, type FakeProvider } from "./fake-provider";
import { expect, test } from "./fixtures";

// The assistant's answer as a browser page receives it from `heye-cli serve`: ai.tool and ai.delta events on
// the page's event stream while runAgent runs, and cancelRequest stopping an answer mid-stream.

interface Streamed {
  answer: { ok: boolean; result?: { content: string; traces: { name: string }[] }; error?: { kind: string; friendly: string } };
  events: { name: string; requestId: string; text?: string; trace?: { name: string } }[];
}

test.describe("assistant stream", () => {
  test.skip(!existsSync(fakeProviderPath), "the fake provider is built with the C++ tests");
  // Two more processes than other tests (the provider, and heye-cli for the settings) on a busy machine.
  test.describe.configure({ timeout: 60_000 });

  let provider: FakeProvider;
  test.beforeEach(async () => {
    provider = await startFakeProvider();
  });
  test.afterEach(async () => {
    await provider.stop();
  });

  // In the page: listen on the event stream, then ask; optionally stop once text arrives.
  async function ask(page: import("@playwright/test").Page, token: string, stopAfterFirstPiece: boolean) {
    return page.evaluate(
      async ({ token, stopAfterFirstPiece }) => {
        const events: Streamed["events"] = [];
        const handlers = new Map<string, (data: string) => void>();
        // As the page's transport does: the event stream is a fetch that sends the token in its header.
        const reading = new AbortController();
        const response = await fetch("/bridge/events", { headers: { "X-Heye-Token": token }, signal: reading.signal });
        const reader = response.body!.getReader();
        const opened = (async () => {
          const decoder = new TextDecoder();
          let buffered = "";
          for (;;) {
            const { value, done } = await reader.read().catch(() => ({ value: undefined, done: true }));
            if (done) return;
            buffered += decoder.decode(value, { stream: true });
            for (let end = buffered.indexOf("\n\n"); end >= 0; end = buffered.indexOf("\n\n")) {
              const frame = buffered.slice(0, end);
              buffered = buffered.slice(end + 2);
              const name = /^event: (.*)$/m.exec(frame)?.[1];
              const data = /^data: (.*)$/m.exec(frame)?.[1];
              if (name && data !== undefined) handlers.get(name)?.(data);
            }
          }
        })();
        const stream = {
          addEventListener: (name: string, fn: (e: { data: string }) => void) => handlers.set(name, (data) => fn({ data })),
          close: () => reading.abort(),
        };
        const call = (name: string, args: unknown) =>
          fetch(`/bridge/${name}`, {
            method: "POST",
            headers: { "Content-Type": "application/json", "X-Heye-Token": token },
            body: JSON.stringify(args),
          }).then((r) => r.json());
        let stopped = false;
        for (const name of ["ai.delta", "ai.tool"])
          stream.addEventListener(name, (e) => {
            events.push({ name, ...JSON.parse(e.data) });
            if (stopAfterFirstPiece && name === "ai.delta" && !stopped) {
              stopped = true;
              void call("cancelRequest", { requestId: "q1" });
            }
          });
        const answer = await call("runAgent", { userText: "三月写了几篇？", history: [], requestId: "q1" });
        // The answer and the events travel apart: the last pieces may still be on the event stream when the
        // answer arrives. Keep listening until they have all come (bounded, in case they never do).
        if (answer.ok) {
          const streamed = () => events.filter((e) => e.name === "ai.delta").map((e) => e.text).join("");
          for (let i = 0; i < 200 && streamed() !== answer.result.content; i++)
            await new Promise((wait) => setTimeout(wait, 50));
        }
        stream.close();
        await opened;
        return { answer, events } as Streamed;
      },
      { token, stopAfterFirstPiece },
    );
  }

  test("an answer that used a tool streams into the page", async ({ page, served }) => {
    const token = new URL(served.url).searchParams.get("token")!;
    useFakeProvider(served.profile, provider);
    callCore(served.profile, "createEntry", { kind: "diary", content: "写了", occurred_at: Date.now() });
    const today = keyOf(new Date());
    await provider.script([
      { toolCalls: [{ name: "summarize_period", arguments: { from: today, to: today }, pieces: 3 }] },
      { text: ["今天", "你写了 1 篇日记。"] },
    ]);
    await page.goto(served.url);

    const { answer, events } = await ask(page, token, false);
    expect(answer.ok).toBe(true);
    expect(answer.result!.content).toBe("今天你写了 1 篇日记。");
    expect(events.map((e) => e.name)).toEqual(["ai.tool", "ai.delta", "ai.delta"]);
    expect(events.every((e) => e.requestId === "q1")).toBe(true);
    expect(events[0].trace!.name).toBe("summarize_period");
    expect(events.slice(1).map((e) => e.text)).toEqual(["今天", "你写了 1 篇日记。"]);

    const requests = await provider.requests();
    expect(requests).toHaveLength(2);
    expect(requests[0].authorization).toBe("Bearer sk-e2e");
    expect(requests[1].body.messages.at(-1)!.role).toBe("tool");
  });

  test("stop ends an answer while it streams", async ({ page, served }) => {
    const token = new URL(served.url).searchParams.get("token")!;
    useFakeProvider(served.profile, provider);
    await provider.script([{ text: Array(2000).fill("字"), delayMs: 20 }]);
    await page.goto(served.url);

    const { answer, events } = await ask(page, token, true);
    expect(answer.ok).toBe(false);
    expect(answer.error).toMatchObject({ kind: "aborted", friendly: "已停止生成。" });
    expect(events.length).toBeGreaterThan(0);
    expect(events.length).toBeLessThan(2000);
  });
});
