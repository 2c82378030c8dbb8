import { useEffect, useState } from "react";
import { ChevronLeft, ChevronRight } from "lucide-react";
import * as api from "../../api";
import type { Entry } from "../../api";
import { dayHeading, todayKey } from "../../app/dates";
import { openEditor } from "../../app/store";
import { onEntryChanged, withChanged } from "../../app/changes";
import { heatColour, monthCells, monthRange } from "./model";
import { openRecord } from "./open";
import { onGridKeyDown } from "../../app/gridKeys";
import { EntryRow } from "../EntryRow";

const HEADER = ["一", "二", "三", "四", "五", "六", "日"];

export function CalendarView({ total }: { total: number | null }) {
  const today = todayKey();
  const [month, setMonth] = useState(() => {
    const d = new Date();
    return { year: d.getFullYear(), month: d.getMonth() + 1 };
  });
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [selected, setSelected] = useState(today);
  const [records, setRecords] = useState<{ day: string; rows: Entry[] } | null>(null);

  useEffect(() => {
    let live = true;
    const { first, last } = monthRange(month.year, month.month);
    api.countByDay(first, last).then(
      (c) => live && setCounts(c),
      (e) => console.error("[search] 日历读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [month.year, month.month, total]);

  useEffect(() => {
    let live = true;
    api.listByDay(selected).then(
      (rows) => live && setRecords({ day: selected, rows }),
      (e) => console.error("[search] 当天记录读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [selected, total]);

  useEffect(() => onEntryChanged((entry) => setRecords((r) => r && { day: r.day, rows: withChanged(r.rows, entry) })), []);

  const shift = (n: number) =>
    setMonth(({ year, month: m }) => {
      const d = new Date(year, m - 1 + n, 1);
      return { year: d.getFullYear(), month: d.getMonth() + 1 };
    });

  const dayRows = records?.day === selected ? records.rows : null;

  return (
    <div className="tl-cal">
      <div className="card-soft tl-cal-card">
        <div className="tl-cal-head">
          <button type="button" className="icon-btn" aria-label="上个月" title="上个月" onClick={() => shift(-1)}>
            <ChevronLeft size={18} />
          </button>
          <div className="tl-cal-title num">
            {month.year} 年 {month.month} 月
          </div>
          <button type="button" className="icon-btn" aria-label="下个月" title="下个月" onClick={() => shift(1)}>
            <ChevronRight size={18} />
          </button>
        </div>
        <div className="tl-cal-grid" onKeyDown={(e) => onGridKeyDown(e, 7, "button.tl-cal-cell")}>
          {HEADER.map((h) => (
            <div key={h} className="tl-cal-wd muted">
              {h}
            </div>
          ))}
          {monthCells(month.year, month.month).map((c) => {
            const n = c.inMonth ? (counts[c.key] ?? 0) : 0;
            return (
              <button
                key={c.key}
                type="button"
                className={`tl-cal-cell num${c.key === selected ? " is-selected" : ""}${c.inMonth ? "" : " is-out"}`}
                style={{ background: heatColour(n) }}
                title={`${c.key} · ${n} 条`}
                aria-label={`${c.key} · ${n} 条`}
                aria-pressed={c.key === selected}
                data-day={c.key}
                onClick={() => setSelected(c.key)}
              >
                {c.day}
                {c.key === today && <span className="tl-cal-today" />}
              </button>
            );
          })}
        </div>
      </div>
      <div className="tl-cal-day">
        <span>{dayHeading(selected)}</span>
        <button type="button" className="tl-link" onClick={() => openEditor(selected)}>
          {selected === today ? "写今天" : "补写这天"} →
        </button>
      </div>
      <div className="card-soft tl-card">
        {dayRows && dayRows.length > 0 ? (
          dayRows.map((e) => <EntryRow key={e.id} entry={e} onClick={() => openRecord(e)} />)
        ) : dayRows ? (
          <div className="tl-none muted">这天没有记录</div>
        ) : (
          <div className="tl-none">
            <div className="skeleton animate-pulse" style={{ width: "40%" }} />
          </div>
        )}
      </div>
    </div>
  );
}
