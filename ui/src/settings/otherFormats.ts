// The Me page's doors to other programs: which exports can be imported, and the vault and calendar exports.
import * as api from "../api";
import type { ImportKind } from "../api";
import { offerDownloadFrom } from "../app/download";

export interface ImportSource {
  kind: ImportKind;
  title: string;
  description: string;
  /** What the browser's file chooser offers. */
  accept: string;
  /** Only where the Host's dialog can pick a folder (a browser uploads files only). */
  desktopOnly?: boolean;
}

export const IMPORT_SOURCES: ImportSource[] = [
  { kind: "dayone", title: "Day One", description: "导出的 JSON zip：每天一篇日记，照片、标签、地点都带上", accept: ".zip" },
  { kind: "flomo", title: "flomo", description: "导出的网页（zip 或 .html）：每条 memo 成为一条瞬间", accept: ".zip,.html,.htm" },
  { kind: "markdown", title: "Markdown / Obsidian", description: "库的 zip：笔记、[[链接]]、图片，YYYY-MM-DD 的日记页成为日记", accept: ".zip" },
  { kind: "markdown-folder", title: "Markdown / Obsidian 文件夹", description: "直接选库所在的文件夹，不必先打包", accept: "", desktopOnly: true },
  { kind: "ics", title: "日历（.ics）", description: "手机或其他日历导出的 .ics：日程连同重复规则和提醒", accept: ".ics" },
];

/**
 * Writes the vault or the calendar and hands it to the user. Answers the summary, or null when the user
 * declined the save dialog.
 */
export async function exportOther(which: "vault" | "calendar"): Promise<string | null> {
  const result = which === "vault" ? await api.exportVault() : await api.exportCalendar();
  if (result.cancelled) return null;
  if (result.download) offerDownloadFrom(api.addressOf(result.download), result.fileName);
  return result.summary ?? result.fileName;
}
