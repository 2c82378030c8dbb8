// The date and time fields of forms: a text field that takes what is typed (readDate, readTime) and a button
// that opens a small chooser drawn by the app, a month of days under 一…日 or the day's half hours in 24-hour
// form. The value handed out is always "YYYY-MM-DD" or "HH:MM"; what cannot be read is not handed out, and
// the field says so and goes back to the last good value when it is left.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { CalendarDays, Clock } from "lucide-react";
import { parseDayKey, todayKey, weekdayName } from "./dates";
import { monthCells } from "../records/timeline/model";
import { onGridKeyDown } from "./gridKeys";
import { readDate, readTime, stepTime } from "./pickerText";
import "./pickers.css";

const WEEK_HEAD = ["一", "二", "三", "四", "五", "六", "日"];
interface FieldProps {
  value: string;
  onChange: (value: string) => void;
  label: string;
}

/** Closes a chooser on Escape without letting the sheet under it close too, and on a press outside. */
function useChooser(onClose: () => void, open: boolean) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open, onClose]);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.stopPropagation();
    e.preventDefault();
    onClose();
  };
  return { box, onKeyDown };
}

function useDraft(value: string, read: (text: string, loose: boolean) => string | null, onChange: (v: string) => void) {
  const [draft, setDraft] = useState(value);
  const [bad, setBad] = useState(false);
  // A value this field just sent leaves the text as typed ("2027-1-1" on the way to "2027-1-15"); any other
  // change of the value (a parsed phrase, a chosen day) replaces it.
  const sent = useRef<string | null>(null);
  const send = (v: string) => {
    sent.current = v;
    onChange(v);
  };
  useEffect(() => {
    if (sent.current === value) return;
    sent.current = null;
    setDraft(value);
    setBad(false);
  }, [value]);
  return {
    draft,
    bad,
    type(text: string) {
      setDraft(text);
      const read1 = read(text, false);
      if (read1) {
        setBad(false);
        if (read1 !== value) send(read1);
      }
    },
    leave() {
      const read1 = read(draft, true);
      if (read1) {
        setDraft(read1);
        setBad(false);
        sent.current = null;
        if (read1 !== value) onChange(read1);
      } else {
        setDraft(value);
        setBad(draft.trim() !== "");
      }
    },
  };
}

export function DateField({ value, onChange, label }: FieldProps) {
  const [open, setOpen] = useState(false);
  const field = useDraft(value, (t) => readDate(t), onChange);
  const input = useRef<HTMLInputElement>(null);
  const close = () => {
    setOpen(false);
    input.current?.focus();
  };
  return (
    <span className="picker">
      <input
        ref={input}
        className="field picker-input num"
        aria-label={label}
        aria-invalid={field.bad || undefined}
        inputMode="numeric"
        size={10}
        value={field.draft}
        onChange={(e) => field.type(e.target.value)}
        onBlur={field.leave}
        onKeyDown={(e) => {
          if (e.key === "Enter") field.leave();
        }}
      />
      <button type="button" className="icon-btn picker-open" aria-label="打开日历" title="打开日历" aria-expanded={open} onClick={() => setOpen(!open)}>
        <CalendarDays size={16} />
      </button>
      {field.bad && (
        <span className="picker-error" role="alert">
          日期写成 2027-01-05 这样
        </span>
      )}
      {open && <MonthChooser value={readDate(value) ?? todayKey()} onChoose={(v) => (onChange(v), close())} onClose={close} />}
    </span>
  );
}

function MonthChooser({ value, onChoose, onClose }: { value: string; onChoose: (v: string) => void; onClose: () => void }) {
  const [y0, m0] = value.split("-").map(Number);
  const [shown, setShown] = useState({ year: y0, month: m0 });
  const { box, onKeyDown } = useChooser(onClose, true);
  const grid = useRef<HTMLDivElement>(null);
  const today = todayKey();
  useEffect(() => {
    grid.current?.querySelector<HTMLElement>('[aria-pressed="true"]')?.focus();
  }, []);
  const move = (n: number) =>
    setShown(({ year, month }) => {
      const d = new Date(year, month - 1 + n, 1);
      return { year: d.getFullYear(), month: d.getMonth() + 1 };
    });
  return (
    <div ref={box} className="picker-pop card-soft" role="group" aria-label="日历" onKeyDown={onKeyDown}>
      <div className="picker-head">
        <button type="button" className="icon-btn" aria-label="上个月" onClick={() => move(-1)}>
          ‹
        </button>
        <span className="picker-title num" aria-live="polite">{`${shown.year} 年 ${shown.month} 月`}</span>
        <button type="button" className="icon-btn" aria-label="下个月" onClick={() => move(1)}>
          ›
        </button>
      </div>
      <div ref={grid} className="picker-days" onKeyDown={(e) => onGridKeyDown(e, 7, "button")}>
        {WEEK_HEAD.map((w) => (
          <span key={w} className="picker-wd muted" aria-hidden="true">
            {w}
          </span>
        ))}
        {monthCells(shown.year, shown.month).map((c) => (
          <button
            key={c.key}
            type="button"
            className={`picker-day num${c.inMonth ? "" : " is-out"}${c.key === today ? " is-today" : ""}`}
            aria-label={`${c.key} ${weekdayName(parseDayKey(c.key) + 12 * 3_600_000)}`}
            aria-pressed={c.key === value}
            onClick={() => onChoose(c.key)}
          >
            {c.day}
          </button>
        ))}
      </div>
    </div>
  );
}

const HALF_HOURS = Array.from({ length: 48 }, (_, i) => `${String(Math.floor(i / 2)).padStart(2, "0")}:${i % 2 ? "30" : "00"}`);

export function TimeField({ value, onChange, label }: FieldProps) {
  const [open, setOpen] = useState(false);
  const field = useDraft(value, readTime, onChange);
  const input = useRef<HTMLInputElement>(null);
  const close = () => {
    setOpen(false);
    input.current?.focus();
  };
  return (
    <span className="picker">
      <input
        ref={input}
        className="field picker-input num"
        aria-label={label}
        aria-invalid={field.bad || undefined}
        inputMode="numeric"
        size={5}
        value={field.draft}
        onChange={(e) => field.type(e.target.value)}
        onBlur={field.leave}
        onKeyDown={(e) => {
          // Up and down step a quarter of an hour, as on a clock's dial.
          const good = readTime(value);
          if ((e.key === "ArrowUp" || e.key === "ArrowDown") && good) {
            e.preventDefault();
            onChange(stepTime(good, e.key === "ArrowUp" ? 15 : -15));
          } else if (e.key === "Enter") field.leave();
        }}
      />
      <button type="button" className="icon-btn picker-open" aria-label="打开时刻表" title="打开时刻表" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Clock size={16} />
      </button>
      {field.bad && (
        <span className="picker-error" role="alert">
          时间写成 09:30 这样（24 小时）
        </span>
      )}
      {open && <TimeChooser value={value} onChoose={(v) => (onChange(v), close())} onClose={close} />}
    </span>
  );
}

function TimeChooser({ value, onChoose, onClose }: { value: string; onChoose: (v: string) => void; onClose: () => void }) {
  const { box, onKeyDown } = useChooser(onClose, true);
  const grid = useRef<HTMLDivElement>(null);
  // The half hour at or just before the current value starts focused, so arrows begin from there.
  const [h, m] = (readTime(value) ?? "09:00").split(":").map(Number);
  const near = HALF_HOURS[h * 2 + (m >= 30 ? 1 : 0)];
  useEffect(() => {
    const el = grid.current?.querySelector<HTMLElement>(`[data-time="${near}"]`);
    el?.focus();
    el?.scrollIntoView({ block: "center" });
  }, [near]);
  return (
    <div ref={box} className="picker-pop card-soft" role="group" aria-label="时刻表" onKeyDown={onKeyDown}>
      <div ref={grid} className="picker-times scroll-area" onKeyDown={(e) => onGridKeyDown(e, 4, "button")}>
        {HALF_HOURS.map((t) => (
          <button key={t} type="button" className="picker-time num" data-time={t} aria-pressed={t === value} onClick={() => onChoose(t)}>
            {t}
          </button>
        ))}
      </div>
    </div>
  );
}
