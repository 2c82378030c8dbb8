import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import * as api from "../api";
import type { Entry } from "../api";
import { clockText, parseDayKey, todayKey, weekdayName } from "../app/dates";
import { onColumnsKeyDown } from "../app/gridKeys";
import { entrySelection } from "../app/selection";
import { refresh } from "../app/store";
import { toast } from "../app/toast";
import {
  AXIS_HOURS,
  AXIS_PX,
  DRAG_SLOP_PX,
  DROP_BOX_PX,
  EDGE_PX,
  FIRST_HOUR,
  HOUR_PX,
  TIME_LINE_PX,
  AXIS_START,
  blockBox,
  chipText,
  dropMinutes,
  edgeScroll,
  lanesOf,
  minutesOfDay,
  narrowLanes,
  rawMinutesAtHeight,
  minutesText,
  movedTimes,
  scheduleName,
  weekDays,
} from "./model";
import { HolidayMark, LunarLabel } from "./DayMarks";
import { useCalendarDays, useSchedulesInRange } from "./reads";

interface Drag {
  entry: Entry;
  day: string;
  /** Drop time of the block's top, minutes past midnight. */
  minutes: number;
  /** Where the block was grabbed, in minutes below its own start: the block keeps that place under the pointer. */
  grab: number;
  /** The pointer has travelled far enough to make this a drag rather than a click. */
  moved: boolean;
  /** The pointer's last position was over the grid; a release elsewhere moves nothing. */
  over: boolean;
  x: number;
  y: number;
}

/** The pointer's height below the top of the axis, in the content's own pixels (the interface may be zoomed). */
function heightIn(body: HTMLElement, clientY: number): number {
  const rect = body.getBoundingClientRect();
  const scale = body.offsetHeight > 0 ? rect.height / body.offsetHeight : 1;
  return (clientY - rect.top) / scale;
}

function failureText(e: unknown): string {
  return e instanceof Error && e.message ? e.message : "保存失败，请重试";
}

/** Columns narrower than this draw one lane of overlapping blocks and a "+N" for the rest. */
const NARROW_COLUMN_PX = 64;

export function WeekView({ anchor, onOpenDay }: { anchor: string; onOpenDay?: (day: string) => void }) {
  const days = weekDays(anchor);
  const { days: byDay, reload } = useSchedulesInRange(days[0], days[6]);
  const marks = useCalendarDays(days[0], days[6]);
  const today = todayKey();

  const viewport = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const dragRef = useRef<Drag | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [saving, setSaving] = useState(false);
  const [narrow, setNarrow] = useState(false);
  // The pointer's last height on the screen, for scrolling while a block is held near an edge.
  const pointerY = useRef<number | null>(null);
  useEffect(() => {
    const box = viewport.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setNarrow((box.clientWidth - 36) / 7 < NARROW_COLUMN_PX));
    ro.observe(box);
    return () => ro.disconnect();
  }, []);
  const savingRef = useRef(false);
  // A mouse release that ended a drag is followed by a click on the block; that click must not open it.
  const swallowClick = useRef(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  // A new week opens scrolled to its earliest block, so a week of afternoons does not look empty.
  const scrolledWeek = useRef<string | null>(null);
  useEffect(() => {
    const box = viewport.current;
    if (!byDay || !box || scrolledWeek.current === days[0]) return;
    scrolledWeek.current = days[0];
    const tops = Object.values(byDay)
      .flat()
      .map((e) => blockBox(e)?.top)
      .filter((t): t is number => t != null);
    box.scrollTop = tops.length > 0 ? Math.max(Math.min(...tops) - 8, 0) : 0;
  }, [byDay, days]);

  const update = (next: Drag | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  async function move(entry: Entry, minutes: number) {
    savingRef.current = true;
    setSaving(true);
    const { start, end } = movedTimes(entry, minutes);
    try {
      await api.rescheduleEntry(entry.id, start, end, "keep");
      toast(`改到 ${minutesText(minutes)}`);
      if (alive.current) reload();
      await refresh();
    } catch (e) {
      console.error("[app] 改时间失败", e);
      toast(failureText(e), "warn");
    } finally {
      savingRef.current = false;
      if (alive.current) setSaving(false);
    }
  }

  // While a block is held, the whole window follows the pointer: the grid computes the drop time, and a
  // release anywhere ends the drag (outside the grid without moving anything).
  const dragging = drag != null;
  useEffect(() => {
    if (!dragging) return;
    const onMove = (e: PointerEvent) => {
      const d = dragRef.current;
      const box = viewport.current?.getBoundingClientRect();
      const body = content.current;
      if (!d || !box || !body) return;
      const moved = d.moved || Math.hypot(e.clientX - d.x, e.clientY - d.y) > DRAG_SLOP_PX;
      // Just past the top or bottom edge still counts as over the grid (that is where it scrolls); the
      // time is then the one at the edge.
      const over =
        e.clientX >= box.left &&
        e.clientX <= box.right &&
        e.clientY >= box.top - EDGE_PX &&
        e.clientY <= box.bottom + EDGE_PX;
      if (!moved) return;
      pointerY.current = over ? e.clientY : null;
      if (!over) {
        update({ ...d, moved, over });
        return;
      }
      const y = Math.min(Math.max(e.clientY, box.top), box.bottom);
      update({ ...d, moved, over, minutes: dropMinutes(heightIn(body, y), d.grab) });
    };
    // Held near the top or bottom edge, the grid scrolls on, and the drop time follows.
    let frame = 0;
    const tick = () => {
      frame = requestAnimationFrame(tick);
      const d = dragRef.current;
      const box = viewport.current;
      const body = content.current;
      const y = pointerY.current;
      if (!d || !d.moved || !box || !body || y == null) return;
      const r = box.getBoundingClientRect();
      const step = y < r.top + r.height / 2 ? -edgeScroll(y - r.top) : edgeScroll(r.bottom - y);
      if (step === 0) return;
      const before = box.scrollTop;
      box.scrollTop = before + step;
      const held = Math.min(Math.max(y, r.top), r.bottom);
      if (box.scrollTop !== before) update({ ...d, minutes: dropMinutes(heightIn(body, held), d.grab) });
    };
    frame = requestAnimationFrame(tick);
    const onUp = () => {
      const d = dragRef.current;
      update(null);
      if (!d || !d.moved) return;
      swallowClick.current = true;
      setTimeout(() => {
        swallowClick.current = false;
      }, 0);
      if (d.over && !savingRef.current) void move(d.entry, d.minutes);
    };
    const onCancel = () => update(null);
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    window.addEventListener("blur", onCancel);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
      window.removeEventListener("blur", onCancel);
      cancelAnimationFrame(frame);
      pointerY.current = null;
    };
    // move() reads only refs, stable setters and the stable reload.
  }, [dragging]);

  const press = (entry: Entry, day: string) => (e: ReactPointerEvent) => {
    // Dragging is for the mouse; a touch or a pen only taps. A move still being saved holds further drags.
    if (e.pointerType !== "mouse" || e.button !== 0 || savingRef.current) return;
    e.preventDefault();
    const body = content.current;
    const start = minutesOfDay(entry.occurred_at);
    const grab = body ? rawMinutesAtHeight(heightIn(body, e.clientY)) - start : 0;
    update({ entry, day, minutes: start, grab, moved: false, over: true, x: e.clientX, y: e.clientY });
  };

  const open = (entry: Entry) => {
    if (swallowClick.current) return;
    entrySelection.open(entry.id);
  };

  return (
    <>
      <div className={`sc-week card-soft${saving ? " is-saving" : ""}`} aria-busy={byDay == null || saving}>
        <div className="sc-week-head">
          <div />
          {days.map((day) => (
            <div key={day} className="sc-week-day">
              <span className="muted">{weekdayName(parseDayKey(day) + 12 * 3_600_000)}</span>
              <span className="sc-week-date-row">
                <span className={`sc-week-date num${day === today ? " is-today" : ""}`}>{Number(day.slice(8))}</span>
                <HolidayMark day={marks?.byDay[day]} />
              </span>
              <LunarLabel day={marks?.byDay[day]} />
            </div>
          ))}
        </div>
        <div className="sc-week-allday">
          <div className="sc-allday-label muted">全天</div>
          {days.map((day) => (
            <div key={day} className="sc-allday-cell" data-day={day}>
              {(byDay?.[day] ?? [])
                .filter((e) => e.all_day)
                .map((e) => (
                  <button
                    key={e.id}
                    type="button"
                    className={`sc-allday-chip${e.status === "done" ? " is-done" : ""}`}
                    data-entry-id={e.id}
                    title={chipText(e)}
                    onClick={() => entrySelection.open(e.id)}
                  >
                    {scheduleName(e)}
                  </button>
                ))}
            </div>
          ))}
        </div>
        <div ref={viewport} className="sc-week-body scroll-area">
          <div ref={content} className="sc-week-grid" style={{ height: AXIS_PX }} onKeyDown={(e) => onColumnsKeyDown(e, ".sc-col", ".sc-block")}>
            <div className="sc-axis">
              {Array.from({ length: AXIS_HOURS }, (_, i) => (
                <div key={i} className="sc-axis-hour num" style={{ height: HOUR_PX }}>
                  {`${FIRST_HOUR + i}:00`}
                </div>
              ))}
            </div>
            {days.map((day) => {
              const list = byDay?.[day] ?? [];
              const placed = list
                .map((entry) => ({ entry, box: blockBox(entry) }))
                .filter((p): p is { entry: Entry; box: { top: number; height: number } } => p.box != null);
              const lanes = lanesOf(placed.map((p) => p.box));
              const drawn = narrowLanes(
                placed.map((p) => p.box),
                lanes,
                narrow ? 1 : Number.POSITIVE_INFINITY,
              );
              return (
                <div key={day} className="sc-col" data-day={day} style={{ backgroundSize: `100% ${HOUR_PX}px` }}>
                  {placed.map(({ entry, box }, i) => {
                    if (!drawn[i].shown) return null;
                    const held = drag?.entry.id === entry.id && drag.moved;
                    const { lane } = lanes[i];
                    const count = drawn[i].lanes;
                    const classes = ["sc-block"];
                    if (entry.status === "done") classes.push("is-done");
                    if (held) classes.push("is-held");
                    return (
                      <button
                        key={entry.id}
                        type="button"
                        className={classes.join(" ")}
                        data-entry-id={entry.id}
                        title={chipText(entry)}
                        style={{
                          top: box.top,
                          height: box.height,
                          left: `calc(${(lane / count) * 100}% + 1px)`,
                          width: `calc(${100 / count}% - 2px)`,
                        }}
                        onPointerDown={press(entry, day)}
                        onClick={() => open(entry)}
                      >
                        <span className="sc-block-title">{scheduleName(entry)}</span>
                        {box.height > TIME_LINE_PX && <span className="sc-block-time num">{clockText(entry.occurred_at)}</span>}
                      </button>
                    );
                  })}
                  {placed.map(({ entry, box }, i) =>
                    drawn[i].hidden > 0 ? (
                      <button
                        key={`more-${entry.id}`}
                        type="button"
                        className="sc-block-more num"
                        style={{ top: box.top + Math.max(box.height, 20) - 18 }}
                        aria-label={`还有 ${drawn[i].hidden} 个，看这天的列表`}
                        onClick={() => onOpenDay?.(day)}
                      >{`+${drawn[i].hidden}`}</button>
                    ) : null,
                  )}
                  {drag && drag.moved && drag.over && drag.day === day && (
                    <div
                      className="sc-drop num"
                      style={{ top: ((drag.minutes - AXIS_START) / 60) * HOUR_PX, height: DROP_BOX_PX }}
                      aria-hidden="true"
                    >
                      {minutesText(drag.minutes)}
                    </div>
                  )}
                </div>
              );
            })}
          </div>
        </div>
      </div>
      <div className="sc-hint muted">桌面端可以直接拖动日程块改时间</div>
    </>
  );
}
