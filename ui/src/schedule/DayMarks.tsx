import type { CalendarDay } from "../api";

/** 休 on a public holiday, 班 on a make-up working day; nothing on an ordinary day. */
export function HolidayMark({ day }: { day: CalendarDay | undefined }) {
  const kind = day?.holiday.kind;
  if (!kind) return null;
  const rest = kind === "holiday";
  return (
    <span className={`sc-mark ${rest ? "is-rest" : "is-work"}`} title={`${day.holiday.name ?? ""}${rest ? "放假" : "调休上班"}`}>
      {rest ? "休" : "班"}
    </span>
  );
}

/** The lunar label under a date: a festival or a solar term stands out from a plain lunar day. */
export function LunarLabel({ day }: { day: CalendarDay | undefined }) {
  const lunar = day?.lunar;
  if (!lunar) return <span className="sc-lunar">{"\u00a0"}</span>;
  const special = lunar.festival != null || lunar.term != null;
  const title = `农历${lunar.monthName}${lunar.dayName}`;
  return (
    <span className={`sc-lunar${special ? " is-special" : ""}`} title={title}>
      {lunar.label}
    </span>
  );
}
