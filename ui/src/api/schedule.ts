// Schedules: the capture phrase, repeating series and their edits, reminders, and removing a record (with
// the rows of its series) and bringing it back.
import { call, onEvent } from "./bridge";
import type { Entry } from "./records";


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

// ---- capture and schedules ----

/** What the capture parser makes of one phrase. */
export interface ParsedSchedule {
  title: string;
  start: number;
  end: number | null;
  allDay: boolean;
  rrule: string | null;
  assumedTime: boolean;
  matched: string[];
  confidence: number;
  /** Where each recognised piece stands in the phrase (UTF-16 offsets, `to` exclusive). */
  pieces?: ParsedPiece[];
  /** The reminder the phrase asked for; null when it said nothing about reminding. */
  reminder?: { minutes: number | null } | null;
  /** What the form should tell about the phrase (每月31号, 每月32号). */
  hint?: string | null;
  /** The phrase names something that cannot be saved. */
  refused?: boolean;
  /** Why the lunar date said cannot be had ("农历 2026 年没有闰一月"); the form refuses to save then. */
  problem?: string;
}

export interface ParsedPiece {
  kind: "repeat" | "date" | "time" | "offset" | "duration" | "range" | "reminder";
  text: string;
  from: number;
  to: number;
}

export function parseSchedulePhrase(phrase: string, now?: number): Promise<ParsedSchedule> {
  return call<ParsedSchedule>("parseSchedulePhrase", now == null ? { phrase } : { phrase, now });
}

export interface NewSchedule {
  title: string;
  content: string | null;
  start: number;
  end: number | null;
  rrule: string | null;
  isPrivate: boolean;
  reminderMinutes: number | null;
  source?: string;
}

/** Writes the schedule (and, for a rule, its occurrences); `created` counts every row written. */
export function createSchedule(input: NewSchedule): Promise<{ master: Entry; created: number }> {
  return call<{ master: Entry; created: number }>("createSchedule", input as unknown as Record<string, unknown>);
}

export function describeRule(rule: string | null): Promise<string> {
  return call<string>("describeRule", { rule: rule ?? "" });
}

// ---- schedule calendar ----

/** Every day from `first` to `last` (both included) with its schedules, ordered as `listScheduleByDay`. */
export function listSchedulesInRange(first: string, last: string): Promise<Record<string, Entry[]>> {
  return call<Record<string, Entry[]>>("listSchedulesInRange", { first, last });
}

/** Moves one schedule row and re-arms its reminder `reminderMinutes` before the new start. */
export function rescheduleEntry(id: string, start: number, end: number | null, reminderMinutes: number | null | "keep"): Promise<Entry> {
  // "keep": the reminder keeps the offset it had from the old start.
  if (reminderMinutes === "keep") return call<Entry>("rescheduleEntry", { id, start, end, keepReminder: true });
  return call<Entry>("rescheduleEntry", { id, start, end, reminderMinutes });
}

// ---- changing and removing saved records ----
/** "one" (the default), "following" or "all": how much of a repeating series a change reaches. */
export type EditScope = "one" | "following" | "all";

export function deleteEntry(id: string, scope: EditScope = "one"): Promise<{ id: string; deleted: number }> {
  return call<{ id: string; deleted: number }>("deleteEntry", { id, scope });
}

/** Undoes the deletion that removed `id` (and the rows removed with it). */
export function restoreEntry(id: string): Promise<Entry> {
  return call<Entry>("restoreEntry", { id });
}

export interface SeriesPatch {
  title?: string | null;
  content?: string | null;
  is_private?: boolean;
  start?: number;
  end?: number | null;
  rrule?: string | null;
  reminderMinutes?: number | null;
}

export function updateSeries(id: string, scope: EditScope, patch: SeriesPatch): Promise<{ entry: Entry; updated: number }> {
  return call<{ entry: Entry; updated: number }>("updateSeries", { id, scope, patch: patch as Record<string, unknown> });
}
