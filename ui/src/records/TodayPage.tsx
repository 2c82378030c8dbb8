import { useEffect, useState } from "react";
import { AlertCircle, CalendarDays, PenLine, Sparkles } from "lucide-react";
import * as api from "../api";
import type { Entry } from "../api";
import { dayHeading } from "../app/dates";
import { useLunarText } from "../schedule/reads";
import { entrySelection } from "../app/selection";
import { snippet } from "../app/snippet";
import { openCalendar, openCapture, openEditor, useApp } from "../app/store";
import { CheckCircle, EntryRow, ScheduleRow, scheduleTitle, toggleScheduleDone } from "./EntryRow";
import { OnThisDay } from "./OnThisDay";
import "./today.css";

/** Characters that are not white space, as the diary counts them. */
export function countChars(text: string | null | undefined): number {
  return text ? text.replace(/\s/g, "").length : 0;
}

/** "2024-03-05" → "03/05". */
function monthDay(key: string): string {
  return key.slice(-5).replace("-", "/");
}

function Section({ title, extra, children }: { title: string; extra?: React.ReactNode; children: React.ReactNode }) {
  return (
    <section className="today-section" aria-label={title}>
      <div className="section-head">
        <span className="section-title">{title}</span>
        {extra != null && <span className="section-extra">{extra}</span>}
      </div>
      <div className="card-soft section-card">{children}</div>
    </section>
  );
}

function Placeholders() {
  return (
    <div className="today-placeholders" aria-busy="true">
      <div className="skeleton-block animate-pulse" style={{ height: 24, width: 128 }} />
      <div className="skeleton-block animate-pulse" style={{ height: 80 }} />
      <div className="skeleton-block animate-pulse" style={{ height: 128 }} />
    </div>
  );
}

// Asked again with every new set of figures, so a page left open follows the time of day.
function useGreeting(figures: object | null): string {
  const [text, setText] = useState("");
  useEffect(() => {
    if (!figures) return;
    let live = true;
    api.greeting(new Date().getHours()).then(
      (g) => live && setText(g),
      (e) => console.warn("[app] 问候语读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [figures]);
  return text;
}

function openRecord(entry: Entry) {
  if (entry.kind === "diary") openEditor(entry.day_key);
  else entrySelection.open(entry.id);
}

export function TodayPage() {
  const today = useApp((s) => s.today);
  const greeting = useGreeting(today);
  const lunar = useLunarText(today?.day);
  if (!today) {
    return (
      <div className="page today">
        <Placeholders />
      </div>
    );
  }
  const { day, schedules, overdue, recent, diary, streak, total, recordDays, brief } = today;
  const empty = total === 0;
  const done = schedules.filter((s) => s.status === "done").length;
  const written = !!diary && !!diary.content && diary.content.trim() !== "";
  return (
    <div className="page today">
      <header className="today-header">
        <div className="today-hello">
          <div className="today-day">{lunar ? `${dayHeading(day)} · ${lunar}` : dayHeading(day)}</div>
          <h1 className="today-greeting">{greeting || "\u00a0"}</h1>
        </div>
        <div className="today-tools">
          {streak > 0 && <span className="streak-pill num">{`连续 ${streak} 天`}</span>}
          <button type="button" className="round-btn" aria-label="打开日程日历" title="打开日程日历" onClick={openCalendar}>
            <CalendarDays size={15} />
          </button>
        </div>
      </header>

      <div className="paper brief-card">
        <div className="brief-caption">
          <Sparkles size={13} />
          今日简报
        </div>
        <div className="brief-text">{brief.text}</div>
      </div>

      {empty && (
        <div className="today-empty">
          <div className="today-empty-title">从今天开始，写一句就好</div>
          <div className="today-empty-sub">写下的事会自己连成时间轴</div>
        </div>
      )}

      {!empty && overdue.length > 0 && (
        <Section
          title="还没做完"
          extra={
            <span className="overdue-count num">
              <AlertCircle size={12} />
              {overdue.length}
            </span>
          }
        >
          {overdue.map((s) => (
            <div key={s.id} className="overdue-row">
              <CheckCircle checked={false} onToggle={() => void toggleScheduleDone(s)} />
              <button type="button" className="overdue-open" onClick={() => entrySelection.open(s.id)}>
                <span className="overdue-day num">{monthDay(s.day_key)}</span>
                <span className="overdue-title">{scheduleTitle(s)}</span>
              </button>
            </div>
          ))}
        </Section>
      )}

      {!empty && schedules.length > 0 && (
        <Section title="今日日程" extra={<span className="num">{`${done}/${schedules.length}`}</span>}>
          {schedules.map((s) => (
            <ScheduleRow key={s.id} entry={s} onToggle={() => void toggleScheduleDone(s)} onOpen={() => entrySelection.open(s.id)} />
          ))}
        </Section>
      )}

      <button type="button" className="card-soft diary-card" onClick={() => openEditor()}>
        <PenLine className="diary-card-icon" size={18} />
        <span className="diary-card-text">
          {written ? (
            <>
              <span className="diary-card-title">{`今天已经写了 ${countChars(diary!.content)} 字`}</span>
              <span className="diary-card-preview font-serif">{snippet(diary!.content, 40)}</span>
            </>
          ) : (
            <span className="diary-card-title">今天想记点什么</span>
          )}
        </span>
        <span className="diary-card-go">{written ? "继续写" : "写一句"}</span>
      </button>

      {!empty && <OnThisDay day={day} refresh={today} />}

      {recent.length > 0 && (
        <Section title="最近" extra={<span className="num">{`共 ${total} 条 · ${recordDays} 天`}</span>}>
          {recent.map((e) => (
            <EntryRow key={e.id} entry={e} dense showDay onClick={() => openRecord(e)} />
          ))}
        </Section>
      )}

      {!empty && (
        <div className="quick-links">
          <button type="button" className="quick-link" onClick={() => openCapture("schedule")}>
            ＋ 写日程
          </button>
          <span className="quick-sep" aria-hidden="true">
            ·
          </span>
          <button type="button" className="quick-link" onClick={() => openCapture("note")}>
            ＋ 新笔记
          </button>
          <span className="quick-sep" aria-hidden="true">
            ·
          </span>
          <button type="button" className="quick-link" onClick={() => openCapture("moment")}>
            <span className="quick-dot" aria-hidden="true" />
            记个瞬间
          </button>
        </div>
      )}
    </div>
  );
}
