// Ctrl+K (⌘K on a Mac) from anywhere, text fields included: every screen, sheet and action by name, and the
// recent records, found by characters or pinyin. Enter runs the highlighted line, arrows move, Escape closes.
import { useEffect, useMemo, useState } from "react";
import * as api from "../api";
import type { Entry } from "../api";
import { KIND_STYLE } from "./theme";
import { entrySelection } from "./selection";
import { Sheet } from "./Sheet";
import { snippet } from "./snippet";
import { Input } from "./TextField";
import "./palette.css";
import { openCalendar, openCapture, openEditor, openNote, openPanel, setRoute, toggleTheme, useApp } from "./store";
import { rankItems, type PaletteItem } from "./palette";

function staticItems(theme: string): PaletteItem[] {
  const screen = "页面";
  const sheet = "记录";
  const panel = "功能";
  return [
    { id: "today", label: "今日", hint: screen, keywords: ["today"], run: () => setRoute("today") },
    { id: "timeline", label: "时光", hint: screen, keywords: ["时间轴", "timeline"], run: () => setRoute("timeline") },
    { id: "ai", label: "AI 助手", hint: screen, keywords: ["问答"], run: () => setRoute("ai") },
    { id: "me", label: "我的", hint: screen, keywords: ["设置", "settings"], run: () => setRoute("me") },
    { id: "moment", label: "记一笔", hint: sheet, keywords: ["瞬间", "速记"], run: () => openCapture("moment") },
    { id: "schedule", label: "写日程", hint: sheet, keywords: ["日程", "安排"], run: () => openCapture("schedule") },
    { id: "note", label: "新笔记", hint: sheet, keywords: ["笔记"], run: () => openCapture("note") },
    { id: "blocks", label: "用块编辑器写笔记", hint: sheet, keywords: ["笔记", "待办", "双链"], run: () => openNote("new") },
    { id: "diary", label: "写今天的日记", hint: sheet, keywords: ["日记", "diary"], run: () => openEditor() },
    { id: "calendar", label: "日程日历", hint: panel, keywords: ["日历", "calendar"], run: () => openCalendar() },
    { id: "goals", label: "目标", hint: panel, keywords: ["打卡"], run: () => openPanel("goals") },
    { id: "week", label: "周报", hint: panel, keywords: ["回顾"], run: () => openPanel("review", "week") },
    { id: "month", label: "月报", hint: panel, keywords: ["回顾"], run: () => openPanel("review", "month") },
    { id: "year", label: "年报", hint: panel, keywords: ["回顾"], run: () => openPanel("review", "year") },
    { id: "sync", label: "云同步", hint: panel, keywords: ["备份", "sync"], run: () => openPanel("sync") },
    { id: "aiSettings", label: "AI 设置", hint: panel, keywords: ["DeepSeek"], run: () => openPanel("aiSettings") },
    { id: "theme", label: theme === "dark" ? "切换到日间" : "切换到夜间", hint: panel, keywords: ["主题", "夜间", "日间"], run: () => void toggleTheme() },
  ];
}

function recordItem(e: Entry): PaletteItem {
  const label = (e.title?.trim() || snippet(e.content ?? "", 30)) || KIND_STYLE[e.kind].label;
  return {
    id: `entry:${e.id}`,
    label,
    hint: `${KIND_STYLE[e.kind].label} · ${e.day_key}`,
    run: () => {
      if (e.kind === "diary") openEditor(e.day_key);
      else if (e.kind === "note") openNote(e.id);
      else entrySelection.open(e.id);
    },
  };
}

export function CommandPalette() {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const [recent, setRecent] = useState<Entry[]>([]);
  const [found, setFound] = useState<Entry[]>([]);
  const theme = useApp((s) => s.theme);
  const ready = useApp((s) => s.ready);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "k") {
        e.preventDefault();
        setOpen((o) => !o);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (!open || !ready) return;
    setQuery("");
    setActive(0);
    setFound([]);
    api.listTimeline({ limit: 30 }).then(setRecent, (e) => console.warn("[app] 读取最近记录失败", e));
  }, [open, ready]);

  // The core's search finds records by their text beyond the recent ones; pinyin is matched here.
  useEffect(() => {
    const q = query.trim();
    if (!open || q === "") return setFound([]);
    let live = true;
    const timer = setTimeout(() => {
      api.searchEntries(q, { limit: 10 }).then(
        (rows) => live && setFound(rows),
        (e) => console.warn("[search] 搜索失败", e),
      );
    }, 160);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, open]);

  const results = useMemo(() => {
    const records = [...recent, ...found.filter((f) => !recent.some((r) => r.id === f.id))].map(recordItem);
    const ranked = rankItems(staticItems(theme), query, 30);
    const recs = rankItems(records, query, 12);
    // Records the core found by their body text match even when the title does not.
    const extra = found.map(recordItem).filter((f) => !recs.some((r) => r.id === f.id));
    return [...ranked, ...recs, ...(query.trim() ? extra : [])].slice(0, 40);
  }, [recent, found, query, theme]);

  useEffect(() => setActive(0), [query]);

  function run(item: PaletteItem | undefined) {
    if (!item) return;
    setOpen(false);
    item.run();
  }

  const activeId = results[active] ? `palette-${results[active].id}` : undefined;
  return (
    <Sheet open={open} onClose={() => setOpen(false)} title="命令面板">
      <Input
        className="palette-input"
        role="combobox"
        aria-label="搜索页面、功能和记录"
        aria-expanded="true"
        aria-controls="palette-list"
        aria-activedescendant={activeId}
        aria-autocomplete="list"
        placeholder="输入名称或拼音，如 rj → 日记"
        autoFocus
        value={query}
        onValueChange={setQuery}
        onKeyDown={(e) => {
          if (e.nativeEvent.isComposing) return;
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            const n = results.length;
            if (n > 0) setActive((a) => (a + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
          } else if (e.key === "Enter") {
            e.preventDefault();
            run(results[active]);
          }
        }}
      />
      <ul id="palette-list" className="palette-list" role="listbox" aria-label="结果">
        {results.map((item, i) => (
          <li
            key={item.id}
            id={`palette-${item.id}`}
            role="option"
            aria-selected={i === active}
            className={`palette-item${i === active ? " is-active" : ""}`}
            onMouseEnter={() => setActive(i)}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => run(item)}
          >
            <span className="palette-label">{item.label}</span>
            <span className="palette-hint">{item.hint}</span>
          </li>
        ))}
      </ul>
      {results.length === 0 && <div className="palette-none muted">没有找到</div>}
    </Sheet>
  );
}
