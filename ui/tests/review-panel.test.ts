import { describe, expect, it } from "vitest";
import { densityLevel } from "../src/reviews/DensityGrid";
import { exportDate, periodTitle, shiftReference } from "../src/reviews/period";

const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime();
const key = (t: number) => {
  const d = new Date(t);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
};

describe("density levels", () => {
  const cases: [number, number, number][] = [
    [0, 10, 0],
    [1, 10, 1],
    [3, 10, 2],
    [5, 10, 2],
    [6, 10, 3],
    [10, 10, 4],
    [1, 1, 4],
    [2, 0, 4], // a maximum below one counts as one
  ];
  for (const [entries, max, level] of cases) it(`${entries} of ${max}`, () => expect(densityLevel(entries, max)).toBe(level));
});

describe("moving between periods", () => {
  const cases: [string, Parameters<typeof shiftReference>[0], number, 1 | -1, string][] = [
    ["back a week from a Sunday", "week", local(2024, 3, 10, 21), -1, "2024-3-3"],
    ["forward a week across a year end", "week", local(2024, 12, 29, 9), 1, "2025-1-5"],
    ["forward from December", "month", local(2024, 12, 31, 23), 1, "2025-1-1"],
    ["back from March 31 lands on February 1", "month", local(2024, 3, 31), -1, "2024-2-1"],
    ["back a year", "year", local(2024, 7, 9), -1, "2023-1-1"],
  ];
  for (const [name, type, from, direction, to] of cases) it(name, () => expect(key(shiftReference(type, from, direction))).toBe(to));
});

describe("titles and the export date", () => {
  it("writes a year as a yearly review and other periods as month-day", () => {
    expect(periodTitle("year", "2024-01-01", "2024-12-31")).toBe("2024 年度回顾");
    expect(periodTitle("week", "2024-12-30", "2025-01-05")).toBe("12-30 ~ 01-05");
    expect(periodTitle("month", "2024-02-01", "2024-02-29")).toBe("02-01 ~ 02-29");
  });
  it("writes today without leading zeros", () => expect(exportDate(new Date(2024, 2, 5))).toBe("2024/3/5"));
});
