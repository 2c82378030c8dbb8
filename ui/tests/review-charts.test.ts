import { describe, expect, it } from "vitest";
import { monthLabels, moodStep, weekColumns, weekdayIndex, weeklyMeans, yearDays } from "../src/reviews/charts";

/** Days from `from` on, `n` of them, with moods from `mood(i)`. */
function days(from: string, n: number, mood: (i: number) => number | null = () => null) {
  const [y, m, d] = from.split("-").map(Number);
  return Array.from({ length: n }, (_, i) => {
    const t = new Date(y, m - 1, d + i);
    const key = `${t.getFullYear()}-${String(t.getMonth() + 1).padStart(2, "0")}-${String(t.getDate()).padStart(2, "0")}`;
    return { day: key, mood: mood(i), entries: 0 };
  });
}

describe("review charts", () => {
  it("reads weekdays as local dates, Monday first, across a clock-change night", () => {
    expect(weekdayIndex("2024-03-04")).toBe(0); // Monday
    expect(weekdayIndex("2024-03-10")).toBe(6); // Sunday
    expect(weekdayIndex("2024-03-31")).toBe(6); // Europe's clock-change Sunday
  });

  it("lays a period out in week columns with month labels where months begin", () => {
    const year = days("2024-01-01", 366); // a Monday, a leap year
    const columns = weekColumns(year);
    expect(columns).toHaveLength(53);
    expect(columns.every((c) => c.length === 7)).toBe(true);
    expect(columns.flat().filter(Boolean)).toHaveLength(366);
    const labels = monthLabels(columns);
    expect(labels.filter(Boolean)).toEqual(["1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"]);
    // A month starting on a Thursday pads its first column before the 1st.
    const march = weekColumns(days("2029-03-01", 31));
    expect(march[0].slice(0, 3)).toEqual([null, null, null]);
    expect(march[0][3]?.day).toBe("2029-03-01");
    expect(monthLabels(weekColumns(days("2024-03-04", 7)))).toEqual(["3月"]);
  });

  it("takes weekly means over the days that have a mood and leaves empty weeks out", () => {
    const series = days("2024-03-04", 21, (i) => (i < 7 ? (i % 2 ? 5 : 1) : i >= 14 ? 4 : null));
    expect(weeklyMeans(series)).toEqual([
      { at: 3, mood: (1 + 5 + 1 + 5 + 1 + 5 + 1) / 7 },
      { at: 17, mood: 4 },
    ]);
    // A year that starts mid-week has a short first week.
    expect(weeklyMeans(days("2025-01-01", 7, () => 3))[0]).toEqual({ at: 2, mood: 3 });
    expect(weeklyMeans([])).toEqual([]);
  });

  it("puts every mood on one of five steps", () => {
    expect([null, -2, 1, 2.4, 2.5, 5, 9].map(moodStep)).toEqual([0, 1, 1, 2, 3, 5, 5]);
  });

  it("fills a year's days around the moods it has", () => {
    const leap = yearDays(2024, [{ day: "2024-02-29", mood: 4 }]);
    expect(leap).toHaveLength(366);
    expect(leap[59]).toEqual({ day: "2024-02-29", mood: 4, entries: 0 });
    expect(leap.filter((d) => d.mood !== null)).toHaveLength(1);
    expect(yearDays(2023, [])).toHaveLength(365);
  });
});
