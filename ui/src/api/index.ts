// The interface's only way to the core. Each function is one command of the bridge, named like it, with the
// command's named arguments; screens import these and never touch a transport.
import { selectTransport, type EventHandler, type InvokeOptions, type Transport } from "./transport";

export { BridgeError } from "./transport";
export type { InvokeOptions, Transport } from "./transport";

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

export function call<T>(command: string, args: Record<string, unknown> = {}, options?: InvokeOptions): Promise<T> {
  return current().invoke(command, args, options) as Promise<T>;
}

/** Work the desktop Host waits for before it closes or reloads the window; a no-op in a browser. */
export function beforeLeave(fn: (keysSent?: number) => Promise<unknown> | void): () => void {
  return current().beforeLeave?.(fn) ?? (() => {});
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
  const t = current();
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

// ---- goals ----

export type GoalStatus = "active" | "paused" | "done" | "dropped";
export type Cadence = "total" | "weekly" | "daily";

/** One row of `goals`, with its column names. */
export interface Goal {
  id: string;
  title: string;
  why: string | null;
  target_value: number | null;
  current_value: number;
  cadence: Cadence;
  status: GoalStatus;
  created_at: number;
  [column: string]: unknown;
}

/** A goal as the goals panel shows it; the figures are the core's. */
export interface GoalCard {
  goal: Goal;
  /** Progress in percent, already held within 0 … 100. */
  progress: number;
  /** "2 / 3 · 累计". */
  figures: string;
  lastCheckin: string | null;
  /** Days since the last check-in, or null without one. */
  idleDays: number | null;
  /** The last check-in is a week old or older. */
  stalled: boolean;
}

export interface Checkin {
  id: string;
  goal_id: string;
  date: string;
  value: number;
  note: string | null;
  created_at: number;
}

export function listGoalCards(): Promise<GoalCard[]> {
  return call<GoalCard[]>("listGoalCards");
}

export function createGoal(input: { title: string; why?: string; targetValue?: number; cadence?: Cadence }): Promise<Goal> {
  return call<Goal>("createGoal", input);
}

export function updateGoal(id: string, patch: Partial<Pick<Goal, "title" | "why" | "status" | "target_value">>): Promise<Goal | null> {
  return call<Goal | null>("updateGoal", { id, patch });
}

/** Checks the goal in for `date` (today when absent); answers the goal with its new sum. */
export function checkinGoal(goalId: string, date?: string, value = 1): Promise<Goal> {
  return call<Goal>("checkinGoal", date ? { goalId, date, value } : { goalId, value });
}

export function listCheckins(goalId: string, limit = 60): Promise<Checkin[]> {
  return call<Checkin[]>("listCheckins", { goalId, limit });
}

// ---- export and import archives ----
// The page never names a file: on the desktop the Host asks the user where to save and which archive to
// open; in a browser the export waits on the server for one download and an import is uploaded.

export interface ExportResult {
  fileName: string;
  summary: string;
  entries: number;
  images: number;
  /** The user declined the Host's save dialog: nothing was written. */
  cancelled?: boolean;
  /** In a browser: the address the archive is downloaded from, once. */
  download?: string;
}

/** Writes the archive; `fileName` only suggests the name. Emits "progress" events under `requestId`. */
export function exportArchive(args: { fileName?: string; requestId?: string } = {}): Promise<ExportResult> {
  return call<ExportResult>("exportArchive", args);
}

/** "heye-life-{today}.zip". */
export function exportFileName(): Promise<string> {
  return call<string>("exportFileName");
}

/** An archive the user picked in the Host's open dialog (desktop only). */
export interface ChosenArchive {
  fileId: string;
  name: string;
  size: number;
}

/** Shows the Host's open dialog for ".zip" files; null when the user declined. */
export function chooseImportArchive(): Promise<ChosenArchive | null> {
  return call<ChosenArchive | null>("chooseImportArchive");
}

export interface ImportResult {
  mode: "sqlite" | "json";
  entries: number;
  attachments: number;
  warnings: string[];
}

/** Imports an archive chosen with chooseImportArchive (desktop). */
export function importArchive(fileId: string): Promise<ImportResult> {
  return call<ImportResult>("importArchive", { fileId });
}

/** Imports an archive the page holds as a file by uploading it (browser). */
export function uploadArchive(file: Blob): Promise<ImportResult> {
  const t = current();
  if (!t.upload) return Promise.reject(new Error("这里不能上传文件"));
  return t.upload("/archive/import", file) as Promise<ImportResult>;
}

/** What an export archive holds, checked before the pre-import backup is made. */
export interface ArchiveCheck {
  mode: "sqlite" | "json";
  entries: number;
  photos: number;
  exportedAt: string;
  summary: string;
}

/** Checks the archive chosen under `fileId`; a foreign or damaged archive fails with its reason. */
export function checkImportArchive(fileId: string): Promise<ArchiveCheck> {
  return call<ArchiveCheck>("checkImportArchive", { fileId });
}

/** Uploads a file the page holds, to be checked or previewed before it is imported (browser). */
export function uploadFile(file: Blob, name: string): Promise<ChosenArchive> {
  const t = current();
  if (!t.upload) return Promise.reject(new Error("这里不能上传文件"));
  return t.upload(`/archive/upload?name=${encodeURIComponent(name)}`, file) as Promise<ChosenArchive>;
}

/** The other programs whose exports can be imported. */
export type ImportKind = "dayone" | "flomo" | "markdown" | "markdown-folder" | "ics";

/** Shows the Host's open dialog for that kind of file; null when the user declined. */
export function chooseImportFile(kind: ImportKind): Promise<ChosenArchive | null> {
  return call<ChosenArchive | null>("chooseImportFile", { kind });
}

export interface ImportItem {
  item: string;
  reason: string;
}

/** What another program's export holds, before anything is written. */
export interface ImportPreview {
  summary: string;
  skipped?: ImportItem[];
  notes?: string[];
}

export function previewImport(kind: ImportKind, fileId: string): Promise<ImportPreview> {
  return call<ImportPreview>("previewImport", { kind, fileId });
}

/** What an import wrote: its summary, and what it left out with the reasons. */
export interface ImportReport {
  summary: string;
  skipped: ImportItem[];
  notes: string[];
}

/** Imports another program's export; emits "progress" events under `requestId`. */
export function importFrom(kind: ImportKind, fileId: string, requestId?: string): Promise<ImportReport> {
  return call<ImportReport>("importFrom", requestId ? { kind, fileId, requestId } : { kind, fileId });
}

export interface OtherExportResult {
  fileName: string;
  summary?: string;
  cancelled?: boolean;
  download?: string;
}

/** The journal as an Obsidian vault zip, written where the platform places it. */
export function exportVault(requestId?: string): Promise<OtherExportResult> {
  return call<OtherExportResult>("exportVault", requestId ? { requestId } : {});
}

/** The schedules as an iCalendar (.ics) file. */
export function exportCalendar(): Promise<OtherExportResult> {
  return call<OtherExportResult>("exportCalendar");
}

/** Whether archives are picked by the Host's dialog (true) or by the page's own file input (false). */
export function hostPicksFiles(): boolean {
  return current().name === "desktop";
}

/** The address a path handed out by the core (a download) is fetched from. */
export function addressOf(path: string): string {
  const t = current();
  return t.mediaUrl ? t.mediaUrl(path) : path;
}

// ---- sync (settings, channels, versions, push and pull) ----
export * from "./sync";

// ---- reviews ----
export * from "./reviews";

// ---- the database file ----
/** Where this profile's life.db lives. */
export function getDatabaseFile(): Promise<string> {
  return call<string>("getDatabaseFile", {});
}

// ---- starting at login (desktop) ----
export function getAutostart(): Promise<boolean> {
  return call<boolean>("getAutostart", {});
}

/** Switches the login entry on or off; answers the state as it now is. */
export function setAutostart(enabled: boolean): Promise<boolean> {
  return call<boolean>("setAutostart", { enabled });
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
// ---- lunar calendar and holidays ----
export * from "./lunar";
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
