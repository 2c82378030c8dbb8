import { describe, expect, it } from "vitest";
import type { Entry } from "../src/api";
import {
  blockBox,
  chipText,
  dropMinutes,
  edgeScroll,
  lanesOf,
  narrowLanes,
  minutesAtHeight,
  movedTimes,
  stepAnchor,
  titleOf,
  weekDays,
} from "../src/schedule/model";

const at = (day: number, hour: number, minute = 0) => new Date(2025, 11, day, hour, minute).getTime();

function schedule(start: number, end: number | null = null, title: string | null = "开会"): Entry {
  return { id: "s", kind: "schedule", title, content: null, day_key: "2025-12-17", occurred_at: start, end_at: end } as Entry;
}

describe("week blocks", () => {
  it.each([
    ["09:00 to 10:30", schedule(at(17, 9), at(17, 10, 30)), { top: 132, height: 66 }],
    ["no end: an hour", schedule(at(17, 9)), { top: 132, height: 44 }],
    ["06:00 for 10 minutes: never thinner than 16 px", schedule(at(17, 6), at(17, 6, 10)), { top: 0, height: 16 }],
    ["23:00 to 00:30 the next day: down to the end of the axis", schedule(at(17, 23), at(18, 0, 30)), { top: 748, height: 44 }],
    ["an end before the start counts as none", schedule(at(17, 14), at(17, 13)), { top: 352, height: 44 }],
    ["an end equal to the start counts as none", schedule(at(17, 14), at(17, 14)), { top: 352, height: 44 }],
  ])("%s", (_, entry, box) => {
    expect(blockBox(entry)).toEqual(box);
  });

  it.each([
    ["05:30", at(17, 5, 30)],
    ["00:00 (all-day ones too)", at(17, 0)],
    ["05:59", at(17, 5, 59)],
  ])("a schedule at %s is not drawn", (_, start) => {
    expect(blockBox(schedule(start, start + 3_600_000))).toBeNull();
  });

  it("hints the start and the title, or 日程 without a title", () => {
    expect(chipText(schedule(at(17, 9, 5)))).toBe("09:05 开会");
    expect(chipText(schedule(at(17, 9, 5), null, "  "))).toBe("09:05 日程");
  });

  it("puts overlapping blocks side by side and leaves the others whole", () => {
    const boxes = [
      { top: 0, height: 44 },
      { top: 22, height: 44 }, // overlaps the first
      { top: 50, height: 10 }, // overlaps the second only: the first lane is free again
      { top: 200, height: 44 }, // alone
    ];
    expect(lanesOf(boxes)).toEqual([
      { lane: 0, lanes: 2 },
      { lane: 1, lanes: 2 },
      { lane: 0, lanes: 2 },
      { lane: 0, lanes: 1 },
    ]);
    expect(lanesOf([])).toEqual([]);
  });
});

describe("dropping", () => {
  it.each([
    [100, 495], // 100 ÷ 44 × 60 + 360 = 496.4 → 8:15
    [0, 360],
    [132, 540],
    [131, 540],
    [-10_000, 0],
    [791.9, 1425], // the last pixel of the axis would be 24:00; drops stop at 23:45
    [10_000, 1425],
  ])("a pointer %f px down the axis drops at minute %i", (px, minutes) => {
    expect(minutesAtHeight(px)).toBe(minutes);
  });

  it("keeps the day and the length, or makes it an hour long", () => {
    expect(movedTimes(schedule(at(17, 9), at(17, 10, 30)), 10 * 60 + 30)).toEqual({ start: at(17, 10, 30), end: at(17, 12) });
    expect(movedTimes(schedule(at(17, 9)), 8 * 60 + 15)).toEqual({ start: at(17, 8, 15), end: at(17, 9, 15) });
    expect(movedTimes(schedule(at(17, 9), at(17, 8)), 60)).toEqual({ start: at(17, 1), end: at(17, 2) });
    // A late drop of a long schedule runs into the next day rather than being cut.
    expect(movedTimes(schedule(at(17, 9), at(17, 11)), 23 * 60 + 45)).toEqual({ start: at(17, 23, 45), end: at(18, 1, 45) });
  });
});

describe("navigation", () => {
  it.each([
    ["month", "2025-12-17", 1, "2026-01-01"],
    ["month", "2025-12-17", -1, "2025-11-01"],
    ["month", "2025-01-31", -1, "2024-12-01"],
    ["week", "2025-12-17", 1, "2025-12-24"],
    ["week", "2025-12-29", 1, "2026-01-05"],
    ["week", "2025-03-02", -1, "2025-02-23"],
  ] as const)("%s from %s by %i → %s", (mode, anchor, direction, expected) => {
    expect(stepAnchor(mode, anchor, direction)).toBe(expected);
  });

  it("titles the month and the anchor's week", () => {
    expect(titleOf("month", "2025-12-17")).toBe("2025 年 12 月");
    expect(titleOf("week", "2025-12-17")).toBe("12/17 那周");
    expect(titleOf("week", "2026-03-05")).toBe("03/05 那周");
  });

  it.each([
    ["2025-12-17", "2025-12-15"], // a Wednesday
    ["2025-12-15", "2025-12-15"], // a Monday
    ["2025-12-21", "2025-12-15"], // a Sunday belongs to the week before
    ["2026-01-01", "2025-12-29"], // across the year
  ])("the week of %s starts on %s", (anchor, monday) => {
    const days = weekDays(anchor);
    expect(days).toHaveLength(7);
    expect(days[0]).toBe(monday);
    expect(days).toContain(anchor);
  });
});

describe("dragging and narrow weeks", () => {
  // A block from 11:00 grabbed 45 minutes below its top (at 11:45) and moved up two hours: the pointer is
  // at 9:45, and the block lands at 9:00, not at the pointer.
  it.each([
    ["moved up two hours, grabbed in the middle", ((9.75 - 6) * 44), 45, 9 * 60],
    ["grabbed at the top", ((9 - 6) * 44), 0, 9 * 60],
    ["snapped to 15 minutes", ((9.2 - 6) * 44), 0, 9 * 60 + 15],
    ["held above the axis stops at 0:00", -400, 30, 0],
    ["held below the axis stops at 23:45", 5000, 30, 23 * 60 + 45],
  ])("%s", (_, px, grab, minutes) => expect(dropMinutes(px, grab)).toBe(minutes));

  it.each([
    [0, 14],
    [18, 7],
    [35, 1],
    [36, 0],
    [200, 0],
    [-10, 14],
  ])("%i px from the edge scrolls %i px a frame", (distance, step) => expect(edgeScroll(distance)).toBe(step));

  it("a narrow column draws one lane and counts the blocks it hides", () => {
    const boxes = [
      { top: 0, height: 44 },
      { top: 10, height: 44 },
      { top: 20, height: 44 },
      { top: 200, height: 44 },
    ];
    const lanes = lanesOf(boxes);
    expect(narrowLanes(boxes, lanes, 1)).toEqual([
      { shown: true, hidden: 2, lanes: 1 },
      { shown: false, hidden: 0, lanes: 1 },
      { shown: false, hidden: 0, lanes: 1 },
      { shown: true, hidden: 0, lanes: 1 },
    ]);
    expect(narrowLanes(boxes, lanes, Number.POSITIVE_INFINITY).map((d) => d.shown)).toEqual([true, true, true, true]);
    // 15:00–16:00, 15:30–17:00 and 16:00–16:30: one block hidden, counted once, on the cluster's first.
    const three = [
      { top: 396, height: 44 },
      { top: 418, height: 66 },
      { top: 440, height: 22 },
    ];
    expect(narrowLanes(three, lanesOf(three), 1).map((d) => [d.shown, d.hidden])).toEqual([
      [true, 1],
      [false, 0],
      [true, 0],
    ]);
  });

  it("an all-day schedule reads 全天 in chips", () => {
    expect(chipText({ ...schedule(at(17, 0)), all_day: 1 })).toBe("全天 开会");
  });
});
