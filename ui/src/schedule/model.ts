// The schedule calendar's arithmetic, apart from the components so it can be checked by table: which days a
// grid shows, where a block sits on the hour axis, and what time a pointer height stands for.
import type { Entry } from "../api";
import { clockText, dayKeyOf, shiftDayKey } from "../app/dates";

export type Mode = "month" | "week";

/** The hour axis runs from 6:00 to the end of 23:00, 44 px an hour. */
export const HOUR_PX = 44;
export const FIRST_HOUR = 6;
export const LAST_HOUR = 23;
export const AXIS_START = FIRST_HOUR * 60;
export const AXIS_HOURS = LAST_HOUR - FIRST_HOUR + 1;
export const AXIS_PX = AXIS_HOURS * HOUR_PX;
export const SNAP_MINUTES = 15;
/** The latest drop time: 23:45. */
export const LATEST_DROP = 23 * 60 + 45;
export const MIN_BLOCK_PX = 16;
export const DROP_BOX_PX = 22;
/** A block this high or less shows only its title. */
export const TIME_LINE_PX = 28;
/** Pointer travel (px) below which a press and release is a click, not a drag. */
export const DRAG_SLOP_PX = 3;
const HOUR_MS = 3_600_000;

function split(key: string): [number, number, number] {
  const [y, m, d] = key.split("-").map((p) => Number.parseInt(p, 10));
  return [y, m, d];
}

/** Minutes since local midnight of an instant. */
export function minutesOfDay(ms: number): number {
  const d = new Date(ms);
  return d.getHours() * 60 + d.getMinutes();
}

/** The instant of `minutes` past local midnight of the day. */
export function instantAt(dayKey: string, minutes: number): number {
  const [y, m, d] = split(dayKey);
  return new Date(y, m - 1, d, 0, minutes).getTime();
}

/** "HH:MM" of minutes past midnight. */
export function minutesText(minutes: number): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${p(Math.floor(minutes / 60))}:${p(minutes % 60)}`;
}

export function scheduleName(entry: Entry): string {
  return entry.title?.trim() || "日程";
}

/** A schedule's start as the calendar shows it: "09:00", or "全天" for an all-day schedule. */
export function startText(entry: Entry): string {
  return entry.all_day ? "全天" : clockText(entry.occurred_at);
}

/** A month chip and a week block's hint: "09:00 开会", "全天 出差". */
export function chipText(entry: Entry): string {
  return `${startText(entry)} ${scheduleName(entry)}`;
}

/** An end that is not after the start says nothing about the length; such a schedule counts as having none. */
function usableEnd(entry: Entry): number | null {
  return entry.end_at != null && entry.end_at > entry.occurred_at ? entry.end_at : null;
}

/**
 * Where a schedule sits in its day column, in px from the top of the axis, or null when it starts before
 * 6:00. The end is the time of day of `end_at` (the bottom of the axis when it ends on a later day), or an
 * hour after the start when there is none.
 */
export function blockBox(entry: Entry): { top: number; height: number } | null {
  const start = minutesOfDay(entry.occurred_at);
  if (start < AXIS_START) return null;
  const end = usableEnd(entry);
  let endMinutes = start + 60;
  if (end != null) endMinutes = dayKeyOf(end) === dayKeyOf(entry.occurred_at) ? minutesOfDay(end) : 24 * 60;
  return {
    top: ((start - AXIS_START) / 60) * HOUR_PX,
    height: Math.max(((endMinutes - start) / 60) * HOUR_PX, MIN_BLOCK_PX),
  };
}

/** The drop time under a pointer `px` below the top of the axis: snapped to 15 minutes, within 0:00 … 23:45. */
export function minutesAtHeight(px: number): number {
  const raw = (px / HOUR_PX) * 60 + AXIS_START;
  const snapped = Math.round(raw / SNAP_MINUTES) * SNAP_MINUTES;
  return Math.min(Math.max(snapped, 0), LATEST_DROP);
}

/** Minutes past midnight under a pointer `px` below the top of the axis, unrounded. */
export function rawMinutesAtHeight(px: number): number {
  return (px / HOUR_PX) * 60 + AXIS_START;
}

/**
 * The new start of a block held `grab` minutes below its own start and dropped with the pointer `px` below
 * the top of the axis: the block moves with the pointer, snapped to 15 minutes, within 0:00 … 23:45.
 */
export function dropMinutes(px: number, grab: number): number {
  const snapped = Math.round((rawMinutesAtHeight(px) - grab) / SNAP_MINUTES) * SNAP_MINUTES;
  return Math.min(Math.max(snapped, 0), LATEST_DROP);
}

/** How fast (px per frame) the grid scrolls with a held block `distance` px from its edge; 0 away from it. */
export const EDGE_PX = 36;
export function edgeScroll(distance: number): number {
  if (distance >= EDGE_PX) return 0;
  return Math.ceil(((EDGE_PX - Math.max(distance, 0)) / EDGE_PX) * 14);
}

/**
 * Which blocks a narrow column draws: at most `room` lanes side by side. The first block of each cluster of
 * overlapping blocks carries the number of blocks the cluster hides ("+N"). Blocks are given in start order.
 */
export function narrowLanes(
  boxes: { top: number; height: number }[],
  lanes: { lane: number; lanes: number }[],
  room: number,
): { shown: boolean; hidden: number; lanes: number }[] {
  const out = boxes.map((_, i) => {
    const count = lanes[i].lanes;
    return { shown: count <= room || lanes[i].lane < room, hidden: 0, lanes: Math.min(count, room) };
  });
  let first = -1;
  let clusterEnd = -Infinity;
  boxes.forEach((b, i) => {
    if (b.top >= clusterEnd) first = i;
    clusterEnd = Math.max(b.top >= clusterEnd ? -Infinity : clusterEnd, b.top + b.height);
    if (!out[i].shown) out[first].hidden++;
  });
  return out;
}

/** The new start and end of a schedule dropped at `minutes` on its own day; the length stays (an hour without one). */
export function movedTimes(entry: Entry, minutes: number): { start: number; end: number } {
  const start = instantAt(dayKeyOf(entry.occurred_at), minutes);
  const end = usableEnd(entry);
  return { start, end: start + (end != null ? end - entry.occurred_at : HOUR_MS) };
}

/** The Monday on or before the day. */
export function mondayOf(dayKey: string): string {
  const [y, m, d] = split(dayKey);
  const weekday = new Date(y, m - 1, d, 12).getDay();
  return shiftDayKey(dayKey, -((weekday + 6) % 7));
}

export function weekDays(anchor: string): string[] {
  const monday = mondayOf(anchor);
  return Array.from({ length: 7 }, (_, i) => shiftDayKey(monday, i));
}

/** Month mode moves to the first day of the next or previous month, week mode by seven days. */
export function stepAnchor(mode: Mode, anchor: string, direction: 1 | -1): string {
  if (mode === "week") return shiftDayKey(anchor, 7 * direction);
  const [y, m] = split(anchor);
  return dayKeyOf(new Date(y, m - 1 + direction, 1, 12).getTime());
}

/** "2025 年 12 月" or "12/17 那周". */
export function titleOf(mode: Mode, anchor: string): string {
  const [y, m] = split(anchor);
  if (mode === "month") return `${y} 年 ${m} 月`;
  return `${anchor.slice(5, 7)}/${anchor.slice(8, 10)} 那周`;
}

export function monthOf(anchor: string): { year: number; month: number } {
  const [y, m] = split(anchor);
  return { year: y, month: m };
}

/**
 * Side-by-side lanes for blocks that overlap in time, so none hides another: each block gets its lane and the
 * number of lanes of its cluster of overlapping blocks. Blocks are given in start order.
 */
export function lanesOf(boxes: { top: number; height: number }[]): { lane: number; lanes: number }[] {
  const out = boxes.map(() => ({ lane: 0, lanes: 1 }));
  let cluster: number[] = [];
  let laneEnds: number[] = [];
  let clusterEnd = -Infinity;
  const close = () => {
    for (const i of cluster) out[i].lanes = laneEnds.length;
    cluster = [];
    laneEnds = [];
    clusterEnd = -Infinity;
  };
  boxes.forEach((b, i) => {
    if (b.top >= clusterEnd) close();
    let lane = laneEnds.findIndex((end) => end <= b.top);
    if (lane < 0) lane = laneEnds.push(0) - 1;
    laneEnds[lane] = b.top + b.height;
    out[i].lane = lane;
    cluster.push(i);
    clusterEnd = Math.max(clusterEnd, b.top + b.height);
  });
  close();
  return out;
}
