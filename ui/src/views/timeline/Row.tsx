import { Lock } from "lucide-react";
import type { Entry } from "../../api";
import { clockText, relativeDayLabel } from "../../app/dates";
import { snippet } from "../../app/snippet";
import { KIND_STYLE } from "../../app/theme";

export interface RowProps {
  entry: Entry;
  onClick?: () => void;
  showDay?: boolean;
  dense?: boolean;
}

/** One record as a list line. */
export function Row({ entry, onClick, showDay = false, dense = false }: RowProps) {
  const k = KIND_STYLE[entry.kind] ?? KIND_STYLE.moment;
  const done = entry.status === "done";
  const title = entry.title?.trim() || k.label;
  const lead = entry.kind === "schedule" ? clockText(entry.occurred_at) : showDay ? relativeDayLabel(entry.day_key) : null;
  const body = snippet(entry.content, dense ? 42 : 68);
  const inner = (
    <>
      <span className="tl-row-dot" style={{ background: k.dot, opacity: done ? 0.4 : 1 }} />
      <span className="tl-row-main">
        <span className="tl-row-line">
          {lead && <span className="tl-row-lead num muted">{lead}</span>}
          <span className={`tl-row-title${done ? " is-done" : ""}`} style={{ color: k.text }}>
            {title}
          </span>
          {entry.is_private === 1 && <Lock size={12} className="muted" aria-label="私密" />}
        </span>
        {body && <span className={`tl-row-body${entry.kind === "diary" ? " font-serif" : ""}`}>{body}</span>}
      </span>
    </>
  );
  return onClick ? (
    <button type="button" className="tl-row is-button" onClick={onClick}>
      {inner}
    </button>
  ) : (
    <div className="tl-row">{inner}</div>
  );
}
