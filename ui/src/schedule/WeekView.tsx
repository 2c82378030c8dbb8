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
  FIRST_HOUR,
  HOUR_PX,
  TIME_LINE_PX,
  AXIS_START,
  blockBox,
  chipText,
  lanesOf,
  minutesAtHeight,
  minutesOfDay,
  minutesText,
  movedTimes,
  scheduleName,
  weekDays,
} from "./model";
import { useSchedulesInRange } from "./reads";

interface Drag {
  entry: Entry;
  day: string;
  /** Drop time under the pointer, minutes past midnight. */
  minutes: number;
  /** The pointer has travelled far enough to make this a drag rather than a click. */
  moved: boolean;
  /** The pointer's last position was over the grid; a release elsewhere moves nothing. */
  over: boolean;
  x: number;
  y: number;
}

function failureText(e: unknown): string {
  return e instanceof Error && e.message ? e.message : "保存失败，请重试";
}

export function WeekView({ anchor }: { anchor: string }) {
  const days = weekDays(anchor);
  const { days: byDay, reload } = useSchedulesInRange(days[0], days[6]);
  const today = todayKey();

  const viewport = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const dragRef = useRef<Drag | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [saving, setSaving] = useState(false);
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
      await api.rescheduleEntry(entry.id, start, end, 15);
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
      const over = e.clientX >= box.left && e.clientX <= box.right && e.clientY >= box.top && e.clientY <= box.bottom;
      if (!moved) return;
      if (!over) {
        update({ ...d, moved, over });
        return;
      }
      const rect = body.getBoundingClientRect();
      // The interface may be zoomed (font scale); the axis arithmetic is in the content's own pixels.
      const scale = body.offsetHeight > 0 ? rect.height / body.offsetHeight : 1;
      update({ ...d, moved, over, minutes: minutesAtHeight((e.clientY - rect.top) / scale) });
    };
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
    };
    // move() reads only refs, stable setters and the stable reload.
  }, [dragging]);

  const press = (entry: Entry, day: string) => (e: ReactPointerEvent) => {
    // Dragging is for the mouse; a touch or a pen only taps. A move still being saved holds further drags.
    if (e.pointerType !== "mouse" || e.button !== 0 || savingRef.current) return;
    e.preventDefault();
    update({ entry, day, minutes: minutesOfDay(entry.occurred_at), moved: false, over: true, x: e.clientX, y: e.clientY });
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
              <span className={`sc-week-date num${day === today ? " is-today" : ""}`}>{Number(day.slice(8))}</span>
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
              return (
                <div key={day} className="sc-col" data-day={day} style={{ backgroundSize: `100% ${HOUR_PX}px` }}>
                  {placed.map(({ entry, box }, i) => {
                    const held = drag?.entry.id === entry.id && drag.moved;
                    const { lane, lanes: count } = lanes[i];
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
