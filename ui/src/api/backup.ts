// Export and import: this journal's own archives, other programs' exports, the vault and the calendar file.
import { activeTransport, call } from "./bridge";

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
  const t = activeTransport();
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
  const t = activeTransport();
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
  return activeTransport().name === "desktop";
}

/** The address a path handed out by the core (a download) is fetched from. */
export function addressOf(path: string): string {
  const t = activeTransport();
  return t.mediaUrl ? t.mediaUrl(path) : path;
}
