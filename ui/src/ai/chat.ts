// The AI panel's state: key status, the running conversation on screen, the day's insight and the answer
// that is streaming. It lives outside the page so an answer keeps streaming (and is stored when it ends)
// while the user looks at another tab, and shows on in its bubble when they come back.
import { BridgeError, type InvokeOptions } from "../api";
import { createStore } from "../app/createStore";
import * as ai from "../api";
import type { Insight, Trace } from "../api";

export type KeyStatus = "loading" | "absent" | "present";

export interface ChatMessage {
  /** Stable for the life of the bubble: the stored id, or one made for a message of this visit. */
  key: string;
  role: ai.ChatRole;
  content: string;
  traces?: Trace[];
  error?: boolean;
  /** The records this answer cites; a 《name》 without one stays plain text. */
  citations?: ai.Citation[];
  /** A question whose answer never came (the page went away while it ran): it can be asked again. */
  unanswered?: boolean;
  /** The question is stored (asking it again must not store it twice). */
  stored?: boolean;
}

export interface ChatState {
  keyStatus: KeyStatus;
  messages: ChatMessage[];
  /** False until the first list of stored messages has arrived. */
  loaded: boolean;
  busy: boolean;
  insight: Insight | null;
}

export const STOPPED_TEXT = "已停止生成。";
export const UNANSWERED_TEXT = "这个问题没有得到回答。";
export const GENERIC_FAILURE = "出了点问题，稍后再试。";
export const SUGGESTIONS = ["上个月我写了几天？", "这周我做了什么？", "最近关于工作我都记了什么？"];

const initial: ChatState = { keyStatus: "loading", messages: [], loaded: false, busy: false, insight: null };
export const chatStore = createStore<ChatState>({ ...initial });

/** The user-facing text of a failed answer. */
export function friendlyError(e: unknown): string {
  return e instanceof BridgeError && e.friendly ? e.friendly : GENERIC_FAILURE;
}

let conversationId: string | null = null;
let loadToken = 0;
let keyLoaded = false;

interface Run {
  key: string;
  requestId: string;
  stopped: boolean;
  /** The core has confirmed the stop (a stop sent before the core knew the request must be sent again). */
  cancelled: boolean;
  /** A stop is on its way to the core. */
  cancelling: boolean;
  settled: boolean;
}
let running: Run | null = null;

function newKey(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `local-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  }
}

function patchMessage(key: string, patch: Partial<ChatMessage> | ((m: ChatMessage) => Partial<ChatMessage>)) {
  chatStore.set((s) => ({
    messages: s.messages.map((m) => (m.key === key ? { ...m, ...(typeof patch === "function" ? patch(m) : patch) } : m)),
  }));
}

/**
 * Loads what the panel shows: key status, the current conversation's latest messages and the day's insight.
 * A later load wins over an earlier one still under way. While an answer streams, the messages on screen
 * (with that bubble) stay as they are.
 */
export async function loadPanel(): Promise<void> {
  const token = ++loadToken;
  const current = () => token === loadToken;
  if (!keyLoaded) chatStore.set({ keyStatus: "loading" });

  const key = ai
    .hasApiKey()
    .then((has) => {
      keyLoaded = true;
      if (current()) chatStore.set({ keyStatus: has ? "present" : "absent" });
    })
    .catch((e) => {
      console.error("[app] AI 设置读取失败", e);
      if (current()) chatStore.set({ keyStatus: "absent" });
    });

  const messages = (async () => {
    try {
      const id = await ai.currentConversation();
      if (!current()) return;
      conversationId = id;
      if (running) return;
      const stored = await ai.listMessages(id);
      if (!current() || running) return;
      chatStore.set({ loaded: true, messages: fromStored(stored) });
    } catch (e) {
      console.error("[app] 对话读取失败", e);
      if (current()) chatStore.set({ loaded: true });
    }
  })();

  const insight = (async () => {
    try {
      const found = (await ai.todayInsight()) ?? (await ai.latestTodayInsight());
      if (current()) chatStore.set({ insight: found ?? null });
    } catch (e) {
      console.error("[app] 洞察读取失败", e);
      if (current()) chatStore.set({ insight: null });
    }
  })();

  await Promise.all([key, messages, insight]);
}

/** Stored messages as bubbles; a question not followed by its answer is marked unanswered. */
function fromStored(stored: ai.StoredMessage[]): ChatMessage[] {
  return stored.map((m, i) => ({
    key: m.id,
    role: m.role,
    content: m.content,
    stored: true,
    ...(m.citations?.length ? { citations: m.citations } : {}),
    ...(m.role === "user" && stored[i + 1]?.role !== "assistant" ? { unanswered: true } : {}),
  }));
}

export async function dismissInsight(id: string): Promise<void> {
  chatStore.set((s) => (s.insight?.id === id ? { insight: null } : {}));
  try {
    await ai.dismissInsight(id);
  } catch (e) {
    console.error("[app] 洞察关闭失败", e);
  }
}

/** Sends a question; answers false when nothing was sent (blank text, an answer already running). */
export function send(text: string): boolean {
  const question = text.trim();
  const state = chatStore.get();
  if (!question || state.busy || running) return false;
  start(state.messages, { key: newKey(), role: "user", content: question });
  return true;
}

/**
 * Asks again the question of a failed answer (its key) or an unanswered question (its key): the failed
 * bubble goes, the question keeps its place and is stored once. Answers false when there is nothing to ask.
 */
export function retry(key: string): boolean {
  const state = chatStore.get();
  if (state.busy || running) return false;
  const at = state.messages.findIndex((m) => m.key === key);
  if (at < 0) return false;
  const questionAt = state.messages[at].role === "user" ? at : at - 1;
  const question = state.messages[questionAt];
  if (!question || question.role !== "user") return false;
  const rest = state.messages.filter((m, i) => i > questionAt && m.key !== key);
  start([...state.messages.slice(0, questionAt), ...rest], { ...question, unanswered: false });
  return true;
}

function start(before: ChatMessage[], question: ChatMessage) {
  const history = before.map((m) => ({ role: m.role, content: m.content }));
  const answerKey = newKey();
  const run: Run = { key: answerKey, requestId: newKey(), stopped: false, cancelled: false, cancelling: false, settled: false };
  running = run;
  chatStore.set({
    busy: true,
    messages: [...before, question, { key: answerKey, role: "assistant", content: "", traces: [] }],
  });
  void answer(run, question, history);
}

/** Stops the running answer: its bubble turns into the stopped state at once, and the core is told. */
export function stop(): void {
  const run = running;
  if (!run) return;
  run.stopped = true;
  finish(run, { content: STOPPED_TEXT, error: true });
  sendCancel(run);
}

function sendCancel(run: Run, options?: InvokeOptions) {
  if (run.cancelled || run.settled || (run.cancelling && !options?.keepalive)) return;
  run.cancelling = true;
  ai.cancelRequest(run.requestId, options)
    .then(
      (stopped) => {
        if (stopped) run.cancelled = true;
      },
      (e) => console.error("[app] 停止生成失败", e),
    )
    .finally(() => (run.cancelling = false));
}

function finish(run: Run, patch: Partial<ChatMessage>) {
  patchMessage(run.key, patch);
  if (running === run) {
    running = null;
    chatStore.set({ busy: false });
  }
}

async function answer(run: Run, asked: ChatMessage, history: { role: ai.ChatRole; content: string }[]) {
  const question = asked.content;
  try {
    conversationId ??= await ai.currentConversation();
    if (!asked.stored) {
      await ai.appendMessage(conversationId, "user", question);
      patchMessage(asked.key, { stored: true });
    }
  } catch (e) {
    console.error("[app] 问题保存失败", e);
    run.settled = true;
    if (!run.stopped) finish(run, { content: GENERIC_FAILURE, error: true });
    return;
  }
  if (run.stopped) {
    run.settled = true;
    return;
  }
  const conversation = conversationId;

  // Pieces are gathered and drawn once per frame: a long answer arrives in thousands of pieces.
  let pending = "";
  let frame = 0;
  const flush = () => {
    frame = 0;
    if (!pending || run.stopped || run.settled) return;
    const piece = pending;
    pending = "";
    patchMessage(run.key, (m) => ({ content: m.content + piece }));
  };
  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(flush);
  };

  try {
    const result = await ai.runAgent({
      history,
      userText: question,
      requestId: run.requestId,
      onDelta: (piece) => {
        if (run.stopped) return sendCancel(run);
        pending += piece;
        schedule();
      },
      onTool: (trace) => {
        if (run.stopped) return sendCancel(run);
        flush();
        patchMessage(run.key, (m) => ({ traces: [...(m.traces ?? []), trace] }));
      },
    });
    run.settled = true;
    if (frame) cancelAnimationFrame(frame);
    if (run.stopped) return;
    const citations = result.citations ?? [];
    finish(run, { content: result.content, traces: result.traces, citations });
    try {
      await ai.appendMessage(conversation, "assistant", result.content, citations);
    } catch (e) {
      console.error("[app] 回答保存失败", e);
    }
  } catch (e) {
    run.settled = true;
    if (frame) cancelAnimationFrame(frame);
    if (run.stopped) return;
    finish(run, { content: friendlyError(e), error: true });
  }
}

/** A page going away (reload, closed tab) stops its answer: nobody is left to see or store it. */
export function stopOnLeave(): () => void {
  const onHide = () => {
    const run = running;
    if (run && !run.settled) sendCancel(run, { keepalive: true });
  };
  window.addEventListener("pagehide", onHide);
  return () => window.removeEventListener("pagehide", onHide);
}

/** Forgets everything (tests only). */
export function resetChatForTests() {
  conversationId = null;
  keyLoaded = false;
  running = null;
  chatStore.set({ ...initial });
}
