import { useEffect, useRef, useState } from "react";
import { BookOpen, CalendarDays, GitCommitVertical, NotebookPen, Search, X } from "lucide-react";
import * as api from "../api";
import type { Entry } from "../api";
import { Input } from "../app/TextField";
import { onEntryChanged, withChanged } from "../app/changes";
import { useApp } from "../app/store";
import { todayKey } from "../app/dates";
import { KIND_STYLE } from "../app/theme";
import { CalendarView } from "./timeline/CalendarView";
import { DiaryBook } from "./timeline/DiaryBook";
import { DayList } from "./timeline/DayList";
import { NotebookView } from "./timeline/NotebookView";
import { OnThisDay } from "./OnThisDay";
import {
  kindsOf,
  mergePage,
  nextPage,
  PAGE,
  SEARCH_DELAY_MS,
  SEARCH_LIMIT,
  type KindFilter,
  type View,
} from "./timeline/model";
import "./timeline/timeline.css";

const VIEWS: { key: View; label: string; Icon: typeof BookOpen }[] = [
  { key: "timeline", label: "时间轴", Icon: GitCommitVertical },
  { key: "diary", label: "日记本", Icon: BookOpen },
  { key: "calendar", label: "日历", Icon: CalendarDays },
  { key: "notebook", label: "笔记本", Icon: NotebookPen },
];

const FILTERS: { key: KindFilter; label: string }[] = [
  { key: "all", label: "全部" },
  { key: "diary", label: KIND_STYLE.diary.label },
  { key: "schedule", label: KIND_STYLE.schedule.label },
  { key: "note", label: KIND_STYLE.note.label },
  { key: "moment", label: KIND_STYLE.moment.label },
];

export function TimelinePage() {
  const total = useApp((s) => s.today?.total ?? null);
  const [view, setView] = useState<View>("timeline");
  const [filter, setFilter] = useState<KindFilter>("all");
  const [query, setQuery] = useState("");
  const [items, setItems] = useState<Entry[]>([]);
  const [loading, setLoading] = useState(true);
  const [hasMore, setHasMore] = useState(false);
  // Every listing or search takes the next number; only the newest may change the list.
  const requests = useRef(0);
  const itemsRef = useRef(items);
  itemsRef.current = items;

  const searching = query.trim() !== "";
  const listed = view === "timeline" || view === "diary";

  useEffect(() => {
    if (searching || !listed) return;
    const id = ++requests.current;
    setLoading(true);
    api
      .listTimeline({ kinds: view === "diary" ? ["diary"] : kindsOf(filter), limit: PAGE })
      .then(
        (rows) => {
          if (id !== requests.current) return;
          setItems(rows);
          setHasMore(rows.length === PAGE);
          setLoading(false);
        },
        (e) => {
          if (id !== requests.current) return;
          console.error("[search] 时间轴读取失败", e);
          setLoading(false);
        },
      );
  }, [view, filter, searching, listed, total]);

  useEffect(() => {
    const q = query.trim();
    if (!q) return;
    const id = ++requests.current;
    setLoading(true);
    const timer = setTimeout(() => {
      api.searchEntries(q, { kinds: kindsOf(filter), limit: SEARCH_LIMIT }).then(
        (rows) => {
          if (id !== requests.current) return;
          setItems(rows);
          setHasMore(false);
          setLoading(false);
        },
        (e) => {
          if (id !== requests.current) return;
          console.error("[search] 搜索失败", e);
          setItems([]);
          setHasMore(false);
          setLoading(false);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, filter]);


  // An edit keeps the record count, so it does not reload the list: the edited row is swapped in.
  useEffect(() => onEntryChanged((entry) => setItems((list) => withChanged(list, entry))), []);

  const loadMore = () => {
    const page = nextPage(itemsRef.current);
    if (!page) return;
    const id = ++requests.current;
    setLoading(true);
    api.listTimeline({ before: page.before, kinds: kindsOf(filter), limit: page.limit }).then(
      (rows) => {
        if (id !== requests.current) return;
        setItems((old) => mergePage(old, rows));
        setHasMore(rows.length === page.limit);
        setLoading(false);
      },
      (e) => {
        if (id !== requests.current) return;
        console.error("[search] 时间轴读取失败", e);
        setLoading(false);
      },
    );
  };

  const switchView = (next: View) => {
    if (next === view) return;
    setQuery("");
    setView(next);
  };

  return (
    <div className="page tl-page">
      <header className="tl-head">
        <h1 className="page-title">时光</h1>
        <span className="muted tl-sub">一条线，不分裂</span>
      </header>

      <div className="tl-views" role="tablist">
        {VIEWS.map(({ key, label, Icon }) => (
          <button
            key={key}
            type="button"
            role="tab"
            aria-selected={view === key}
            className={`tl-view${view === key ? " is-on" : ""}`}
            onClick={() => switchView(key)}
          >
            <Icon size={15} />
            {label}
          </button>
        ))}
      </div>

      <div className="tl-search">
        <Search size={16} className="tl-search-icon muted" />
        <Input
          type="search"
          className="tl-search-field"
          placeholder="搜记录、#标签"
          value={query}
          onValueChange={setQuery}
          aria-label="搜索"
        />
        {query && (
          <button type="button" className="tl-search-clear" aria-label="清空搜索" title="清空搜索" onClick={() => setQuery("")}>
            <X size={14} />
          </button>
        )}
      </div>

      {listed && (
        <div className="tl-chips scroll-area">
          {FILTERS.map(({ key, label }) => (
            <button
              key={key}
              type="button"
              aria-pressed={filter === key}
              className={`tl-chip${filter === key ? " is-on" : ""}`}
              onClick={() => setFilter(key)}
            >
              {key !== "all" && <span className="kind-dot" style={{ background: KIND_STYLE[key].dot }} />}
              {label}
            </button>
          ))}
        </div>
      )}

      {view === "timeline" && !searching && <OnThisDay day={todayKey()} refresh={total} compact />}

      {listed && loading && items.length === 0 ? (
        <div className="tl-skeletons" aria-busy="true">
          {[0, 1, 2].map((i) => (
            <div key={i} className="card-soft tl-skeleton animate-pulse" />
          ))}
        </div>
      ) : listed && searching && !loading && items.length === 0 ? (
        <Empty title="没有找到相关记录" hint="换个词试试，或者去掉筛选条件" />
      ) : view === "timeline" ? (
        <DayList entries={items} hasMore={hasMore && !searching} loading={loading} onMore={loadMore} />
      ) : view === "diary" ? (
        <DiaryBook entries={items} />
      ) : view === "calendar" ? (
        <CalendarView total={total} />
      ) : (
        <NotebookView total={total} />
      )}
    </div>
  );
}

export function Empty({ title, hint }: { title: string; hint: string }) {
  return (
    <div className="tl-empty">
      <div>{title}</div>
      <div className="muted">{hint}</div>
    </div>
  );
}
