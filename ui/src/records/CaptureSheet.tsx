import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { CalendarClock, Check, NotebookPen, Sparkles, Zap, type LucideIcon } from "lucide-react";
import * as api from "../api";
import type { ParsedSchedule } from "../api";
import { Button } from "../app/Button";
import { clockText, dayKeyOf, parseDayKey, todayKey, weekdayName } from "../app/dates";
import { Sheet } from "../app/Sheet";
import { Input, Textarea } from "../app/TextField";
import { closeCapture, openEditor, openNote, refresh, useApp, type CaptureMode } from "../app/store";
import { toast } from "../app/toast";
import "./capture.css";
import { DateField, TimeField } from "../app/Pickers";

export type Repeat = "none" | "daily" | "workday" | "weekly" | "monthly";

const MODES: { mode: CaptureMode; label: string; icon: LucideIcon }[] = [
  { mode: "moment", label: "记一笔", icon: Zap },
  { mode: "schedule", label: "写日程", icon: CalendarClock },
  { mode: "note", label: "新笔记", icon: NotebookPen },
];

export const DURATIONS = [30, 60, 90, 120];

const REPEATS: { value: Repeat; label: string }[] = [
  { value: "none", label: "不重复" },
  { value: "daily", label: "每天" },
  { value: "workday", label: "工作日" },
  { value: "weekly", label: "每周" },
  { value: "monthly", label: "每月" },
];

const REMINDERS: { value: number | null; label: string }[] = [
  { value: null, label: "不提醒" },
  { value: 0, label: "准点" },
  { value: 5, label: "提前 5 分" },
  { value: 15, label: "提前 15 分" },
  { value: 30, label: "提前 30 分" },
];

const WEEKDAY_CODES = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"];

/** "30 分", "1 小时", "1.5 小时". */
export function durationLabel(minutes: number): string {
  return minutes < 60 ? `${minutes} 分` : `${minutes / 60} 小时`;
}

/** Which repeat chip a parsed rule stands for; only its kind is used. */
export function repeatOfRule(rule: string | null): Repeat {
  if (!rule) return "none";
  if (rule.includes("MO,TU,WE,TH,FR")) return "workday";
  if (rule.startsWith("FREQ=DAILY")) return "daily";
  if (rule.startsWith("FREQ=WEEKLY")) return "weekly";
  if (rule.startsWith("FREQ=MONTHLY")) return "monthly";
  return "none";
}

/** Local start instant of a date key and "HH:MM", or NaN when either is incomplete. */
export function startOf(date: string, time: string): number {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const t = /^(\d{1,2}):(\d{2})/.exec(time);
  if (!d || !t) return Number.NaN;
  return new Date(+d[1], +d[2] - 1, +d[3], +t[1], +t[2], 0, 0).getTime();
}

/**
 * The days of a parsed weekly rule that one weekday of the form's date cannot carry: several days
 * (每周一三五) or every few weeks (每两周三). The rule without its DTSTART, or null.
 */
export function weeklyOfRule(rule: string | null): string | null {
  if (!rule?.startsWith("FREQ=WEEKLY")) return null;
  const parts = rule.split(";").filter((p) => !p.startsWith("DTSTART="));
  const days = parts.find((p) => p.startsWith("BYDAY="))?.slice(6).split(",") ?? [];
  const interval = Number.parseInt(parts.find((p) => p.startsWith("INTERVAL="))?.slice(9) ?? "1", 10);
  return days.length > 1 || interval > 1 ? parts.join(";") : null;
}

/** The rule saved for a repeat choice, built from the form's date, or from the phrase's weekdays when it named several. */
export function ruleOf(repeat: Repeat, date: string, weekly: string | null = null): string | null {
  switch (repeat) {
    case "daily":
      return "FREQ=DAILY";
    case "workday":
      return weekly ?? "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR";
    case "weekly":
      return weekly ?? `FREQ=WEEKLY;BYDAY=${WEEKDAY_CODES[new Date(parseDayKey(date)).getDay()]}`;
    case "monthly":
      return `FREQ=MONTHLY;BYMONTHDAY=${Number.parseInt(date.slice(8, 10), 10)}`;
    default:
      return null;
  }
}

/** The schedule form's fields that a parsed phrase fills. */
export interface ScheduleForm {
  title: string;
  date: string;
  time: string;
  duration: number;
  repeat: Repeat;
  /** The phrase's weekdays when one weekday cannot say them (see weeklyOfRule). */
  weekly: string | null;
}

/** The form once a parse result has filled it: title, date, time, the duration when the result has an end, and the repeat kind. */
export function formOfParse(form: ScheduleForm, result: ParsedSchedule): ScheduleForm {
  const minutes = result.end != null ? Math.round((result.end - result.start) / 60_000) : 0;
  return {
    title: result.title,
    date: dayKeyOf(result.start),
    time: clockText(result.start),
    duration: minutes > 0 ? minutes : form.duration,
    repeat: repeatOfRule(result.rrule),
    weekly: weeklyOfRule(result.rrule),
  };
}

export function statusLine(parsed: ParsedSchedule | null): string {
  if (!parsed) return "还没识别到时间，直接在下面选";
  if (parsed.assumedTime) return "识别到日期，但没说几点 —— 先按下面这个时间，可以改";
  return parsed.matched.length ? `已识别：${parsed.matched.slice(0, 3).join(" / ")}` : "已识别";
}

function Chip({ on, onClick, children }: { on: boolean; onClick: () => void; children: React.ReactNode }) {
  return (
    <button type="button" className={`chip${on ? " is-on" : ""}`} aria-pressed={on} onClick={onClick}>
      {children}
    </button>
  );
}

export function CaptureSheet() {
  const open = useApp((s) => s.captureOpen);
  const captureMode = useApp((s) => s.captureMode);

  const [mode, setMode] = useState<CaptureMode>(captureMode);
  const [body, setBody] = useState("");
  const [title, setTitle] = useState("");
  const [phrase, setPhrase] = useState("");
  const [date, setDate] = useState(todayKey);
  const [time, setTime] = useState("09:00");
  const [duration, setDuration] = useState(60);
  const [repeat, setRepeat] = useState<Repeat>("none");
  const [weekly, setWeekly] = useState<string | null>(null);
  const [reminder, setReminder] = useState<number | null>(15);
  const [isPrivate, setPrivate] = useState(false);
  const [saving, setSaving] = useState(false);
  const [parsed, setParsed] = useState<ParsedSchedule | null>(null);
  const [ruleText, setRuleText] = useState("");

  // Read by answers that arrive after the render that asked for them.
  const manual = useRef(false);
  const parseSeq = useRef(0);
  // The phrase as typed and the parse asked for it, so a save clicked before the answer arrives waits for it.
  const phraseRef = useRef("");
  const parsing = useRef<{ phrase: string; answer: Promise<ParsedSchedule | null> } | null>(null);

  function setManual(on: boolean) {
    manual.current = on;
  }

  // Before paint, so the sheet never shows the last use's text for a frame.
  useLayoutEffect(() => {
    if (!open) return;
    setMode(captureMode);
    setBody("");
    setTitle("");
    setPhrase("");
    phraseRef.current = "";
    parsing.current = null;
    setParsed(null);
    parseSeq.current++;
    setDuration(60);
    setRepeat("none");
    setWeekly(null);
    setReminder(15);
    setPrivate(false);
    setManual(false);
  }, [open, captureMode]);

  function applyForm(f: ScheduleForm) {
    setTitle(f.title);
    setDate(f.date);
    setTime(f.time);
    setDuration(f.duration);
    setRepeat(f.repeat);
    setWeekly(f.weekly);
  }

  function onPhrase(text: string) {
    setPhrase(text);
    phraseRef.current = text;
    setManual(false);
    const seq = ++parseSeq.current;
    if (!text.trim()) {
      parsing.current = null;
      setParsed(null);
      return;
    }
    const answer = api.parseSchedulePhrase(text).then(
      (result) => result,
      (e) => {
        console.warn("[capture] 解析失败", e);
        return null;
      },
    );
    parsing.current = { phrase: text, answer };
    void answer.then((result) => {
      if (seq !== parseSeq.current) return;
      setParsed(result);
      if (result && !manual.current) applyForm(formOfParse({ title, date, time, duration, repeat, weekly }, result));
    });
  }

  const start = startOf(date, time);
  const end = start + duration * 60_000;
  const rule = ruleOf(repeat, date, weekly);

  useEffect(() => {
    let live = true;
    if (!rule) {
      setRuleText("");
      return;
    }
    api.describeRule(rule).then(
      (text) => live && setRuleText(text),
      (e) => {
        console.warn("[capture] 规则描述失败", e);
        if (live) setRuleText("");
      },
    );
    return () => {
      live = false;
    };
  }, [rule]);

  function afterSave(message: string) {
    closeCapture();
    setBody("");
    setTitle("");
    setPhrase("");
    phraseRef.current = "";
    parsing.current = null;
    setParsed(null);
    setManual(false);
    void refresh();
    toast(message, "ok");
  }

  async function saveSchedule() {
    // 保存 may come before the answer for the phrase as it stands: the form is what that answer makes it.
    let form: ScheduleForm = { title, date, time, duration, repeat, weekly };
    let result = parsed;
    const pending = parsing.current;
    if (pending && pending.phrase === phraseRef.current) {
      setSaving(true);
      result = await pending.answer;
      setSaving(false);
      if (pending !== parsing.current) return; // the phrase changed while waiting; the user saves again
      setParsed(result);
      if (result && !manual.current) {
        form = formOfParse(form, result);
        applyForm(form);
      }
    }
    const name = form.title.trim() || result?.title.trim() || phraseRef.current.trim();
    if (!name) {
      toast("先说一件事，比如「明天下午三点开会」", "warn");
      return;
    }
    const begin = startOf(form.date, form.time);
    if (Number.isNaN(begin)) {
      toast("先选好日期和时间", "warn");
      return;
    }
    const savedRule = ruleOf(form.repeat, form.date, form.weekly);
    setSaving(true);
    try {
      const result = await api.createSchedule({
        title: name,
        content: null,
        start: begin,
        end: begin + form.duration * 60_000,
        rrule: savedRule,
        isPrivate,
        reminderMinutes: reminder,
      });
      afterSave(savedRule ? `已创建，往后排了 ${result.created} 次` : "已加入日程");
    } catch (e) {
      console.error("[capture] 保存日程失败", e);
      toast("保存失败，请重试", "warn");
    } finally {
      setSaving(false);
    }
  }

  async function saveText() {
    const text = body.trim();
    const name = title.trim();
    // A moment has no title of its own, so a title left over from the note mode does not make it worth saving.
    if (mode === "moment" ? !text : !text && !name) {
      toast("写点什么再保存", "warn");
      return;
    }
    setSaving(true);
    try {
      if (mode === "moment") {
        const entry = await api.createEntry({ kind: "moment", content: text, source: "quick", is_private: isPrivate ? 1 : 0 });
        await tagEntry(entry.id, text);
        afterSave("记下了");
      } else {
        const books = await api.listBooks("note");
        const bookId = books[0]?.id ?? (await api.getDiaryBookId());
        const entry = await api.createEntry({
          kind: "note",
          title: name || null,
          content: text,
          book_id: bookId,
          is_private: isPrivate ? 1 : 0,
          source: "manual",
        });
        await tagEntry(entry.id, text);
        await api.syncLinks(entry.id, text);
        afterSave("笔记已保存");
      }
    } catch (e) {
      console.error("[capture] 保存失败", e);
      toast("保存失败，请重试", "warn");
    } finally {
      setSaving(false);
    }
  }

  async function tagEntry(id: string, text: string) {
    const names = await api.extractTags(text);
    if (names.length) await api.setEntryTags(id, names);
  }

  function save() {
    if (saving) return;
    void (mode === "schedule" ? saveSchedule() : saveText());
  }

  const header = (
    <div className="mode-switch" role="tablist" aria-label="记录类型">
      {MODES.map(({ mode: m, label, icon: Icon }) => (
        <button
          key={m}
          type="button"
          role="tab"
          aria-selected={m === mode}
          className={`mode-btn${m === mode ? " is-on" : ""}`}
          onClick={() => setMode(m)}
        >
          <Icon size={14} />
          {label}
        </button>
      ))}
    </div>
  );

  const footer = (
    <div className="capture-foot">
      <button type="button" className="private-box" role="checkbox" aria-checked={isPrivate} onClick={() => setPrivate(!isPrivate)}>
        <span className={`private-square${isPrivate ? " is-on" : ""}`}>{isPrivate && <Check size={11} strokeWidth={3} />}</span>
        私密（不进 AI、不进回顾）
      </button>
      <Button onClick={save} loading={saving}>
        保存
      </Button>
    </div>
  );

  return (
    <Sheet open={open} onClose={closeCapture} title={header} footer={footer}>
      <div className="capture" data-mode={mode}>
        {mode === "schedule" ? (
          <>
            <Input
              key="phrase"
              className="capture-phrase"
              value={phrase}
              onValueChange={onPhrase}
              placeholder="明天下午三点和张总开会一小时"
              aria-label="一句话日程"
              autoFocus
            />
            <div className="schedule-form">
              <div className="form-status">
                <Sparkles size={13} />
                <span>{statusLine(parsed)}</span>
              </div>
              <Input
                key="schedule-title"
                value={title}
                onValueChange={(v) => {
                  setTitle(v);
                  setManual(true);
                }}
                placeholder="日程标题"
                aria-label="日程标题"
              />
              <div className="form-when">
                <DateField
                  label="日期"
                  value={date}
                  onChange={(v) => {
                    setDate(v);
                    setManual(true);
                  }}
                />
                <TimeField
                  label="时间"
                  value={time}
                  onChange={(v) => {
                    setTime(v);
                    setManual(true);
                  }}
                />
                <span className="form-caption num">
                  {Number.isNaN(start) ? "" : `${weekdayName(start)} · 到 ${clockText(end)}`}
                </span>
              </div>
              <div className="form-row">
                <span className="form-label">时长</span>
                <div className="chips">
                  {DURATIONS.map((m) => (
                    <Chip
                      key={m}
                      on={duration === m}
                      onClick={() => {
                        setDuration(m);
                        setManual(true);
                      }}
                    >
                      {durationLabel(m)}
                    </Chip>
                  ))}
                </div>
              </div>
              <div className="form-row">
                <span className="form-label">重复</span>
                <div className="chips">
                  {REPEATS.map((r) => (
                    <Chip
                      key={r.value}
                      on={repeat === r.value}
                      onClick={() => {
                        setRepeat(r.value);
                        setWeekly(null); // a chip chosen by hand repeats on the form's date
                        setManual(true);
                      }}
                    >
                      {r.label}
                    </Chip>
                  ))}
                  {rule && ruleText && <span className="rule-text">{ruleText}</span>}
                </div>
              </div>
              <div className="form-row">
                <span className="form-label">提醒</span>
                <div className="chips">
                  {REMINDERS.map((r) => (
                    <Chip key={String(r.value)} on={reminder === r.value} onClick={() => setReminder(r.value)}>
                      {r.label}
                    </Chip>
                  ))}
                </div>
              </div>
            </div>
            <p className="capture-help">
              说「每周一 9:00 晨会」会直接排成重复日程；说「后天中午和张总吃饭」也能听懂。全部本地解析，不联网。
            </p>
          </>
        ) : (
          <>
            {mode === "note" && (
              <Input
                key="note-title"
                className="capture-note-title"
                value={title}
                onValueChange={setTitle}
                placeholder="笔记标题（可留空）"
                aria-label="笔记标题"
                autoFocus
              />
            )}
            <Textarea
              key={`body-${mode}`}
              className={`capture-body${mode === "moment" ? " font-serif" : ""}`}
              value={body}
              onValueChange={setBody}
              placeholder={mode === "moment" ? "刚才发生了什么？一句话就够（#标签 也可以）" : "写正文，支持 #标签"}
              aria-label="正文"
              autoFocus={mode === "moment"}
            />
            {mode === "moment" ? (
              <button
                type="button"
                className="capture-link"
                onClick={() => {
                  closeCapture();
                  openEditor();
                }}
              >
                想写成长一点的日记？→
              </button>
            ) : (
              <button
                type="button"
                className="capture-link"
                onClick={() => {
                  closeCapture();
                  openNote("new");
                }}
              >
                用块编辑器写（标题 / 待办 / 图片 / [[ 双链）→
              </button>
            )}
            <p className="capture-help">
              {mode === "moment"
                ? "瞬间会以「此刻」落进时间轴，不占日记的位置。"
                : "笔记进「随手笔记」本子；块编辑器支持待办、图片与双链。"}
            </p>
          </>
        )}
      </div>
    </Sheet>
  );
}
