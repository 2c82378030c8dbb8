import { describe, expect, it } from "vitest";
import { columnStep, gridStep } from "../src/app/gridKeys";

describe("gridStep (a 6-week month, 42 cells, 7 wide)", () => {
  it.each([
    ["ArrowRight", 0, 1],
    ["ArrowLeft", 8, 7],
    ["ArrowDown", 3, 10],
    ["ArrowUp", 10, 3],
    ["Home", 10, 7],
    ["End", 10, 13],
    // Edges hold: nothing wraps past the first or last cell.
    ["ArrowLeft", 0, 0],
    ["ArrowUp", 5, 5],
    ["ArrowDown", 38, 38],
    ["ArrowRight", 41, 41],
    // Sideways moves cross rows, as reading order does.
    ["ArrowRight", 6, 7],
    ["ArrowLeft", 7, 6],
  ])("%s from %i → %i", (key, from, to) => {
    expect(gridStep(key, from, 42, 7)).toBe(to);
  });

  it("ends a short last row at its last cell and ignores other keys", () => {
    expect(gridStep("End", 36, 38, 7)).toBe(37);
    expect(gridStep("Enter", 3, 42, 7)).toBeNull();
    expect(gridStep("a", 3, 42, 7)).toBeNull();
  });
});

describe("columnStep (a week of schedule blocks by their top edge)", () => {
  // Monday two blocks, Tuesday none, Wednesday three, the rest empty.
  const tops = [[60, 300], [], [40, 280, 500], [], [], [], []];
  it.each([
    ["ArrowDown", [0, 0], [0, 1]],
    ["ArrowDown", [0, 1], [0, 1]],
    ["ArrowUp", [2, 0], [2, 0]],
    ["ArrowUp", [2, 2], [2, 1]],
    // Tuesday is empty, so Right from Monday lands on Wednesday's block nearest in time.
    ["ArrowRight", [0, 1], [2, 1]],
    ["ArrowRight", [0, 0], [2, 0]],
    ["ArrowLeft", [2, 2], [0, 1]],
    // Nothing further in that direction: stay.
    ["ArrowLeft", [0, 0], [0, 0]],
    ["ArrowRight", [2, 1], [2, 1]],
  ] as [string, [number, number], [number, number]][])("%s from %j → %j", (key, [c, r], to) => {
    expect(columnStep(key, tops, c, r)).toEqual(to);
  });

  it("ignores keys that are no move", () => {
    expect(columnStep("Home", tops, 0, 0)).toBeNull();
  });
});
