// Pure rules of the timeline's views, kept apart from the components so they can be checked by table.
import type { Entry, EntryKind } from "../../api";
import { dayKeyOf } from "../../app/dates";

export type View = "timeline" | "diary" | "calendar" | "notebook";
export type KindFilter = "all" | EntryKind;

export const PAGE = 40;
export const SEARCH_LIMIT = 80;
export const SEARCH_DELAY_MS = 160;
export const LOOK_BACK_DAYS = 365;
/** The folded group of what lies ahead lists at most this many, the nearest first. */
export const AHEAD_LIMIT = 200;

/** Kinds to ask for: none (all kinds) for "all". */
export function kindsOf(filter: KindFilter): EntryKind[] | undefined {
  return filter === "all" ? undefined : [filter];
}

/**
 * The request for the page after `listed`. Records sharing the last listed instant may continue past the
 * page boundary, so the next page starts at that instant (inclusive) and asks for as many more as were
 * already shown of it; `mergePage` drops those again. Asking "strictly older" instead would skip them.
 */
export function nextPage(listed: Entry[]): { before: number; limit: number } | null {
  const last = listed[listed.length - 1];
  if (!last) return null;
  let ties = 0;
  for (let i = listed.length - 1; i >= 0 && listed[i].occurred_at === last.occurred_at; i--) ties++;
  return { before: last.occurred_at + 1, limit: PAGE + ties };
}

/** Appends the records of a page that are not listed yet. */
export function mergePage(listed: Entry[], page: Entry[]): Entry[] {
  const seen = new Set(listed.map((e) => e.id));
  return listed.concat(page.filter((e) => !seen.has(e.id)));
}

export interface DayGroup {
  day: string;
  entries: Entry[];
}

/** Records grouped by day key in the order they arrive. */
export function groupByDay(entries: Entry[]): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const e of entries) {
    const last = groups[groups.length - 1];
    if (last && last.day === e.day_key) last.entries.push(e);
    else groups.push({ day: e.day_key, entries: [e] });
  }
  return groups;
}

/** Characters other than white space, in UTF-16 units. */
export function countChars(text: string | null | undefined): number {
  return text ? text.replace(/\s/g, "").length : 0;
}

/** The calendar shade of a day with `count` records. */
/** 0 for no records, 1, 2, 3 for 3–4 and 4 for five or more: the shade a calendar day takes. */
export function heatLevel(count: number): number {
  if (count <= 0) return 0;
  if (count <= 2) return count;
  return count <= 4 ? 3 : 4;
}

export function heatColour(count: number): string {
  if (count <= 0) return "hsl(var(--secondary) / 0.6)";
  if (count === 1) return "hsl(var(--water) / 0.25)";
  if (count === 2) return "hsl(var(--water) / 0.45)";
  if (count <= 4) return "hsl(var(--water) / 0.65)";
  return "hsl(var(--water) / 0.85)";
}

export interface CalendarCell {
  key: string;
  day: number;
  inMonth: boolean;
}

/** Six weeks from the Monday on or before the month's first day; `month` counts from 1. */
export function monthCells(year: number, month: number): CalendarCell[] {
  const first = new Date(year, month - 1, 1, 12);
  const back = (first.getDay() + 6) % 7;
  const cells: CalendarCell[] = [];
  for (let i = 0; i < 42; i++) {
    const d = new Date(year, month - 1, 1 - back + i, 12);
    cells.push({ key: dayKeyOf(d.getTime()), day: d.getDate(), inMonth: d.getMonth() === month - 1 });
  }
  return cells;
}

export function monthRange(year: number, month: number): { first: string; last: string } {
  const pad = (n: number) => String(n).padStart(2, "0");
  const days = new Date(year, month, 0).getDate();
  return { first: `${year}-${pad(month)}-01`, last: `${year}-${pad(month)}-${pad(days)}` };
}

/** The notebook with the most records; the earlier one in the list on a tie. */
export function fullestBook<T extends { id: string }>(books: T[], counts: Record<string, number>): T | null {
  let best: T | null = null;
  for (const b of books) if (!best || (counts[b.id] ?? 0) > (counts[best.id] ?? 0)) best = b;
  return best;
}

export const MOOD_COLOURS = [
  "hsl(var(--fire))",
  "hsl(var(--fire) / 0.7)",
  "hsl(var(--earth))",
  "hsl(var(--water) / 0.7)",
  "hsl(var(--water))",
];
