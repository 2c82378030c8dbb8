// Display helpers of the review charts: how a period's days fall into weeks and months on screen.
import type { ReviewStats } from "../api";

type Day = ReviewStats["moodSeries"][number];

/** Monday 0 … Sunday 6 of a day key, read as a local calendar date. */
export function weekdayIndex(key: string): number {
  const [y, m, d] = key.split("-").map(Number);
  return (new Date(y, m - 1, d).getDay() + 6) % 7;
}

/**
 * The period as week columns, Monday on top: the first column is padded with nulls before the first day,
 * the last after the last day.
 */
export function weekColumns(series: Day[]): (Day | null)[][] {
  const columns: (Day | null)[][] = [];
  if (series.length === 0) return columns;
  let column: (Day | null)[] = Array(weekdayIndex(series[0].day)).fill(null);
  for (const day of series) {
    column.push(day);
    if (column.length === 7) {
      columns.push(column);
      column = [];
    }
  }
  if (column.length > 0) columns.push([...column, ...Array(7 - column.length).fill(null)]);
  return columns;
}

/** The month label of each week column: "3月" over the first column and over each column where a month begins. */
export function monthLabels(columns: (Day | null)[][]): string[] {
  return columns.map((column, i) => {
    const first = column.find((d) => d && (i === 0 || d.day.endsWith("-01")));
    return first ? `${Number(first.day.slice(5, 7))}月` : "";
  });
}

export interface WeekMean {
  /** The position of the week's middle in the whole series (fractional). */
  at: number;
  mood: number;
}

/** The mean mood of each Monday-to-Sunday week over the days that have one; weeks without moods are left out. */
export function weeklyMeans(series: Day[]): WeekMean[] {
  const out: WeekMean[] = [];
  let start = 0;
  while (start < series.length) {
    let end = start + 1;
    while (end < series.length && weekdayIndex(series[end].day) !== 0) end++;
    const moods = series.slice(start, end).flatMap((d) => (d.mood === null ? [] : [d.mood]));
    if (moods.length > 0) out.push({ at: (start + end - 1) / 2, mood: moods.reduce((a, b) => a + b, 0) / moods.length });
    start = end;
  }
  return out;
}

/** A mood as one of five colour steps (1 … 5), or 0 for none; moods outside 1–5 take the nearest step. */
export function moodStep(mood: number | null): number {
  if (mood === null) return 0;
  return Math.min(5, Math.max(1, Math.round(mood)));
}

/** Every day of a calendar year with the moods given for some of them (the others null). */
export function yearDays(year: number, moods: { day: string; mood: number }[]): { day: string; mood: number | null; entries: number }[] {
  const byDay = new Map(moods.map((m) => [m.day, m.mood]));
  const out: { day: string; mood: number | null; entries: number }[] = [];
  for (let d = new Date(year, 0, 1); d.getFullYear() === year; d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1)) {
    const key = `${year}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    out.push({ day: key, mood: byDay.get(key) ?? null, entries: 0 });
  }
  return out;
}
