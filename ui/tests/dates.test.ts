import { describe, expect, it } from "vitest";
import { clockText, dayHeading, dayKeyOf, relativeDayLabel, shiftDayKey, weekdayName } from "../src/app/dates";

// The same cases the core's date helpers are held to.
describe("display dates", () => {
  it.each([
    ["2024-03-05", "3月5日 周二"],
    ["2024-12-29", "12月29日 周日"],
    ["2025-01-01", "1月1日 周三"],
  ])("dayHeading %s → %s", (key, expected) => {
    expect(dayHeading(key)).toBe(expected);
  });

  it.each([
    ["2024-03-05", "今天"],
    ["2024-03-04", "昨天"],
    ["2024-03-06", "明天"],
    ["2024-03-02", "3 天前"],
    ["2024-02-27", "2月27日"],
    ["2024-03-12", "3月12日"],
    ["2023-12-31", "2023年12月31日"],
  ])("relativeDayLabel %s from 2024-03-05 → %s", (key, expected) => {
    expect(relativeDayLabel(key, "2024-03-05")).toBe(expected);
  });

  it.each([
    ["2024-02-28", 2, "2024-03-01"],
    ["2024-03-01", -1, "2024-02-29"],
    ["2024-12-31", 1, "2025-01-01"],
  ])("shiftDayKey %s by %i → %s", (key, n, expected) => {
    expect(shiftDayKey(key, n)).toBe(expected);
  });

  it("clock text and weekday are local and zero-padded", () => {
    const at = new Date(2024, 2, 5, 7, 5).getTime();
    expect(clockText(at)).toBe("07:05");
    expect(clockText(new Date(2024, 2, 5, 23, 59).getTime())).toBe("23:59");
    expect(weekdayName(at)).toBe("周二");
    expect(dayKeyOf(at)).toBe("2024-03-05");
  });
});
