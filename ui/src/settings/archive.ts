// The Me page's export and import, the same on the desktop and in a browser: the core writes and reads
// the archive files; the page only learns names, sizes and results.
import * as api from "../api";
import type { ExportResult, ImportResult } from "../api";
import { offerDownloadFrom } from "../app/download";

/** The archive chosen for import: a file the page holds (browser) or one the Host's dialog picked. */
export interface ImportChoice {
  name: string;
  size: number;
  file?: Blob;
  fileId?: string;
}

/** "{k} KB", k the size in KiB rounded, at least 1. */
export function sizeInKb(bytes: number): number {
  return Math.max(1, Math.round(bytes / 1024));
}

/** The pre-import backup's name: "heye-life-{day}.zip" becomes "heye-life-{day}-导入前备份.zip". */
export function backupFileName(fileName: string): string {
  return fileName.replace(/\.zip$/, "-导入前备份.zip");
}

export const MODE_LABEL: Record<ImportResult["mode"], string> = { sqlite: "整库还原", json: "JSON 重建" };

export function importToast(result: ImportResult): string {
  return `导入完成（${MODE_LABEL[result.mode] ?? result.mode}）：${result.entries} 条 / ${result.attachments} 张图`;
}

/** Thrown when the user declined the save dialog of the pre-import backup: nothing is imported. */
export class BackupDeclined extends Error {
  constructor() {
    super("没有保存导入前的备份，所以没有导入");
  }
}

let lastRequest = 0;

/**
 * Writes the archive and hands it to the user: the Host has already saved it where the user chose; a
 * browser downloads it from the server. Answers null when the user declined the save dialog.
 * `onProgress` hears how many photos are done while they are added.
 */
export async function exportToUser(
  fileName?: string,
  onProgress?: (done: number, total: number) => void,
): Promise<ExportResult | null> {
  const requestId = `export-${Date.now()}-${++lastRequest}`;
  const off = onProgress
    ? api.onEvent("progress", (payload) => {
        const p = payload as { requestId?: string; done?: number; total?: number } | null;
        if (p?.requestId === requestId && typeof p.done === "number" && typeof p.total === "number") {
          onProgress(p.done, p.total);
        }
      })
    : () => {};
  try {
    const result = await api.exportArchive(fileName ? { fileName, requestId } : { requestId });
    if (result.cancelled) return null;
    if (result.download) offerDownloadFrom(api.addressOf(result.download), result.fileName);
    return result;
  } finally {
    off();
  }
}

/** Asks the Host's open dialog for an archive (desktop); null when declined. */
export async function chooseWithHost(): Promise<ImportChoice | null> {
  const chosen = await api.chooseImportArchive();
  return chosen ? { name: chosen.name, size: chosen.size, fileId: chosen.fileId } : null;
}

/** The chosen archive's check: while it runs, what the archive holds, or why it cannot be imported. */
export type ArchiveCheckState =
  | { state: "checking" }
  | { state: "ok"; check: api.ArchiveCheck }
  | { state: "failed"; message: string };

/**
 * Checks the chosen archive before anything else happens: a file the page holds is uploaded first (it
 * is kept on the server under the id the answer carries), so the same file is checked and imported.
 */
export async function checkChoice(choice: ImportChoice): Promise<{ choice: ImportChoice; check: api.ArchiveCheck }> {
  let chosen = choice;
  if (!chosen.fileId && chosen.file) {
    const uploaded = await api.uploadFile(chosen.file, chosen.name);
    chosen = { ...chosen, fileId: uploaded.fileId };
  }
  if (!chosen.fileId) throw new Error("没有选中要导入的 zip");
  return { choice: chosen, check: await api.checkImportArchive(chosen.fileId) };
}

/**
 * The import of the Me page: first a fresh export offered as the pre-import backup (when it fails or is
 * declined, nothing is imported), then the import of the chosen archive.
 */
export async function importWithBackup(choice: ImportChoice): Promise<ImportResult> {
  const backup = await exportToUser(backupFileName(await api.exportFileName()));
  if (!backup) throw new BackupDeclined();
  if (choice.fileId) return api.importArchive(choice.fileId);
  if (choice.file) return api.uploadArchive(choice.file);
  throw new Error("没有选中要导入的 zip");
}
