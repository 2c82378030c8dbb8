// One record as a list line (Today, the timeline, the calendar), and the schedule line with its check circle.
import type { MouseEvent } from "react";
import { Check, Lock } from "lucide-react";
import * as api from "../api";
import type { Entry } from "../api";
import { clockText, relativeDayLabel } from "../app/dates";
import { snippet } from "../app/snippet";
import { refresh } from "../app/store";
import { KIND_STYLE } from "../app/theme";
import { toast } from "../app/toast";
import { ConflictBadge } from "../sync/ConflictMark";
import { Marked } from "./timeline/Marked";
import { snippetAround } from "./timeline/marks";
import "./entry-row.css";

const hasText = (s: string | null | undefined) => !!s && s.trim() !== "";

/** Title for a schedule line: its title, else the start of its content, else a fixed name. */
export function scheduleTitle(entry: Entry): string {
  return entry.title?.trim() || snippet(entry.content, 30) || "未命名日程";
}

const toggling = new Set<string>();

/**
 * Flips a schedule between done and to-do, then refreshes the Today figures. Answers the new status, or null
 * when the write failed (the failure is shown, nothing else changes).
 */
export async function toggleScheduleDone(entry: Entry): Promise<"done" | "todo" | null> {
  // The row shows the old status until the refresh lands; a second click meanwhile would repeat the write.
  if (toggling.has(entry.id)) return null;
  toggling.add(entry.id);
  const status = entry.status === "done" ? "todo" : "done";
  try {
    await api.setEntryStatus(entry.id, status);
  } catch (e) {
    toggling.delete(entry.id);
    console.error("[today] 更新日程状态失败", e);
    toast(e instanceof Error && e.message ? e.message : "保存失败，请重试", "warn");
    return null;
  }
  try {
    await refresh();
  } finally {
    toggling.delete(entry.id);
  }
  if (status === "done") toast("已完成", "ok");
  return status;
}


export function CheckCircle({ checked, onToggle }: { checked: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      className={`check-circle${checked ? " is-checked" : ""}`}
      aria-label={checked ? "标记为未完成" : "标记为已完成"}
      title={checked ? "标记为未完成" : "标记为已完成"}
      aria-pressed={checked}
      onClick={(e: MouseEvent) => {
        // The line underneath opens the record; a tick must not.
        e.stopPropagation();
        onToggle();
      }}
    >
      {checked && <Check size={12} strokeWidth={3} />}
    </button>
  );
}

export interface EntryRowProps {
  entry: Entry;
  onClick?: () => void;
  showDay?: boolean;
  dense?: boolean;
  /** Search terms to mark; the preview then shows the first match. */
  marks?: string[];
}

export function EntryRow({ entry, onClick, showDay = false, dense = false, marks = [] }: EntryRowProps) {
  const style = KIND_STYLE[entry.kind] ?? KIND_STYLE.moment;
  const done = entry.status === "done";
  const title = entry.title?.trim();
  const preview = marks.length ? snippetAround(entry.content, marks, dense ? 42 : 68) : snippet(entry.content, dense ? 42 : 68);
  const lead = entry.kind === "schedule" ? clockText(entry.occurred_at) : showDay ? relativeDayLabel(entry.day_key) : "";
  const body = (
    <>
      <span className="entry-dot" style={{ background: style.dot, opacity: done ? 0.4 : 1 }} aria-hidden="true" />
      <span className="entry-main">
        <span className="entry-line">
          {lead && <span className="entry-lead num">{lead}</span>}
          <span
            className={`entry-title${done && entry.kind === "schedule" ? " is-done" : ""}`}
            style={title ? undefined : { color: style.text }}
          >
            {title ? <Marked text={title} terms={marks} /> : style.label}
          </span>
          {entry.is_private === 1 && <Lock className="entry-lock" size={12} aria-label="私密" />}
          <ConflictBadge entry={entry} />
        </span>
        {preview && (
          <span className={`entry-preview${entry.kind === "diary" ? " font-serif" : ""}`}>
            <Marked text={preview} terms={marks} />
          </span>
        )}
      </span>
    </>
  );
  const cls = `entry-row${dense ? " is-dense" : ""}`;
  if (!onClick) {
    return (
      <div className={cls} data-kind={entry.kind} data-entry-id={entry.id}>
        {body}
      </div>
    );
  }
  return (
    <button type="button" className={`${cls} is-clickable`} data-kind={entry.kind} data-entry-id={entry.id} onClick={onClick}>
      {body}
    </button>
  );
}

export interface ScheduleRowProps {
  entry: Entry;
  onToggle: () => void;
  onOpen: () => void;
}

export function ScheduleRow({ entry, onToggle, onOpen }: ScheduleRowProps) {
  const done = entry.status === "done";
  const title = entry.title?.trim();
  const second = title && hasText(entry.content) ? snippet(entry.content, 40) : "";
  return (
    <div className="schedule-row" data-entry-id={entry.id}>
      <CheckCircle checked={done} onToggle={onToggle} />
      <button type="button" className="schedule-open" onClick={onOpen}>
        <span className="entry-line">
          <span className="schedule-time num">{entry.all_day ? "全天" : clockText(entry.occurred_at)}</span>
          <span className={`schedule-title${done ? " is-done" : ""}`}>{scheduleTitle(entry)}</span>
          <ConflictBadge entry={entry} />
        </span>
        {second && <span className="entry-preview">{second}</span>}
      </button>
    </div>
  );
}
