// Arrow-key movement through the calendars: a month is a grid of day buttons seven wide; a week is seven
// columns of schedule blocks, each column ordered by time. Movement stays inside what is drawn; paging to the
// next month or week is the header's buttons.
import type { KeyboardEvent } from "react";

/** The cell an arrow, Home or End key moves to in a grid of `count` cells laid out `columns` wide; null when the key is no move. */
export function gridStep(key: string, index: number, count: number, columns: number): number | null {
  const rowStart = index - (index % columns);
  const target =
    key === "ArrowLeft" ? index - 1
    : key === "ArrowRight" ? index + 1
    : key === "ArrowUp" ? index - columns
    : key === "ArrowDown" ? index + columns
    : key === "Home" ? rowStart
    : key === "End" ? Math.min(rowStart + columns, count) - 1
    : null;
  if (target == null) return null;
  return target < 0 || target >= count ? index : target;
}

/**
 * The [column, row] an arrow key moves to among columns of items (`tops[c][r]`: the item's top edge, so a
 * sideways move lands on the item nearest in time). Empty columns are stepped over; null when the key is no move.
 */
export function columnStep(key: string, tops: number[][], col: number, row: number): [number, number] | null {
  if (key === "ArrowUp") return [col, Math.max(0, row - 1)];
  if (key === "ArrowDown") return [col, Math.min(tops[col].length - 1, row + 1)];
  if (key !== "ArrowLeft" && key !== "ArrowRight") return null;
  const dir = key === "ArrowLeft" ? -1 : 1;
  for (let c = col + dir; c >= 0 && c < tops.length; c += dir) {
    if (tops[c].length === 0) continue;
    const top = tops[col][row];
    let best = 0;
    tops[c].forEach((t, r) => {
      if (Math.abs(t - top) < Math.abs(tops[c][best] - top)) best = r;
    });
    return [c, best];
  }
  return [col, row];
}

/** Key handler for a grid container: moves focus among its `selector` elements, `columns` to a row. */
export function onGridKeyDown(e: KeyboardEvent<HTMLElement>, columns: number, selector: string) {
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>(selector)];
  const index = items.indexOf(document.activeElement as HTMLElement);
  if (index < 0) return;
  const next = gridStep(e.key, index, items.length, columns);
  if (next == null) return;
  e.preventDefault();
  items[next].focus();
}

/** Key handler for a row of columns: moves focus among the `item` elements inside each `column` element. */
export function onColumnsKeyDown(e: KeyboardEvent<HTMLElement>, column: string, item: string) {
  const columns = [...e.currentTarget.querySelectorAll<HTMLElement>(column)].map((c) => [...c.querySelectorAll<HTMLElement>(item)]);
  const active = document.activeElement as HTMLElement;
  const col = columns.findIndex((list) => list.includes(active));
  if (col < 0) return;
  const tops = columns.map((list) => list.map((el) => el.offsetTop));
  const next = columnStep(e.key, tops, col, columns[col].indexOf(active));
  if (next == null) return;
  e.preventDefault();
  columns[next[0]][next[1]].focus();
}
