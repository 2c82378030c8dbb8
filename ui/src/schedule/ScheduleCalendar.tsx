import { useEffect, useRef, useState } from "react";
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { todayKey } from "../app/dates";
import { registerOverlay } from "../app/overlay";
import { closeCalendar } from "../app/store";
import { MonthView } from "./MonthView";
import { stepAnchor, titleOf, type Mode } from "./model";
import { WeekView } from "./WeekView";
import "./calendar.css";
import { useFocusTrap } from "../app/focusTrap";

/** The full-screen schedule calendar: a month grid with the chosen day's list, or a week on an hour axis. */
export function ScheduleCalendar() {
  const trapFocus = useFocusTrap<HTMLElement>();
  const [mode, setMode] = useState<Mode>("month");
  const [anchor, setAnchor] = useState(todayKey);
  const [chosen, setChosen] = useState(todayKey);

  const closeRef = useRef(closeCalendar);
  useEffect(() => registerOverlay("schedule-calendar", () => closeRef.current(), 100), []);

  return (
    <section ref={trapFocus} className="layer animate-fade-in safe-t sc" data-layer="schedule-calendar" aria-label="日程日历">
      <header className="sc-head">
        <button type="button" className="icon-btn" aria-label="关闭日历" title="关闭日历" onClick={() => closeRef.current()}>
          <X size={18} />
        </button>
        <div className="sc-nav">
          <button type="button" className="icon-btn" aria-label="上一个" title="上一个" onClick={() => setAnchor((a) => stepAnchor(mode, a, -1))}>
            <ChevronLeft size={18} />
          </button>
          <h2 className="sc-title num">{titleOf(mode, anchor)}</h2>
          <button type="button" className="icon-btn" aria-label="下一个" title="下一个" onClick={() => setAnchor((a) => stepAnchor(mode, a, 1))}>
            <ChevronRight size={18} />
          </button>
        </div>
        <div className="sc-switch" role="group" aria-label="视图">
          {(["month", "week"] as const).map((m) => (
            <button key={m} type="button" aria-pressed={mode === m} onClick={() => setMode(m)}>
              {m === "month" ? "月" : "周"}
            </button>
          ))}
        </div>
      </header>
      <div className="layer-body scroll-area">
        <div className="sc-body">
          {mode === "month" ? <MonthView anchor={anchor} chosen={chosen} onChoose={setChosen} /> : (
            <WeekView
              anchor={anchor}
              onOpenDay={(day) => {
                setChosen(day);
                setAnchor(day);
                setMode("month");
              }}
            />
          )}
        </div>
      </div>
    </section>
  );
}
