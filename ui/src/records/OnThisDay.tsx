import { useEffect, useState } from "react";
import { History, Lock } from "lucide-react";
import * as api from "../api";
import type { OnThisDay as Found, OnThisDayEntry } from "../api";
import { entrySelection } from "../app/selection";
import { openEditor } from "../app/store";
import "./on-this-day.css";

function open(entry: OnThisDayEntry) {
  if (entry.kind === "diary") openEditor(entry.day_key);
  else entrySelection.open(entry.id);
}

const KIND_LABEL: Record<OnThisDayEntry["kind"], string> = { diary: "日记", schedule: "日程", note: "笔记", moment: "瞬间" };

/**
 * 那年今日: what was written on this calendar day in earlier years, each record opening itself. Shows
 * nothing while it loads or when no earlier day has records. `refresh` changes when the records change.
 */
export function OnThisDay({ day, refresh, compact = false }: { day: string; refresh?: unknown; compact?: boolean }) {
  const [found, setFound] = useState<Found | null>(null);
  useEffect(() => {
    let live = true;
    api.onThisDay(day).then(
      (r) => live && setFound(r),
      (e) => console.error("[app] 那年今日读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [day, refresh]);
  if (!found || found.day !== day || found.groups.length === 0) return null;
  const earlierYears = found.groups[0].label !== "一个月前" && found.groups[0].label !== "一周前";
  return (
    <section className={`otd${compact ? " otd-compact" : ""}`} aria-label="那年今日">
      <div className="otd-head">
        <History size={14} aria-hidden="true" />
        <span className="otd-title">{earlierYears ? "那年今日" : "回头看看"}</span>
      </div>
      <div className="otd-groups">
        {found.groups.map((g) => (
          <div key={g.dayKey} className="otd-group">
            <div className="otd-label">
              <span>{g.label}</span>
              <span className="otd-date num">{g.dayKey}</span>
            </div>
            <ul className="otd-list">
              {g.entries.map((e) => (
                <li key={e.id}>
                  <button type="button" className="otd-item" onClick={() => open(e)}>
                    <span className="otd-kind">{KIND_LABEL[e.kind]}</span>
                    <span className="otd-text">{e.title.trim() || e.snippet || "（空白）"}</span>
                    {e.is_private ? <Lock size={11} aria-label="私密" /> : null}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ))}
      </div>
    </section>
  );
}
