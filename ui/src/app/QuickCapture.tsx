// The quick capture window (`heye --capture`): one line, saved on Enter, then the window closes. A line in
// which the parser finds a date or a time becomes a schedule (reminded 15 minutes before, as the capture
// sheet's default); any other line is a moment. Escape closes without saving.
import { useEffect, useRef, useState } from "react";
import * as api from "../api";
import type { ParsedSchedule } from "../api";
import { clockText, dayHeading, dayKeyOf } from "./dates";
import { Input } from "./TextField";
import { applyTheme, systemPrefersDark } from "./theme";
import "./quick-capture.css";

const REMIND_BEFORE = 15;

function preview(parsed: ParsedSchedule | null): string {
  if (!parsed || parsed.matched.length === 0) return "回车记成瞬间";
  const when = `${dayHeading(dayKeyOf(parsed.start))} ${parsed.allDay ? "全天" : clockText(parsed.start)}`;
  return `回车排成日程：${when}${parsed.rrule ? " · 重复" : ""} · ${parsed.title || "（无标题）"}`;
}

export async function saveQuickLine(text: string, parsed: ParsedSchedule | null): Promise<"schedule" | "moment"> {
  if (parsed && parsed.matched.length > 0) {
    await api.createSchedule({
      title: parsed.title.trim() || text,
      content: null,
      start: parsed.start,
      end: parsed.end ?? parsed.start + 60 * 60_000,
      rrule: parsed.rrule,
      isPrivate: false,
      reminderMinutes: REMIND_BEFORE,
      source: "quick",
    });
    return "schedule";
  }
  const entry = await api.createEntry({ kind: "moment", content: text, source: "quick" });
  const tags = await api.extractTags(text);
  if (tags.length > 0) await api.setEntryTags(entry.id, tags);
  return "moment";
}

export function QuickCapture() {
  const [text, setText] = useState("");
  const [parsed, setParsed] = useState<ParsedSchedule | null>(null);
  const [state, setState] = useState<"typing" | "saving" | "saved">("typing");
  const [error, setError] = useState("");
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    document.title = "禾页 速记";
    // The journal's own theme, read without waiting for the database: the window is on screen for seconds.
    api.getMeta("theme").then(
      (t) => applyTheme(t === "dark" || (t == null && systemPrefersDark()) ? "dark" : "light"),
      () => applyTheme(systemPrefersDark() ? "dark" : "light"),
    );
    field.current?.focus();
    // Ready for typing: the Host reports the start-up time at this mark.
    requestAnimationFrame(() => requestAnimationFrame(() => (document.documentElement.dataset.shown = "capture")));
  }, []);

  useEffect(() => {
    const phrase = text.trim();
    if (phrase === "") return setParsed(null);
    let live = true;
    // The page's clock: "明天" is the day after the one the user sees.
    api.parseSchedulePhrase(phrase, Date.now()).then(
      (p) => live && setParsed(p),
      () => live && setParsed(null),
    );
    return () => {
      live = false;
    };
  }, [text]);

  async function save() {
    const line = text.trim();
    if (line === "") return setError("写点什么再回车");
    if (state !== "typing") return;
    setState("saving");
    setError("");
    try {
      const phrase = await api.parseSchedulePhrase(line, Date.now()).catch(() => null);
      const kind = await saveQuickLine(line, phrase);
      setState("saved");
      setText(kind === "schedule" ? "已加入日程" : "记下了");
      window.close();
    } catch (e) {
      console.error("[app] 速记保存失败", e);
      setError("保存失败，请重试");
      setState("typing");
    }
  }

  return (
    <main className="qc">
      <label className="qc-label" htmlFor="qc-line">
        禾页 速记
      </label>
      <Input
        id="qc-line"
        ref={field}
        className="qc-input"
        value={text}
        onValueChange={(v) => {
          setText(v);
          if (error) setError("");
        }}
        readOnly={state !== "typing"}
        placeholder="记一笔，或说个日程：明天下午三点开会"
        aria-describedby="qc-hint"
        onKeyDown={(e) => {
          if (e.nativeEvent.isComposing) return;
          if (e.key === "Enter") {
            e.preventDefault();
            void save();
          } else if (e.key === "Escape") {
            e.preventDefault();
            window.close();
          }
        }}
      />
      <p id="qc-hint" className={`qc-hint${error ? " is-error" : ""}`} role={error ? "alert" : undefined} aria-live="polite">
        {error || (state === "saved" ? text : preview(parsed))}
      </p>
    </main>
  );
}
