// The calendar's reads. Each answers what belongs to its current arguments only: a reply for a grid or a day
// that has been replaced meanwhile is dropped. Both read again whenever the App store refreshes, so a change
// made elsewhere (the viewer ticking a schedule off) shows here too.
import { useCallback, useEffect, useState } from "react";
import * as api from "../api";
import type { Entry } from "../api";
import { useApp } from "../app/store";

/** Every day of the range with its schedules (one read), or null until the first reply for this range. */
export function useSchedulesInRange(first: string, last: string): { days: Record<string, Entry[]> | null; reload: () => void } {
  const refreshed = useApp((s) => s.today);
  const [turn, setTurn] = useState(0);
  const [read, setRead] = useState<{ range: string; days: Record<string, Entry[]> } | null>(null);
  const range = `${first}/${last}`;
  useEffect(() => {
    let live = true;
    api.listSchedulesInRange(first, last).then(
      (days) => live && setRead({ range, days }),
      (e) => console.error("[app] 日程读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [first, last, range, refreshed, turn]);
  const reload = useCallback(() => setTurn((n) => n + 1), []);
  return { days: read?.range === range ? read.days : null, reload };
}

/** One day's schedules, or null until they have arrived. */
export function useDaySchedules(dayKey: string): Entry[] | null {
  const refreshed = useApp((s) => s.today);
  const [read, setRead] = useState<{ day: string; rows: Entry[] } | null>(null);
  useEffect(() => {
    let live = true;
    api.listScheduleByDay(dayKey).then(
      (rows) => live && setRead({ day: dayKey, rows }),
      (e) => console.error("[app] 当天日程读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [dayKey, refreshed]);
  return read?.day === dayKey ? read.rows : null;
}

/** The lunar labels and holiday marks of the range by day key, and its notes; null until they have arrived. */
export function useCalendarDays(first: string, last: string): { byDay: Record<string, api.CalendarDay>; notes: string[] } | null {
  const [read, setRead] = useState<{ range: string; byDay: Record<string, api.CalendarDay>; notes: string[] } | null>(null);
  const range = `${first}/${last}`;
  useEffect(() => {
    let live = true;
    api.calendarDays(first, last).then(
      (answer) => {
        if (!live) return;
        const byDay: Record<string, api.CalendarDay> = {};
        for (const d of answer.days) byDay[d.dayKey] = d;
        setRead({ range, byDay, notes: answer.notes });
      },
      (e) => console.error("[app] 农历读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [first, last, range]);
  return read && read.range === range ? { byDay: read.byDay, notes: read.notes } : null;
}

/** "腊月初四", with the festival or solar term after it ("八月十五 中秋"); "" until it arrives or outside 1901–2099. */
export function useLunarText(dayKey: string | null | undefined): string {
  const [read, setRead] = useState<{ day: string; text: string } | null>(null);
  useEffect(() => {
    if (!dayKey) return;
    let live = true;
    api.lunarOfDay(dayKey).then(
      (l) => {
        const extra = l.festival ?? l.term;
        if (live) setRead({ day: dayKey, text: `${l.monthName}${l.dayName}${extra ? ` ${extra}` : ""}` });
      },
      () => live && setRead({ day: dayKey, text: "" }),
    );
    return () => {
      live = false;
    };
  }, [dayKey]);
  return read && read.day === dayKey ? read.text : "";
}
