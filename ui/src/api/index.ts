// The interface's only way to the core. Each function is one command of the bridge, named like it, with the
// command's named arguments; screens import these and never touch a transport.
import { selectTransport, type EventHandler, type Transport } from "./transport";

export { BridgeError } from "./transport";
export type { Transport } from "./transport";

let transport: Transport | null = null;

function current(): Transport {
  if (!transport) transport = selectTransport(window);
  return transport;
}

/** Replaces the transport (tests, or a shell that wires its own). */
export function useTransport(t: Transport | null) {
  transport = t;
}

export function transportName(): Transport["name"] {
  return current().name;
}

export function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(command, args) as Promise<T>;
}

export function onEvent(event: string, handler: EventHandler): () => void {
  return current().on(event, handler);
}

// ---- records as the core returns them ----

export type EntryKind = "diary" | "schedule" | "note" | "moment";

/** One row of `entries`, with its column names. */
export interface Entry {
  id: string;
  kind: EntryKind;
  title: string | null;
  content: string | null;
  day_key: string;
  occurred_at: number;
  end_at: number | null;
  all_day: number;
  status: string | null;
  mood: string | null;
  energy: number | null;
  private: number;
  series_id: string | null;
  rrule: string | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
  [column: string]: unknown;
}

export interface Brief {
  text: string;
  source: string;
}

export interface TodayFigures {
  day: string;
  schedules: Entry[];
  overdue: Entry[];
  recent: Entry[];
  diary: Entry | null;
  streak: number;
  total: number;
  recordDays: number;
  brief: Brief;
}

// ---- store ----

const LIFE_DB = "sqlite:life.db";

/** Opens (once per launch, in the core) the database and its schema. */
export function openDatabase(): Promise<string> {
  return call<string>("plugin:sql|load", { db: LIFE_DB });
}

export function getMeta(key: string): Promise<string | null> {
  return call<string | null>("getMeta", { key });
}

export function setMeta(key: string, value: string): Promise<null> {
  return call<null>("setMeta", { key, value });
}

// ---- records ----

export function ensureDefaultBooks(): Promise<unknown> {
  return call("ensureDefaultBooks");
}

// ---- today ----

/** Everything the Today view shows, computed by the core in one pass. */
export function todayFigures(): Promise<TodayFigures> {
  return call<TodayFigures>("todayFigures");
}

// ---- schedules ----

/** Tops up every repeating series; answers how many occurrence rows it wrote. */
export function extendSeries(): Promise<number> {
  return call<number>("extendSeries");
}

/** What the reminder poll hands to the screen when a reminder fires. */
export interface DeliveredReminder {
  entryId: string;
  title: string;
  body: string;
}

export function onReminder(handler: (r: DeliveredReminder) => void): () => void {
  return onEvent("reminder", (payload) => handler(payload as DeliveredReminder));
}

/**
 * Starts the core's reminder poll (once per launch; later calls do nothing). It polls at once, tops up the
 * repeating series once — announcing "refresh" when that wrote rows — and then polls every 30 s.
 */
export function startReminderPoller(): Promise<null> {
  return call<null>("startReminderPoller");
}

/** The core wrote rows the screens did not ask for (series topped up); what they show is stale. */
export function onRefresh(handler: () => void): () => void {
  return onEvent("refresh", () => handler());
}
