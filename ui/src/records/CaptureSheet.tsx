import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { CalendarClock, Check, NotebookPen, Sparkles, X, Zap, type LucideIcon } from "lucide-react";
import * as api from "../api";
import type { EditScope, Entry, ParsedPiece, ParsedSchedule } from "../api";
import { useStore } from "../app/createStore";
import { Button } from "../app/Button";
import { clockText, dayKeyOf, parseDayKey, shiftDayKey, todayKey, weekdayName } from "../app/dates";
import { Sheet } from "../app/Sheet";
import { Input, Textarea } from "../app/TextField";
import { closeCapture, openEditor, openNote, refresh, useApp, type CaptureMode } from "../app/store";
import { toast } from "../app/toast";
import { clearDraft, editStore, readDraft, stopEditing, writeDraft } from "./editing";
import { readBase64 } from "./files";
import "./capture.css";
import { DateField, TimeField } from "../app/Pickers";

export type Repeat = "none" | "daily" | "workday" | "weekly" | "monthly" | "lunar";

const MODES: { mode: CaptureMode; label: string; icon: LucideIcon }[] = [
  { mode: "moment", label: "记一笔", icon: Zap },
  { mode: "schedule", label: "写日程", icon: CalendarClock },
  { mode: "note", label: "新笔记", icon: NotebookPen },
];

export const DURATIONS = [30, 60, 90, 120];
/** The duration of a phrase that names none. */
export const DEFAULT_DURATION = 60;
export const DEFAULT_REMINDER = 15;
/** The parser's title when nothing of the phrase is left for one. */
const UNTITLED = "未命名日程";

const REPEATS: { value: Repeat; label: string }[] = [
  { value: "none", label: "不重复" },
  { value: "daily", label: "每天" },
  { value: "workday", label: "工作日" },
  { value: "weekly", label: "每周" },
  { value: "monthly", label: "每月" },
];

// Only a phrase can name a lunar date, so its chip shows only for a rule that came from one.
const LUNAR_REPEAT = { value: "lunar" as const, label: "每年农历" };

/** 工作日 as the State Council has it: public holidays off, make-up weekends on. */
export const WORKDAY_RULE = "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN";

const REMINDERS: { value: number | null; label: string }[] = [
  { value: null, label: "不提醒" },
  { value: 0, label: "准点" },
  { value: 5, label: "提前 5 分" },
  { value: 15, label: "提前 15 分" },
  { value: 30, label: "提前 30 分" },
];

const WEEKDAY_CODES = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"];

/** A reminder chip's label; a phrase may ask for an amount no fixed chip carries (提前1小时). */
export function reminderLabel(minutes: number | null): string {
  if (minutes == null) return "不提醒";
  if (minutes === 0) return "准点";
  if (minutes >= 60 && minutes % 60 === 0) return `提前 ${minutes / 60} 小时`;
  return `提前 ${minutes} 分`;
}

export const SCOPES: { value: EditScope; label: string }[] = [
  { value: "one", label: "只改这一次" },
  { value: "following", label: "这次及以后" },
  { value: "all", label: "全部" },
];

/** "30 分", "1 小时", "1.5 小时". */
export function durationLabel(minutes: number): string {
  return minutes < 60 ? `${minutes} 分` : `${minutes / 60} 小时`;
}

/** Which repeat chip a parsed rule stands for; only its kind is used. */
export function repeatOfRule(rule: string | null): Repeat {
  if (!rule) return "none";
  if (rule.includes("X-LUNAR=")) return "lunar";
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
  // A lunar date is the phrase's own as well: no chip and no form date can say it.
  if (rule?.includes("X-LUNAR=")) return rule.split(";").filter((p) => !p.startsWith("DTSTART=")).join(";");
  if (!rule?.startsWith("FREQ=WEEKLY")) return null;
  const parts = rule.split(";").filter((p) => !p.startsWith("DTSTART="));
  const days = parts.find((p) => p.startsWith("BYDAY="))?.slice(6).split(",") ?? [];
  const interval = Number.parseInt(parts.find((p) => p.startsWith("INTERVAL="))?.slice(9) ?? "1", 10);
  return days.length > 1 || interval > 1 ? parts.join(";") : null;
}

/**
 * The part of a parsed rule that the form's date cannot carry: several weekdays or every few weeks (see
 * weeklyOfRule), or a month's last day (每月最后一天, 每月31号). The rule without its DTSTART, or null.
 */
export function keptRuleOf(rule: string | null): string | null {
  if (rule?.startsWith("FREQ=MONTHLY")) {
    const parts = rule.split(";").filter((p) => !p.startsWith("DTSTART="));
    return parts.includes("BYMONTHDAY=-1") ? parts.join(";") : null;
  }
  return weeklyOfRule(rule);
}

/** The rule saved for a repeat choice, built from the form's date, or from the phrase's days when the date cannot say them. */
export function ruleOf(repeat: Repeat, date: string, weekly: string | null = null): string | null {
  const kept = (freq: string) => (weekly?.startsWith(freq) ? weekly : null);
  switch (repeat) {
    case "daily":
      return "FREQ=DAILY";
    case "workday":
      return kept("FREQ=WEEKLY") ?? WORKDAY_RULE;
    case "weekly":
      return kept("FREQ=WEEKLY") ?? `FREQ=WEEKLY;BYDAY=${WEEKDAY_CODES[new Date(parseDayKey(date)).getDay()]}`;
    case "monthly":
      return kept("FREQ=MONTHLY") ?? `FREQ=MONTHLY;BYMONTHDAY=${Number.parseInt(date.slice(8, 10), 10)}`;
    case "lunar":
      return weekly;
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

/**
 * The form once a parse result has filled it: title, date, time, the repeat kind, and the duration the phrase
 * names as it stands (the default when it names none, never one left over from earlier text).
 */
export function formOfParse(result: ParsedSchedule): ScheduleForm {
  const minutes = result.end != null ? Math.round((result.end - result.start) / 60_000) : 0;
  return {
    title: result.title,
    date: dayKeyOf(result.start),
    time: clockText(result.start),
    duration: minutes > 0 ? minutes : DEFAULT_DURATION,
    repeat: repeatOfRule(result.rrule),
    weekly: keptRuleOf(result.rrule),
  };
}

/**
 * The phrase with one recognised piece held out of parsing: it is quoted 「」, so it stays in the title.
 * Offsets are UTF-16, as the parser gives them.
 */
export function keepPiece(phrase: string, piece: ParsedPiece): string {
  return `${phrase.slice(0, piece.from)}「${phrase.slice(piece.from, piece.to)}」${phrase.slice(piece.to)}`;
}

/** The phrase cut into plain runs and recognised pieces, in order, for highlighting. */
export function phraseRuns(phrase: string, pieces: ParsedPiece[]): { text: string; piece: ParsedPiece | null }[] {
  const sorted = [...pieces].filter((p) => p.to > p.from && p.to <= phrase.length).sort((a, b) => a.from - b.from);
  const out: { text: string; piece: ParsedPiece | null }[] = [];
  let at = 0;
  for (const p of sorted) {
    if (p.from < at) continue; // a piece inside one already shown
    if (p.from > at) out.push({ text: phrase.slice(at, p.from), piece: null });
    out.push({ text: phrase.slice(p.from, p.to), piece: p });
    at = p.to;
  }
  if (at < phrase.length) out.push({ text: phrase.slice(at), piece: null });
  return out;
}

const PIECE_LABEL: Record<ParsedPiece["kind"], string> = {
  repeat: "重复",
  date: "日期",
  time: "时间",
  offset: "从现在起",
  duration: "时长",
  range: "到几点",
  reminder: "提醒",
};

/** The form of a saved schedule being changed. */
export function formOfEntry(entry: Entry, rule: string | null): ScheduleForm {
  const minutes = entry.end_at != null && entry.end_at > entry.occurred_at ? Math.round((entry.end_at - entry.occurred_at) / 60_000) : DEFAULT_DURATION;
  return {
    title: entry.title ?? "",
    date: dayKeyOf(entry.occurred_at),
    time: clockText(entry.occurred_at),
    duration: minutes,
    repeat: repeatOfRule(rule),
    weekly: keptRuleOf(rule),
  };
}

export function statusLine(parsed: ParsedSchedule | null): string {
  if (!parsed) return "还没识别到时间，直接在下面选";
  if (parsed.problem) return parsed.problem;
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

/** The phrase as the parser read it: each recognised piece highlighted, dismissible by × or Backspace. */
function PhrasePieces({ phrase, parsed, onKeep }: { phrase: string; parsed: ParsedSchedule | null; onKeep: (p: ParsedPiece) => void }) {
  const pieces = parsed?.pieces ?? [];
  if (!pieces.length) return null;
  return (
    <div className="phrase-pieces" aria-label="识别到的部分">
      {phraseRuns(phrase, pieces).map((run, i) =>
        run.piece ? (
          <span key={i} className={`phrase-piece is-${run.piece.kind}`} title={PIECE_LABEL[run.piece.kind]}>
            {run.text}
            <button
              type="button"
              className="phrase-piece-x"
              aria-label={`不识别「${run.text}」，留在标题里`}
              onClick={() => onKeep(run.piece!)}
              onKeyDown={(e) => {
                if (e.key === "Backspace" || e.key === "Delete") {
                  e.preventDefault();
                  onKeep(run.piece!);
                }
              }}
            >
              <X size={10} strokeWidth={3} />
            </button>
          </span>
        ) : (
          <span key={i} className="phrase-rest">
            {run.text}
          </span>
        ),
      )}
    </div>
  );
}

export function CaptureSheet() {
  const open = useApp((s) => s.captureOpen);
  const captureMode = useApp((s) => s.captureMode);
  const editing = useStore(editStore, (s) => s.entry);

  const [mode, setMode] = useState<CaptureMode>(captureMode);
  const [body, setBody] = useState("");
  const [title, setTitle] = useState("");
  const [phrase, setPhrase] = useState("");
  const [date, setDate] = useState(todayKey);
  const [time, setTime] = useState("09:00");
  const [duration, setDuration] = useState(DEFAULT_DURATION);
  const [repeat, setRepeat] = useState<Repeat>("none");
  const [weekly, setWeekly] = useState<string | null>(null);
  // undefined while changing a saved schedule: its reminders stay as they are unless a chip is chosen.
  const [reminder, setReminder] = useState<number | null | undefined>(DEFAULT_REMINDER);
  const [isPrivate, setPrivate] = useState(false);
  const [saving, setSaving] = useState(false);
  const [parsed, setParsed] = useState<ParsedSchedule | null>(null);
  const [ruleText, setRuleText] = useState("");
  const [scope, setScope] = useState<EditScope>("one");
  // The rule of the series being changed, so that an untouched repeat choice leaves the rule alone.
  const [savedRule, setSavedRule] = useState<string | null>(null);
  const [holidayNote, setHolidayNote] = useState("");

  // Read by answers that arrive after the render that asked for them.
  const manual = useRef(false);
  const parseSeq = useRef(0);
  // The reminder chip was set by the phrase, so it goes back when the phrase stops asking for it.
  const reminderByPhrase = useRef(false);
  // The phrase as typed and the parse asked for it, so a save clicked before the answer arrives waits for it.
  const phraseRef = useRef("");
  const parsing = useRef<{ phrase: string; answer: Promise<ParsedSchedule | null> } | null>(null);
  const phraseField = useRef<HTMLInputElement>(null);
  // A repeat chip was chosen by hand while changing a saved schedule.
  const repeatTouched = useRef(false);

  function setManual(on: boolean) {
    manual.current = on;
  }

  // Before paint, so the sheet never shows the last use's text for a frame.
  useLayoutEffect(() => {
    if (!open) return;
    const entry = editStore.get().entry;
    setMode(entry ? (entry.kind === "schedule" ? "schedule" : "moment") : captureMode);
    const draft = entry ? null : readDraft();
    draftRead.current = true;
    setBody(entry ? (entry.kind === "schedule" ? "" : (entry.content ?? "")) : (draft?.body ?? ""));
    setTitle(draft?.title ?? "");
    setPhrase(draft?.phrase ?? "");
    phraseRef.current = draft?.phrase ?? "";
    parsing.current = null;
    setParsed(null);
    parseSeq.current++;
    setDuration(DEFAULT_DURATION);
    setRepeat("none");
    setWeekly(null);
    setReminder(entry ? undefined : DEFAULT_REMINDER);
    reminderByPhrase.current = false;
    setPrivate(entry ? entry.is_private === 1 : false);
    setManual(false);
    setScope("one");
    setSavedRule(null);
    repeatTouched.current = false;
    if (entry?.kind === "schedule") {
      setManual(true);
      applyForm(formOfEntry(entry, null));
      // An occurrence's rule lives on the series' first row.
      const carrier = entry.rrule ? Promise.resolve(entry) : entry.series_id ? api.getEntry(entry.series_id) : Promise.resolve(null);
      void carrier.then(
        async (row) => {
          let rule = row?.rrule ?? null;
          if (!rule && entry.series_id) {
            // The first row was removed alone and handed the rule on: the earliest live row carries it.
            const rows = await api.listSchedulesInRange(dayKeyOf(entry.occurred_at - 400 * 86_400_000), dayKeyOf(entry.occurred_at));
            rule = Object.values(rows).flat().find((r) => r.series_id === entry.series_id && r.rrule)?.rrule ?? null;
          }
          if (editStore.get().entry !== entry) return;
          setSavedRule(rule);
          setRepeat(repeatOfRule(rule));
          setWeekly(keptRuleOf(rule));
        },
        (e) => console.warn("[capture] 重复规则读取失败", e),
      );
    } else if (draft?.phrase) {
      onPhrase(draft.phrase);
    }
  }, [open, captureMode]);

  // However the sheet was closed, the next opening is for a new record again.
  useEffect(() => {
    if (!open) stopEditing();
  }, [open]);

  // What is typed outlives a close that did not save (backdrop, Escape, a reload).
  // Nothing is written before the first opening has read the draft back, so a fresh start cannot erase it.
  const draftRead = useRef(false);
  useEffect(() => {
    // Only what is typed into an open sheet for a new record; a sheet that closes after changing a saved
    // record must not leave that record's text behind as a draft.
    if (editing || !open || !draftRead.current) return;
    writeDraft({ body, title: mode === "schedule" && !phrase.trim() && !manual.current ? "" : title, phrase });
  }, [body, title, phrase, editing, mode, open]);

  function applyForm(f: ScheduleForm) {
    setTitle(f.title);
    setDate(f.date);
    setTime(f.time);
    setDuration(f.duration);
    setRepeat(f.repeat);
    setWeekly(f.weekly);
  }

  function applyReminder(result: ParsedSchedule) {
    if (result.reminder) {
      setReminder(result.reminder.minutes);
      reminderByPhrase.current = true;
    } else if (reminderByPhrase.current) {
      setReminder(editStore.get().entry ? undefined : DEFAULT_REMINDER);
      reminderByPhrase.current = false;
    }
  }

  function onPhrase(text: string) {
    setPhrase(text);
    phraseRef.current = text;
    setManual(false);
    const seq = ++parseSeq.current;
    if (!text.trim()) {
      parsing.current = null;
      setParsed(null);
      if (reminderByPhrase.current) {
        setReminder(editStore.get().entry ? undefined : DEFAULT_REMINDER);
        reminderByPhrase.current = false;
      }
      return;
    }
    const answer = api.parseSchedulePhrase(text, Date.now()).then(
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
      if (result && !manual.current) {
        applyForm(formOfParseKeeping(result));
        applyReminder(result);
      }
    });
  }

  // A phrase typed while changing a saved schedule ("下周三下午4点") may name only the time: the
  // schedule keeps its title, its day and its repetition then.
  const savedRuleRef = useRef<string | null>(null);
  savedRuleRef.current = savedRule;
  function formOfParseKeeping(result: ParsedSchedule): ScheduleForm {
    let form = formOfParse(result);
    const entry = editStore.get().entry;
    if (!entry) return form;
    if (result.title === UNTITLED) form = { ...form, title: entry.title ?? "" };
    const namesDay = (result.pieces ?? []).some((p) => p.kind === "date" || p.kind === "offset");
    if (!namesDay && !result.rrule) form = { ...form, date: dayKeyOf(entry.occurred_at) };
    if (!result.rrule) form = { ...form, repeat: repeatOfRule(savedRuleRef.current), weekly: keptRuleOf(savedRuleRef.current) };
    return form;
  }

  function keep(piece: ParsedPiece) {
    onPhrase(keepPiece(phraseRef.current, piece));
    phraseField.current?.focus();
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

  // A working-day rule whose coming month reaches a year without a holiday table says so, once, here.
  const holidayEnd = rule?.includes("X-HOLIDAYS=") && /^\d{4}-\d{2}-\d{2}$/.test(date) ? shiftDayKey(date, 30) : null;
  useEffect(() => {
    let live = true;
    if (!holidayEnd) {
      setHolidayNote("");
      return;
    }
    api.holidayOfDay(holidayEnd).then(
      (h) => live && setHolidayNote(h.note ?? ""),
      () => live && setHolidayNote(""),
    );
    return () => {
      live = false;
    };
  }, [holidayEnd]);

  function afterSave(message: string) {
    closeCapture();
    // A change to a saved record leaves the draft of a new one alone.
    if (!editStore.get().entry) clearDraft();
    stopEditing();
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

  function close() {
    closeCapture();
    stopEditing();
  }

  async function saveSchedule() {
    // 保存 may come before the answer for the phrase as it stands: the form is what that answer makes it.
    let form: ScheduleForm = { title, date, time, duration, repeat, weekly };
    let result = parsed;
    let remind = reminder;
    const pending = parsing.current;
    if (pending && pending.phrase === phraseRef.current) {
      setSaving(true);
      result = await pending.answer;
      setSaving(false);
      if (pending !== parsing.current) return; // the phrase changed while waiting; the user saves again
      setParsed(result);
      if (result && !manual.current) {
        form = formOfParseKeeping(result);
        applyForm(form);
        if (result.reminder) remind = result.reminder.minutes;
        applyReminder(result);
      }
    }
    if (result?.problem && !manual.current) {
      toast(result.problem, "warn");
      return;
    }
    if (result?.refused && phraseRef.current.trim()) {
      toast(result.hint ?? "这句话里有排不了的日子", "warn");
      return;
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
    const formRule = ruleOf(form.repeat, form.date, form.weekly);
    const entry = editStore.get().entry;
    setSaving(true);
    try {
      if (entry) {
        const bare = (r: string | null) => (r ? r.split(";").filter((p) => !/^(DTSTART|UNTIL)=/.test(p)).join(";") : "");
        const patch: api.SeriesPatch = { title: name, start: begin, end: begin + form.duration * 60_000, is_private: isPrivate };
        const oneOfSeries = entry.series_id != null && scope === "one";
        if (oneOfSeries && repeatTouched.current && bare(formRule) !== bare(savedRule)) {
          toast("只改这一次时不能改重复方式，请选「这次及以后」或「全部」", "warn");
          return;
        }
        // One occurrence moved to another day keeps its series' rule; the rule follows the form otherwise.
        if (!oneOfSeries && bare(formRule) !== bare(savedRule)) patch.rrule = formRule;
        if (remind !== undefined) patch.reminderMinutes = remind;
        await api.updateSeries(entry.id, entry.series_id ? scope : "one", patch);
        afterSave("改好了");
        return;
      }
      const made = await api.createSchedule({
        title: name,
        content: null,
        start: begin,
        end: begin + form.duration * 60_000,
        rrule: formRule,
        isPrivate,
        reminderMinutes: remind ?? null,
      });
      afterSave(formRule ? `已创建，往后排了 ${made.created} 次` : "已加入日程");
    } catch (e) {
      console.error("[capture] 保存日程失败", e);
      // A change refused by the core (the schedule was removed on another device meanwhile) says why.
      toast(entry && e instanceof Error && e.message ? e.message : "保存失败，请重试", "warn");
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
      const entry = editStore.get().entry;
      if (entry) {
        await api.updateSeries(entry.id, "one", { content: text, is_private: isPrivate });
        await tagEntry(entry.id, text, true);
        afterSave("改好了");
      } else if (mode === "moment") {
        const made = await api.createEntry({ kind: "moment", content: text, source: "quick", is_private: isPrivate ? 1 : 0 });
        await tagEntry(made.id, text);
        await addPhotos(made.id);
        afterSave("记下了");
      } else {
        const books = await api.listBooks("note");
        const bookId = books[0]?.id ?? (await api.getDiaryBookId());
        const made = await api.createEntry({
          kind: "note",
          title: name || null,
          content: text,
          book_id: bookId,
          is_private: isPrivate ? 1 : 0,
          source: "manual",
        });
        await tagEntry(made.id, text);
        await api.syncLinks(made.id, text);
        afterSave("笔记已保存");
      }
    } catch (e) {
      console.error("[capture] 保存失败", e);
      toast("保存失败，请重试", "warn");
    } finally {
      setSaving(false);
    }
  }

  async function tagEntry(id: string, text: string, replace = false) {
    const names = await api.extractTags(text);
    if (names.length || replace) await api.setEntryTags(id, names);
  }

  // Photos chosen for a new moment; they are stored once the moment exists.
  const [photos, setPhotos] = useState<File[]>([]);
  useLayoutEffect(() => {
    if (open) setPhotos([]);
  }, [open]);
  async function addPhotos(id: string) {
    for (const file of photos) await api.addImage(id, file.name, await readBase64(file));
  }

  function save() {
    if (saving) return;
    void (mode === "schedule" ? saveSchedule() : saveText());
  }

  const header = editing ? (
    <span className="capture-edit-title">{editing.kind === "schedule" ? "改日程" : "改瞬间"}</span>
  ) : (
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

  const reminderChoices = reminder != null && !REMINDERS.some((r) => r.value === reminder) ? [...REMINDERS, { value: reminder, label: reminderLabel(reminder) }] : REMINDERS;

  return (
    <Sheet open={open} onClose={close} title={header} footer={footer}>
      <div className="capture" data-mode={mode}>
        {mode === "schedule" ? (
          <>
            <Input
              key="phrase"
              ref={phraseField}
              className="capture-phrase"
              value={phrase}
              onValueChange={onPhrase}
              placeholder={editing ? "说一句新的时间，比如「下周三下午4点」" : "明天下午三点和张总开会一小时"}
              aria-label="一句话日程"
              autoFocus
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  save();
                }
              }}
            />
            <PhrasePieces phrase={phrase} parsed={parsed} onKeep={keep} />
            <div className="schedule-form">
              <div className={`form-status${parsed?.problem ? " is-problem" : ""}`} role={parsed?.problem ? "alert" : undefined}>
                <Sparkles size={13} />
                <span>{statusLine(parsed)}</span>
              </div>
              {parsed?.hint && phrase.trim() && (
                <div className={`form-hint${parsed.refused ? " is-refused" : ""}`} role="note">
                  {parsed.hint}
                </div>
              )}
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
                  {(repeat === "lunar" ? [...REPEATS, LUNAR_REPEAT] : REPEATS).map((r) => (
                    <Chip
                      key={r.value}
                      on={repeat === r.value}
                      onClick={() => {
                        if (r.value === repeat && r.value === "lunar") return;
                        setRepeat(r.value);
                        setWeekly(null); // a chip chosen by hand repeats on the form's date
                        repeatTouched.current = true;
                        setManual(true);
                      }}
                    >
                      {r.label}
                    </Chip>
                  ))}
                  {rule && ruleText && <span className="rule-text">{ruleText}</span>}
                </div>
              </div>
              {holidayNote && <p className="form-note muted">{holidayNote}</p>}
              <div className="form-row">
                <span className="form-label">提醒</span>
                <div className="chips">
                  {editing && (
                    <Chip on={reminder === undefined} onClick={() => setReminder(undefined)}>
                      不变
                    </Chip>
                  )}
                  {reminderChoices.map((r) => (
                    <Chip
                      key={String(r.value)}
                      on={reminder === r.value}
                      onClick={() => {
                        setReminder(r.value);
                        reminderByPhrase.current = false;
                      }}
                    >
                      {r.label}
                    </Chip>
                  ))}
                </div>
              </div>
              {editing?.series_id && (
                <div className="form-row">
                  <span className="form-label">范围</span>
                  <div className="chips" role="radiogroup" aria-label="改哪些">
                    {SCOPES.map((o) => (
                      <Chip key={o.value} on={scope === o.value} onClick={() => setScope(o.value)}>
                        {o.label}
                      </Chip>
                    ))}
                  </div>
                </div>
              )}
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
              onKeyDown={(e) => {
                if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  save();
                }
              }}
            />
            {mode === "moment" && !editing && (
              <label className="capture-photos">
                <input
                  type="file"
                  accept="image/*"
                  multiple
                  onChange={(e) => {
                    const files = Array.from(e.target.files ?? []);
                    e.target.value = "";
                    setPhotos((p) => [...p, ...files].slice(0, 9));
                  }}
                />
                配图{photos.length ? ` ${photos.length}/9` : ""}
              </label>
            )}
            {editing ? null : mode === "moment" ? (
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
