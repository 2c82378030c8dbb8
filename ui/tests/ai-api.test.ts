import { afterEach, describe, expect, it } from "vitest";
import { useTransport, type Transport } from "../src/api";
import { runAgent, type Trace } from "../src/api";

/** A core whose runAgent streams events of its own request and of another one before it answers. */
function streamingCore() {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload));
  const transport: Transport = {
    name: "serve",
    async invoke(command, args) {
      expect(command).toBe("runAgent");
      const id = args.requestId;
      emit("ai.delta", { requestId: "other", text: "别人的" });
      emit("ai.delta", { requestId: id, text: "你写了" });
      emit("ai.tool", { requestId: id, trace: { name: "searchEntries", args: "{}", result: "[]" } });
      emit("ai.tool", { requestId: "other", trace: { name: "x", args: "", result: "" } });
      emit("ai.delta", { requestId: id, text: "《周报》" });
      return { content: "你写了《周报》", traces: [] };
    },
    on(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
  };
  useTransport(transport);
  return handlers;
}

afterEach(() => useTransport(null));

describe("runAgent", () => {
  it("passes on only its own request's pieces and traces, then stops listening", async () => {
    const handlers = streamingCore();
    const pieces: string[] = [];
    const traces: Trace[] = [];
    const answer = await runAgent({
      history: [],
      userText: "这周我做了什么？",
      requestId: "q1",
      onDelta: (t) => pieces.push(t),
      onTool: (t) => traces.push(t),
    });
    expect(pieces).toEqual(["你写了", "《周报》"]);
    expect(traces.map((t) => t.name)).toEqual(["searchEntries"]);
    expect(answer.content).toBe("你写了《周报》");
    expect([...handlers.values()].every((set) => set.size === 0)).toBe(true);
  });
});
