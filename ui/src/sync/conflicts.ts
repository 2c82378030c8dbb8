// What the screens say about conflict copies: which record one copies, which device made it, and the two ways
// to settle it. The merge makes a copy when two devices changed the same record since they last met; the
// record keeps the later edit and the copy keeps the other, so nothing is lost until the user decides.
import * as api from "../api";
import type { Entry } from "../api";
import { snippet } from "../app/snippet";
import { refresh } from "../app/store";
import { KIND_STYLE } from "../app/theme";
import { toast } from "../app/toast";
import { offerUndo } from "../records/UndoBar";
import { loadSyncState } from "./syncState";

/** The record a copy belongs to, as the copy's marks name it: its title, else the start of its text. */
export function recordName(e: Pick<Entry, "kind" | "title" | "content"> | null): string {
  if (!e) return "已删除的记录";
  const style = KIND_STYLE[e.kind] ?? KIND_STYLE.moment;
  return e.title?.trim() || snippet(e.content, 16) || style.label;
}

/** The id of the record an entry is a conflict copy of, or null for an ordinary record. */
export function conflictOf(e: Entry): string | null {
  const of = e.conflictOf ?? (e as { conflict_of?: unknown }).conflict_of;
  return typeof of === "string" && of ? of : null;
}

let ownDevice: Promise<string> | null = null;

/** "本机", or "另一台设备" with the start of its id, so that copies from two other devices tell apart. */
export async function deviceText(device: string | null | undefined): Promise<string> {
  if (!ownDevice) ownDevice = api.getDeviceId().catch(() => "");
  const own = await ownDevice;
  if (device && own && device === own) return "本机";
  return device ? `另一台设备 ${device.slice(0, 4).toUpperCase()}` : "另一台设备";
}

// Names of originals, asked once a minute at most: a timeline may show the same copy on many renders.
const names = new Map<string, { at: number; name: Promise<string> }>();

export function originalName(id: string): Promise<string> {
  const hit = names.get(id);
  if (hit && Date.now() - hit.at < 60_000) return hit.name;
  const name = api.getEntry(id).then(
    (e) => recordName(e && e.deleted_at == null ? e : null),
    () => recordName(null),
  );
  names.set(id, { at: Date.now(), name });
  return name;
}

async function settled() {
  await Promise.all([refresh(), loadSyncState()]);
}

/** 保留两份: the copy becomes an ordinary record beside the one it copied. */
export async function keepBoth(id: string): Promise<boolean> {
  try {
    await api.dismissConflict(id);
    toast("已保留两份", "ok");
    await settled();
    return true;
  } catch (e) {
    console.error("[sync] 保留两份失败", e);
    toast(e instanceof Error && e.message ? e.message : "没能保留两份", "warn");
    return false;
  }
}

/** 删除副本: the copy goes (and can come back from the undo bar for a few seconds). */
export async function deleteCopy(id: string): Promise<boolean> {
  try {
    await api.deleteEntry(id, "one");
    offerUndo(id, "已删除副本");
    await settled();
    return true;
  } catch (e) {
    console.error("[sync] 删除副本失败", e);
    toast(e instanceof Error && e.message ? e.message : "删除失败", "warn");
    return false;
  }
}
