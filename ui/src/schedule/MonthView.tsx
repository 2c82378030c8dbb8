import type { Entry } from "../api";
import { todayKey } from "../app/dates";
import { onGridKeyDown } from "../app/gridKeys";
import { entrySelection } from "../app/selection";
import { monthCells } from "../records/timeline/model";
import { chipText, monthOf, scheduleName, startText } from "./model";
import { HolidayMark, LunarLabel } from "./DayMarks";
import { useCalendarDays, useDaySchedules, useSchedulesInRange } from "./reads";

const WEEKDAY_HEADER = ["一", "二", "三", "四", "五", "六", "日"];
const CHIPS = 2;

const isDone = (e: Entry) => e.status === "done";

export function MonthView({ anchor, chosen, onChoose }: { anchor: string; chosen: string; onChoose: (day: string) => void }) {
  const { year, month } = monthOf(anchor);
  const cells = monthCells(year, month);
  const { days } = useSchedulesInRange(cells[0].key, cells[cells.length - 1].key);
  const marks = useCalendarDays(cells[0].key, cells[cells.length - 1].key);
  const today = todayKey();
  return (
    <>
      <div className="sc-month card-soft" aria-busy={days == null} onKeyDown={(e) => onGridKeyDown(e, 7, "button.sc-cell")}>
        {WEEKDAY_HEADER.map((w) => (
          <div key={w} className="sc-month-wd muted">
            {w}
          </div>
        ))}
        {cells.map((c) => {
          const list = days?.[c.key] ?? [];
          const more = list.length - CHIPS;
          const classes = ["sc-cell"];
          if (!c.inMonth) classes.push("is-out");
          if (c.key === today) classes.push("is-today");
          if (c.key === chosen) classes.push("is-chosen");
          return (
            <button
              key={c.key}
              type="button"
              className={classes.join(" ")}
              data-day={c.key}
              aria-pressed={c.key === chosen}
              aria-label={list.length > 0 ? `${c.key}，${list.length} 个日程` : c.key}
              onClick={() => onChoose(c.key)}
            >
              <span className="sc-cell-top">
                <span className="sc-cell-day num">{c.day}</span>
                <HolidayMark day={marks?.byDay[c.key]} />
              </span>
              <LunarLabel day={marks?.byDay[c.key]} />
              {list.slice(0, CHIPS).map((e) => (
                <span key={e.id} className={`sc-chip num${isDone(e) ? " is-done" : ""}`} title={chipText(e)}>
                  <span className="sc-chip-time">{startText(e)}</span> {scheduleName(e)}
                </span>
              ))}
              {more > 0 && <span className="sc-more num">{`+${more}`}</span>}
            </button>
          );
        })}
      </div>
      {marks?.notes.map((n) => (
        <p key={n} className="sc-note muted">
          {n}
        </p>
      ))}
      <DayList day={chosen} today={today} />
    </>
  );
}

function DayList({ day, today }: { day: string; today: string }) {
  const rows = useDaySchedules(day);
  return (
    <section className="sc-day" aria-label="当天日程">
      <div className="sc-day-head">{`${day === today ? "今天" : day} 的日程`}</div>
      <div className="card-soft sc-day-card">
        {rows == null ? (
          <div className="sc-day-none">
            <div className="skeleton animate-pulse" style={{ width: "40%" }} />
          </div>
        ) : rows.length === 0 ? (
          <div className="sc-day-none muted">这天没有安排</div>
        ) : (
          rows.map((e) => (
            <button key={e.id} type="button" className="sc-day-line" data-entry-id={e.id} onClick={() => entrySelection.open(e.id)}>
              <span className="sc-day-time num muted">{startText(e)}</span>
              <span className={`sc-day-title${isDone(e) ? " is-done" : ""}`}>{scheduleName(e)}</span>
            </button>
          ))
        )}
      </div>
    </section>
  );
}
