// Records: entries with their tags, links and notebooks, Today's figures, the timeline and calendar lists,
// diaries, notes and their photos, and 那年今日.
import { activeTransport, call, type InvokeOptions } from "./bridge";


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
  mood: number | null;
  energy: number | null;
  location?: string | null;
  is_private: number;
  book_id?: string | null;
  source?: string;
  series_id: string | null;
  rrule: string | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
  /** For a conflict copy merge sync kept, the id of the record it lost to; null otherwise. */
  conflictOf?: string | null;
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

// ---- records ----

export function ensureDefaultBooks(): Promise<unknown> {
  return call("ensureDefaultBooks");
}

// ---- today ----

/** Everything the Today view shows, computed by the core in one pass. */
export function todayFigures(): Promise<TodayFigures> {
  return call<TodayFigures>("todayFigures");
}

// ---- entries, tags, links, notebooks ----

export type EntryStatus = "none" | "todo" | "done" | "canceled";

export function getEntry(id: string): Promise<Entry | null> {
  return call<Entry | null>("getEntry", { id });
}

/** A new record; fields are the column names (`kind`, `title`, `content`, `is_private`, `book_id`, `source`, …). */
export function createEntry(fields: Partial<Entry> & { kind: EntryKind }): Promise<Entry> {
  return call<Entry>("createEntry", fields as Record<string, unknown>);
}

export function setEntryStatus(id: string, status: EntryStatus): Promise<Entry | null> {
  return call<Entry | null>("setEntryStatus", { id, status });
}

export interface Tag {
  id: string;
  name: string;
  color: string | null;
}

/** The distinct "#tag" names of a text, in order of first appearance. */
export function extractTags(text: string): Promise<string[]> {
  return call<string[]>("extractTags", { text });
}

export function setEntryTags(entryId: string, names: string[]): Promise<null> {
  return call<null>("setEntryTags", { entryId, names });
}

export function listEntryTags(entryId: string): Promise<Tag[]> {
  return call<Tag[]>("listEntryTags", { entryId });
}

/** A record that links to another one, with the text it used for the link. */
export interface Backlink {
  id: string;
  alias: string | null;
  title: string | null;
  kind: EntryKind;
  day_key: string;
}

export function listBacklinks(entryId: string): Promise<Backlink[]> {
  return call<Backlink[]>("listBacklinks", { entryId });
}

/** Rewrites the links a record makes from the [[titles]] in its text. */
export function syncLinks(entryId: string, text: string): Promise<null> {
  return call<null>("syncLinks", { entryId, text });
}

export interface Book {
  id: string;
  name: string;
  kind: string;
  [column: string]: unknown;
}

/** Live, unarchived notebooks by sort order then creation; with a kind, that kind's and the mixed ones. */
export function listBooks(kind?: string): Promise<Book[]> {
  return call<Book[]>("listBooks", kind ? { kind } : {});
}

export function getDiaryBookId(): Promise<string> {
  return call<string>("getDiaryBookId");
}

export function greeting(hour: number): Promise<string> {
  return call<string>("greeting", { hour });
}

// ---- attachments ----

export interface Attachment {
  id: string;
  entry_id: string;
  [column: string]: unknown;
}

export function listAttachments(entryId: string): Promise<Attachment[]> {
  return call<Attachment[]>("listAttachments", { entryId });
}

/** An address the page can show the image from, or null when its bytes are not on this device. */
export async function attachmentUrl(id: string): Promise<string | null> {
  const path = await call<string | null>("attachmentUrl", { id });
  const t = activeTransport();
  // Served pages may load image addresses from a base of their own; the desktop origin serves them as given.
  return path && t.mediaUrl ? t.mediaUrl(path) : path;
}

// ---- timeline, calendar, notebooks ----

/** Records older than `before` (all when absent), newest first, of the given kinds (all when absent). */
export function listTimeline(options: { before?: number; kinds?: EntryKind[]; limit?: number }): Promise<Entry[]> {
  return call<Entry[]>("listTimeline", options);
}

/** Records matching `text`, newest first, at most `limit`. */
export function searchEntries(text: string, options: { kinds?: EntryKind[]; limit?: number } = {}): Promise<Entry[]> {
  return call<Entry[]>("searchEntries", { text, ...options });
}

/** The timeline's first page: records up to the end of today, and how many lie ahead of it. */
export function openTimeline(options: { kinds?: EntryKind[]; limit?: number; now?: number }): Promise<{ entries: Entry[]; ahead: number; before: number }> {
  return call("openTimeline", options);
}

/** Records from the end of today on, the nearest first. */
export function listAhead(options: { kinds?: EntryKind[]; limit?: number; now?: number }): Promise<Entry[]> {
  return call<Entry[]>("listAhead", options);
}

/** One page of a search with the count of every match and the terms to mark in what is shown. */
export function searchEntriesPage(
  text: string,
  options: { kinds?: EntryKind[]; limit?: number; offset?: number } = {},
): Promise<{ total: number; entries: Entry[]; terms: string[] }> {
  return call("searchEntriesPage", { text, ...options });
}

/** A note's stored document (its `content_json`) as Markdown. */
export function docToMarkdown(doc: string): Promise<string> {
  return call<string>("docToMarkdown", { doc });
}

/** Live records per day key between two day keys, both included; days without records are absent. */
export function countByDay(first: string, last: string): Promise<Record<string, number>> {
  return call<Record<string, number>>("countByDay", { first, last });
}

/** A day's records, ascending by time. */
export function listByDay(dayKey: string): Promise<Entry[]> {
  return call<Entry[]>("listByDay", { dayKey });
}

export function listScheduleByDay(dayKey: string): Promise<Entry[]> {
  return call<Entry[]>("listScheduleByDay", { dayKey });
}

/** Record count per notebook id; notebooks without records are absent. */
export function countByBook(): Promise<Record<string, number>> {
  return call<Record<string, number>>("countByBook", {});
}

/** A notebook's records, newest changed first. */
export function listByBook(bookId: string, limit = 200): Promise<Entry[]> {
  return call<Entry[]>("listByBook", { bookId, limit });
}

// ---- diary ----

export interface DiaryPatch {
  title: string | null;
  content: string;
  mood: number | null;
  energy: number | null;
  is_private: number;
}

export function getDiary(dayKey: string): Promise<Entry | null> {
  return call<Entry | null>("getDiary", { dayKey });
}

/** Updates the day's diary, or creates it; answers the stored row. */
export function saveDiary(dayKey: string, patch: DiaryPatch, options?: InvokeOptions): Promise<Entry> {
  return call<Entry>("saveDiary", { dayKey, patch }, options);
}

// ---- photos ----

/** Compresses and stores one picked image on the record; answers its attachment row. */
export function addImage(entryId: string, fileName: string, base64: string): Promise<Attachment> {
  return call<Attachment>("addImage", { entryId, fileName, base64 });
}

export function removeAttachment(id: string): Promise<null> {
  return call<null>("removeAttachment", { id });
}


// ---- notes ----

/** A node of a note's document tree, as the rich-text editor gives and takes it. */
export interface DocNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: DocNode[];
  text?: string;
  marks?: { type: string; attrs?: Record<string, unknown> }[];
}

/** What the note editor shows for one note: the stored document (or one built from the text) and a fallback. */
export interface LoadedNote {
  entry: Entry;
  doc: DocNode;
  /** Present when `doc` is the stored document: the same note built from its plain text, line by line. */
  textDoc?: DocNode;
  backlinks: Backlink[];
}

export function loadNote(id: string): Promise<LoadedNote | null> {
  return call<LoadedNote | null>("loadNote", { id });
}

export interface NoteInput {
  /** A new note's id is chosen by the page; the core makes the row under it on the first save. */
  id: string;
  title: string;
  doc: DocNode;
  is_private: boolean;
  book_id: string | null;
}

/** Saves the note in one go (title rule, row, links, tags); null when title and text are both blank. */
export function saveNote(input: NoteInput, options?: InvokeOptions): Promise<{ entry: Entry; backlinks: Backlink[] } | null> {
  return call("saveNote", input as unknown as Record<string, unknown>, options);
}

/** Titled records whose title contains the fragment, newest changed first. */
export function searchLinkTargets(fragment: string, limit = 12): Promise<Entry[]> {
  return call<Entry[]>("searchLinkTargets", { fragment, limit });
}

/** The record a [[title]] written in `fromId` points at, or null. */
export function findLinkTarget(title: string, fromId: string | null): Promise<Entry | null> {
  return call<Entry | null>("findLinkTarget", { title, fromId });
}

/** Makes a "todo" schedule of one line at the next half hour; answers the new record. */
export function scheduleNoteLine(line: string): Promise<Entry> {
  return call<Entry>("scheduleNoteLine", { line });
}

// ---- 那年今日 ----
export interface OnThisDayEntry {
  id: string;
  kind: Entry["kind"];
  title: string;
  snippet: string;
  day_key: string;
  occurred_at: number;
  mood: number | null;
  is_private: number;
}
export interface OnThisDay {
  day: string;
  groups: { label: string; dayKey: string; entries: OnThisDayEntry[] }[];
}
/** This calendar day in earlier years (or a month and a week back when they hold nothing). */
export const onThisDay = (dayKey?: string) => call<OnThisDay>("onThisDay", dayKey ? { dayKey } : {});
