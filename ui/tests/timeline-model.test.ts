import { describe, expect, it } from "vitest";
import type { Entry } from "../src/api";
import { countChars, fullestBook, heatColour, mergePage, monthCells, nextPage, PAGE } from "../src/records/timeline/model";

const entry = (id: string, at: number): Entry =>
  ({ id, kind: "moment", title: null, content: null, day_key: "2026-01-01", occurred_at: at }) as Entry;

describe("paging", () => {
  it("starts the next page at the last instant so records sharing it are not skipped", () => {
    // A page whose last two records share an instant with a third one that did not fit.
    const listed = [entry("a", 300), entry("b", 200), entry("c", 200)];
    expect(nextPage(listed)).toEqual({ before: 201, limit: PAGE + 2 });
    // The core answers the tie group again (newest first, same order) followed by older records.
    const page = [entry("b", 200), entry("c", 200), entry("d", 200), entry("e", 100)];
    expect(mergePage(listed, page).map((e) => e.id)).toEqual(["a", "b", "c", "d", "e"]);
  });

  it("has no next page for an empty list", () => {
    expect(nextPage([])).toBeNull();
  });
});

describe("calendar", () => {
  it.each([
    // [year, month, first cell, days shown before the 1st]
    [2024, 1, "2024-01-01", 0], // the 1st is a Monday
    [2023, 10, "2023-09-25", 6], // the 1st is a Sunday
    [2026, 2, "2026-01-26", 6],
    [2026, 12, "2026-11-30", 1],
  ])("%i-%i starts its six weeks on the Monday on or before the 1st", (year, month, first, before) => {
    const cells = monthCells(year, month);
    expect(cells).toHaveLength(42);
    expect(cells[0].key).toBe(first);
    expect(cells.findIndex((c) => c.inMonth)).toBe(before);
    expect(cells[before].day).toBe(1);
  });

  it.each([
    [0, "hsl(var(--secondary) / 0.6)"],
    [1, "hsl(var(--water) / 0.25)"],
    [2, "hsl(var(--water) / 0.45)"],
    [3, "hsl(var(--water) / 0.65)"],
    [4, "hsl(var(--water) / 0.65)"],
    [5, "hsl(var(--water) / 0.85)"],
    [40, "hsl(var(--water) / 0.85)"],
  ])("a day with %i records is shaded %s", (n, colour) => {
    expect(heatColour(n)).toBe(colour);
  });
});

describe("notebooks and counts", () => {
  it.each([
    [{ a: 1, b: 3, c: 3 }, "b"],
    [{}, "a"],
    [{ c: 1 }, "c"],
  ])("picks the fullest notebook, the earlier on a tie (%j)", (counts, id) => {
    expect(fullestBook([{ id: "a" }, { id: "b" }, { id: "c" }], counts)?.id).toBe(id);
  });

  it.each([
    ["今天 晴", 3],
    [" \n\t ", 0],
    ["a\u3000b", 2],
    ["😀", 2],
  ])("counts the characters of %j that are not white space", (text, n) => {
    expect(countChars(text)).toBe(n);
  });
});
