// The AI assistant's commands, typed for the AI panel and its settings sheet.
import { call, onEvent, type InvokeOptions } from "./bridge";

export type ChatRole = "user" | "assistant";

/** A record an answer cites: the 《text》 of the answer and the id of the record its tools returned. */
export interface Citation {
  text: string;
  id: string;
}

export interface StoredMessage {
  id: string;
  role: ChatRole;
  content: string;
  created_at: number;
  citations?: Citation[];
}

export interface Trace {
  name: string;
  args: string;
  result: string;
}

export interface InsightEvidence {
  text: string;
  entryId?: string;
}

export interface Insight {
  id: string;
  kind: "celebration" | "pattern" | "reminder";
  content: string;
  evidence: InsightEvidence[];
  period: string;
  created_at: number;
}

export interface AiSettings {
  baseUrl: string;
  model: string;
  reasonerModel: string;
  scope: { mode: string };
  hasKey: boolean;
  /** Every address outside this machine is refused. */
  localOnly?: boolean;
  /** The provider address used when none is set. */
  defaultBaseUrl?: string;
}

export interface AiSettingsUpdate {
  apiKey?: string | null;
  baseUrl?: string | null;
  model?: string | null;
  reasonerModel?: string | null;
  scope?: { mode: string };
  localOnly?: boolean;
}

export const currentConversation = () => call<string>("currentConversation");
export const appendMessage = (conversationId: string, role: ChatRole, content: string, citations?: Citation[]) =>
  call<StoredMessage>("appendMessage", citations?.length ? { conversationId, role, content, citations } : { conversationId, role, content });
export const listMessages = (conversationId: string, limit?: number) =>
  call<StoredMessage[]>("listMessages", limit === undefined ? { conversationId } : { conversationId, limit });
export const clearMessages = (conversationId: string) => call<null>("clearMessages", { conversationId });

export const todayInsight = () => call<Insight | null>("todayInsight");
export const latestTodayInsight = () => call<Insight | null>("latestTodayInsight");
export const dismissInsight = (id: string) => call<null>("dismissInsight", { id });

export const hasApiKey = () => call<boolean>("hasApiKey");
export const loadAiSettings = () => call<AiSettings>("loadAiSettings");
export const saveAiSettings = (update: AiSettingsUpdate) => call<AiSettings>("saveAiSettings", { ...update });
export const isKnownModel = (id: string) => call<boolean>("isKnownModel", { id });
export const listAiModels = () => call<{ id: string; label: string; description: string }[]>("listAiModels");
export const listReadScopes = () =>
  call<{ mode: string; label: string; description: string }[]>("listReadScopes");
/** Tries the given values over the stored ones (a blank key keeps the stored key). */
export const testConnection = (shown?: { baseUrl?: string | null; model?: string | null; apiKey?: string; localOnly?: boolean }) =>
  call<{ ok: boolean; message: string }>("testConnection", { ...(shown ?? {}) });
export const cancelRequest = (requestId: string, options?: InvokeOptions) =>
  call<boolean>("cancelRequest", { requestId }, options);

export interface AgentRun {
  history: { role: ChatRole; content: string }[];
  userText: string;
  requestId: string;
  onDelta?: (text: string) => void;
  onTool?: (trace: Trace) => void;
}

/** Runs the assistant, passing on only the streamed pieces and traces of this request. */
/** Keeps the page listening for the assistant's events, so the first pieces of an answer are not missed. */
export function listenForAnswers(): () => void {
  const offDelta = onEvent("ai.delta", () => {});
  const offTool = onEvent("ai.tool", () => {});
  return () => {
    offDelta();
    offTool();
  };
}

export async function runAgent(run: AgentRun): Promise<{ content: string; traces: Trace[]; citations?: Citation[] }> {
  const mine = (payload: unknown): payload is Record<string, unknown> =>
    typeof payload === "object" && payload !== null && (payload as { requestId?: unknown }).requestId === run.requestId;
  const offDelta = onEvent("ai.delta", (p) => {
    if (mine(p) && typeof p.text === "string") run.onDelta?.(p.text);
  });
  const offTool = onEvent("ai.tool", (p) => {
    if (mine(p) && typeof p.trace === "object" && p.trace) run.onTool?.(p.trace as Trace);
  });
  try {
    return await call("runAgent", { history: run.history, userText: run.userText, requestId: run.requestId });
  } finally {
    offDelta();
    offTool();
  }
}
