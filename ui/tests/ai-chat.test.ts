import { afterEach, describe, expect, it } from "vitest";
import { BridgeError, useTransport, type Transport } from "../src/api";
import { chatStore, GENERIC_FAILURE, loadPanel, resetChatForTests, retry, send, stop, STOPPED_TEXT } from "../src/ai/chat";
import { answerLines, splitCitations } from "../src/ai/citations";

describe("splitCitations", () => {
  const forty = "字".repeat(40);
  const cases: [string, string, ReturnType<typeof splitCitations>][] = [
    ["a cited title becomes a chip", "看《周报》吧", [{ text: "看" }, { text: "周报", cite: true }, { text: "吧" }]],
    ["two chips, nothing between", "《甲》《乙》", [{ text: "甲", cite: true }, { text: "乙", cite: true }]],
    ["40 characters still cite", `《${forty}》`, [{ text: forty, cite: true }]],
    ["41 characters stay plain", `《${forty}字》。`, [{ text: `《${forty}字》。` }]],
    ["empty marks stay plain", "《》", [{ text: "《》" }]],
    ["an unclosed mark stays plain", "见《周报", [{ text: "见《周报" }]],
    ["markup is only text", "《<img src=x onerror=alert(1)>》", [{ text: "<img src=x onerror=alert(1)>", cite: true }]],
    ["no marks", "这部分你没有记录", [{ text: "这部分你没有记录" }]],
  ];
  it.each(cases)("%s", (_name, answer, parts) => {
    expect(splitCitations(answer)).toEqual(parts);
  });
});

describe("answerLines", () => {
  it.each([
    ["one line", "只有一行", ["只有一行"]],
    ["blank lines kept", "上\n\n下\n", ["上", "", "下", ""]],
    ["a break inside a citation stays in its line", "见《上\n下》了\n完", ["见《上\n下》了", "完"]],
  ])("%s", (_name, answer, lines) => {
    expect(answerLines(answer)).toEqual(lines);
  });
});

/** A scripted core: every command answers from `handlers`; runAgent waits until `release` is called. */
function fakeCore(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const transport: Transport = {
    name: "serve",
    async invoke(command, args) {
      calls.push({ command, args });
      const h = handlers[command];
      if (!h) throw new BridgeError(command, { message: `no ${command}` });
      return h(args);
    },
    on(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  useTransport(transport);
  return calls;
}

const listeners = new Map<string, Set<(payload: unknown) => void>>();
const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload));

const settle = () => new Promise((r) => setTimeout(r, 0));
const until = async (cond: () => boolean) => {
  while (!cond()) await settle();
};

afterEach(() => {
  listeners.clear();
  useTransport(null);
  resetChatForTests();
});

describe("asking the assistant", () => {
  it("stores the question, sends earlier messages as history and ignores a second question while busy", async () => {
    let answer!: (v: unknown) => void;
    const calls = fakeCore({
      currentConversation: () => "c1",
      appendMessage: (a) => ({ id: String(a.content), role: a.role, content: a.content, created_at: 1 }),
      runAgent: () => new Promise((r) => (answer = r)),
    });
    chatStore.set({ messages: [{ key: "m1", role: "assistant", content: "出错了", error: true }] });
    expect(send("  这周我做了什么？ ")).toBe(true);
    expect(send("第二个问题")).toBe(false);
    await until(() => calls.some((c) => c.command === "runAgent"));
    answer({ content: "你写了《周报》", traces: [] });
    await until(() => !chatStore.get().busy);
    await until(() => calls.filter((c) => c.command === "appendMessage").length === 2);

    const run = calls.find((c) => c.command === "runAgent")!.args;
    expect(run.userText).toBe("这周我做了什么？");
    expect(run.history).toEqual([{ role: "assistant", content: "出错了" }]);
    expect(calls.filter((c) => c.command === "appendMessage").map((c) => [c.args.role, c.args.content])).toEqual([
      ["user", "这周我做了什么？"],
      ["assistant", "你写了《周报》"],
    ]);
    expect(chatStore.get().messages.map((m) => m.content)).toEqual(["出错了", "这周我做了什么？", "你写了《周报》"]);
  });

  it("does not ask the model when the question cannot be stored", async () => {
    const calls = fakeCore({
      currentConversation: () => "c1",
      appendMessage: () => {
        throw new Error("database is locked");
      },
    });
    send("上个月我写了几天？");
    await until(() => !chatStore.get().busy);
    expect(calls.some((c) => c.command === "runAgent")).toBe(false);
    expect(chatStore.get().messages.at(-1)).toMatchObject({ content: GENERIC_FAILURE, error: true });
  });

  it("stops at once and stores no answer, even when the answer finishes anyway", async () => {
    let answer!: (v: unknown) => void;
    const calls = fakeCore({
      currentConversation: () => "c1",
      appendMessage: (a) => ({ id: "x", role: a.role, content: a.content, created_at: 1 }),
      runAgent: () => new Promise((r) => (answer = r)),
      cancelRequest: () => false,
    });
    send("这周我做了什么？");
    await until(() => calls.some((c) => c.command === "runAgent"));
    stop();
    expect(chatStore.get().busy).toBe(false);
    expect(chatStore.get().messages.at(-1)).toMatchObject({ content: STOPPED_TEXT, error: true });
    await until(() => calls.some((c) => c.command === "cancelRequest"));
    // The core answers an answer that finished anyway: the stopped bubble stays, nothing more is stored.
    answer({ content: "晚到的回答", traces: [] });
    await settle();
    await settle();
    expect(chatStore.get().messages.at(-1)!.content).toBe(STOPPED_TEXT);
    expect(calls.filter((c) => c.command === "appendMessage")).toHaveLength(1);
  });

  it("shows the friendly text of a failed answer", async () => {
    fakeCore({
      currentConversation: () => "c1",
      appendMessage: (a) => ({ id: "x", role: a.role, content: a.content, created_at: 1 }),
      runAgent: () => {
        throw new BridgeError("runAgent", { message: "401", kind: "auth", friendly: "Key 无效或已被撤销，请到「我的 → AI 设置」重新填写。" });
      },
    });
    send("这周我做了什么？");
    await until(() => !chatStore.get().busy);
    expect(chatStore.get().messages.at(-1)).toMatchObject({
      content: "Key 无效或已被撤销，请到「我的 → AI 设置」重新填写。",
      error: true,
    });
  });

  it("sends the stop again once the core shows it is running a request it did not know when stop was pressed", async () => {
    const answers: boolean[] = [];
    const calls = fakeCore({
      currentConversation: () => "c1",
      appendMessage: (a) => ({ id: "x", role: a.role, content: a.content, created_at: 1 }),
      runAgent: () => new Promise(() => {}),
      cancelRequest: () => {
        answers.push(answers.length > 0);
        return answers.at(-1);
      },
    });
    send("这周我做了什么？");
    await until(() => calls.some((c) => c.command === "runAgent"));
    const requestId = calls.find((c) => c.command === "runAgent")!.args.requestId;
    stop();
    await until(() => answers.length === 1);
    await settle();
    emit("ai.delta", { requestId, text: "还在写" });
    await until(() => answers.length === 2);
    // Confirmed: later pieces send nothing more, and none of them reaches the stopped bubble.
    emit("ai.delta", { requestId, text: "又一段" });
    await settle();
    expect(answers).toEqual([false, true]);
    expect(chatStore.get().messages.at(-1)!.content).toBe(STOPPED_TEXT);
  });

  it("asks a failed question again with 重试, storing the question once and the answer with its citations", async () => {
    let fail = true;
    const calls = fakeCore({
      currentConversation: () => "c1",
      appendMessage: (a) => ({ id: String(a.content), role: a.role, content: a.content, created_at: 1 }),
      runAgent: () => {
        if (fail) throw new BridgeError("runAgent", { message: "timeout", kind: "timeout", friendly: "等太久了" });
        return { content: "见《晨跑》", traces: [], citations: [{ text: "晨跑", id: "e1" }] };
      },
    });
    send("我跑步了吗？");
    await until(() => !chatStore.get().busy);
    const failed = chatStore.get().messages.at(-1)!;
    expect(failed).toMatchObject({ content: "等太久了", error: true });
    fail = false;
    expect(retry(failed.key)).toBe(true);
    await until(() => !chatStore.get().busy);
    await until(() => calls.filter((c) => c.command === "appendMessage").length === 2);
    expect(chatStore.get().messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "我跑步了吗？"],
      ["assistant", "见《晨跑》"],
    ]);
    expect(calls.filter((c) => c.command === "appendMessage").map((c) => [c.args.role, c.args.citations])).toEqual([
      ["user", undefined],
      ["assistant", [{ text: "晨跑", id: "e1" }]],
    ]);
  });

  it("shows a question left without its answer after a reload as unanswered, and 重试 answers it", async () => {
    const calls = fakeCore({
      hasApiKey: () => true,
      currentConversation: () => "c1",
      todayInsight: () => null,
      latestTodayInsight: () => null,
      listMessages: () => [
        { id: "q1", role: "user", content: "第一问", created_at: 1 },
        { id: "a1", role: "assistant", content: "《周报》里有", created_at: 2, citations: [{ text: "周报", id: "r1" }] },
        { id: "q2", role: "user", content: "第二问", created_at: 3 },
      ],
      appendMessage: (a) => ({ id: "x", role: a.role, content: a.content, created_at: 4 }),
      runAgent: () => ({ content: "答二", traces: [] }),
    });
    await loadPanel();
    const shown = chatStore.get().messages;
    expect(shown.map((m) => !!m.unanswered)).toEqual([false, false, true]);
    expect(shown[1].citations).toEqual([{ text: "周报", id: "r1" }]);
    expect(retry("q2")).toBe(true);
    await until(() => !chatStore.get().busy);
    expect(calls.find((c) => c.command === "runAgent")!.args.userText).toBe("第二问");
    await until(() => calls.some((c) => c.command === "appendMessage"));
    // The question was stored before the reload: only the answer is stored now.
    expect(calls.filter((c) => c.command === "appendMessage").map((c) => c.args.role)).toEqual(["assistant"]);
    expect(chatStore.get().messages.map((m) => [m.content, !!m.unanswered])).toEqual([
      ["第一问", false],
      ["《周报》里有", false],
      ["第二问", false],
      ["答二", false],
    ]);
  });
});
