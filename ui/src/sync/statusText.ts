// The words of the sync status line. The core sends its own text with every state, but "5 分钟前" goes stale
// while nothing changes, so the line words the state itself against the clock it is drawn at.
import type { SyncRoundResult, SyncState } from "../api/sync";
import { clockText, dayKeyOf, shiftDayKey } from "../app/dates";

export type StatusTone = "ok" | "busy" | "info" | "warn";

export interface StatusLine {
  /** The state in a few words ("已同步 · 刚刚", "3 条待同步", "同步密码不对"). */
  text: string;
  /** What else is worth knowing in this state ("3 条待同步" while offline); empty when nothing. */
  detail: string;
  tone: StatusTone;
  /** The user has to act on the sync screen before a round can succeed. */
  needsUser: boolean;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

/**
 * When the last round succeeded, as a person says it: "刚刚", "5 分钟前", "2 小时前" (same day), "昨天 23:40",
 * "3月5日 09:00" (same year), "2024年3月5日". Calendar days are local ones, so 23:58 seen at 00:10 is
 * "12 分钟前" but 22:00 seen at 00:30 is "昨天 22:00". A moment ahead of now (the clock was set back) is named
 * by its day and time.
 */
export function agoText(at: number, now: number): string {
  const d = now - at;
  if (d >= -MINUTE && d < MINUTE) return "刚刚";
  const day = dayKeyOf(at);
  const today = dayKeyOf(now);
  if (d > 0 && d < HOUR) return `${Math.floor(d / MINUTE)} 分钟前`;
  if (day === today) return d > 0 ? `${Math.floor(d / HOUR)} 小时前` : `今天 ${clockText(at)}`;
  if (day === shiftDayKey(today, -1)) return `昨天 ${clockText(at)}`;
  const t = new Date(at);
  if (t.getFullYear() === new Date(now).getFullYear()) return `${t.getMonth() + 1}月${t.getDate()}日 ${clockText(at)}`;
  return `${t.getFullYear()}年${t.getMonth() + 1}月${t.getDate()}日`;
}

const pendingText = (n: number) => `${n} 条待同步`;

/** The status line for a state, worded at `now`. */
export function statusLine(s: SyncState, now: number): StatusLine {
  const shown = wordState(s, now);
  if (s.state === "off") return shown;
  const photos = (s.photosPending ?? 0) > 0 ? `${s.photosPending} 张图待传` : "";
  // With the automatic sync turned off nothing happens until 立即同步, whatever the state promises.
  const manual = s.auto === false ? "自动同步已关" : "";
  shown.detail = [shown.detail, photos, manual].filter(Boolean).join(" · ");
  return shown;
}

function wordState(s: SyncState, now: number): StatusLine {
  const pending = s.pending > 0 ? pendingText(s.pending) : "";
  const line = (text: string, tone: StatusTone, detail = "", needsUser = false): StatusLine => ({ text, detail, tone, needsUser });
  // A round in progress is what the user sees first, whatever the last one left behind.
  if (s.running || s.state === "syncing") return line("正在同步…", "busy");
  switch (s.state) {
    case "off":
      return line("仅本机，不同步", "info");
    case "synced":
      return line(s.lastSyncAt ? `已同步 · ${agoText(s.lastSyncAt, now)}` : "已同步", "ok");
    case "pending":
      return pending ? line(pending, "info") : line(s.text || "有改动待同步", "info");
    case "offline":
      return line(s.auto === false ? "离线，恢复网络后点立即同步" : "离线，恢复网络后自动同步", "warn", pending);
    case "loggedOut":
      return line("登录已过期，请重新登录", "warn", pending, true);
    case "wrongPassword":
      return line("同步密码不对", "warn", pending, true);
    case "needsUpdate":
      return line("请更新禾页", "warn", "另一台设备用的是新版禾页，更新后才能继续同步", true);
    case "error":
      return line(s.text || "同步没成功", "warn", pending);
    default:
      return line(s.text || "同步状态未知", "info", pending);
  }
}

/** What 立即同步 reports when its round is done. */
export function roundResultText(r: SyncRoundResult): string {
  const parts: string[] = [];
  if (r.sent > 0) parts.push(`发出 ${r.sent} 条`);
  if (r.received > 0) parts.push(`收到 ${r.received} 条`);
  if ((r.photosSent ?? 0) > 0) parts.push(`传出 ${r.photosSent} 张图`);
  if ((r.photosReceived ?? 0) > 0) parts.push(`收到 ${r.photosReceived} 张图`);
  if (r.conflicts > 0) parts.push(`${r.conflicts} 份冲突副本`);
  return parts.length ? `同步完成：${parts.join("，")}` : "已是最新";
}

/** "2 份冲突副本待处理", or empty when there are none. */
export function conflictsText(n: number): string {
  return n > 0 ? `${n} 份冲突副本待处理` : "";
}
