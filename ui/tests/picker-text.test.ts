import { describe, expect, it } from "vitest";
import { readDate, readTime, stepTime } from "../src/app/pickerText";

describe("readDate", () => {
  it.each([
    ["2027-01-05", "2027-01-05"],
    ["2027-1-5", "2027-01-05"],
    [" 2027/01/05 ", "2027-01-05"],
    ["2027.1.5", "2027-01-05"],
    ["2027年1月5日", "2027-01-05"],
    ["2028-02-29", "2028-02-29"],
    ["2027-02-29", null],
    ["2027-13-01", null],
    ["2027-04-31", null],
    ["2027-00-10", null],
    ["01/02/2027", null],
    ["明天", null],
    ["", null],
  ])("%j → %j", (text, want) => {
    expect(readDate(text)).toBe(want);
  });
});

describe("readTime", () => {
  it.each([
    ["09:05", false, "09:05"],
    ["9:05", false, "09:05"],
    ["9：05", false, "09:05"],
    ["0905", false, "09:05"],
    ["21.30", false, "21:30"],
    ["00:00", false, "00:00"],
    ["23:59", false, "23:59"],
    ["24:00", false, null],
    ["12:60", false, null],
    ["9:5", false, null],
    ["09:00 AM", false, null],
    // A bare hour only counts once the field is left.
    ["9", false, null],
    ["9", true, "09:00"],
    ["21", true, "21:00"],
    ["25", true, null],
  ])("%j (loose %s) → %j", (text, loose, want) => {
    expect(readTime(text, loose)).toBe(want);
  });
});

describe("stepTime", () => {
  it.each([
    ["09:00", 15, "09:15"],
    ["09:50", 15, "10:05"],
    ["23:50", 15, "00:05"],
    ["00:05", -15, "23:50"],
  ])("%s %+i → %s", (time, step, want) => {
    expect(stepTime(time, step)).toBe(want);
  });
});
