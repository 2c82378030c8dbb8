// The lunar calendar and the holiday table, as the calendar views and Today draw them.
import { call } from "./bridge";

export interface LunarDay {
  year: number;
  month: number;
  day: number;
  leap: boolean;
  /** "八月", "闰五月", "腊月". */
  monthName: string;
  /** "十五", "廿三", "初一". */
  dayName: string;
  /** What a calendar cell shows: the festival, else the solar term, else the month on 初一, else the day. */
  label: string;
  term?: string;
  festival?: string;
}

export interface HolidayDay {
  kind: "holiday" | "workday" | null;
  name: string | null;
}

export interface CalendarDay {
  dayKey: string;
  /** Null outside 1901–2099. */
  lunar: LunarDay | null;
  holiday: HolidayDay;
}

export interface CalendarDays {
  days: CalendarDay[];
  /** Once per year whose holidays are not known yet: "2028 年的放假安排还没公布，先按周一到周五算". */
  notes: string[];
}

/** The lunar date and holiday mark of every day from `first` to `last` (at most 400 days). */
export function calendarDays(first: string, last: string): Promise<CalendarDays> {
  return call<CalendarDays>("calendarDays", { first, last });
}

export function lunarOfDay(dayKey: string): Promise<LunarDay> {
  return call<LunarDay>("lunarOfDay", { dayKey });
}

/** The holiday mark of one day; `note` when the day's year is not in the table yet. */
export function holidayOfDay(dayKey: string): Promise<HolidayDay & { note?: string }> {
  return call<HolidayDay & { note?: string }>("holidayOfDay", { dayKey });
}
