import { useEffect, useRef, useState } from "react";
import { BookOpen, CalendarDays, GitCommitVertical, NotebookPen, Search, X } from "lucide-react";
import * as api from "../api";
import type { Entry, EntryKind } from "../api";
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
import { AheadGroup } from "./timeline/AheadGroup";
import { Empty } from "./timeline/Empty";
import {
  AHEAD_LIMIT,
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
  // What lies after today: counted with the first page, read when the folded group is opened.
  const [ahead, setAhead] = useState(0);
  const [aheadRows, setAheadRows] = useState<Entry[] | null>(null);
  const [aheadOpen, setAheadOpen] = useState(false);
  // A search's count of every match and the terms to mark.
  const [found, setFound] = useState<{ total: number; terms: string[] }>({ total: 0, terms: [] });
  // Pinyin being composed is not what the user means yet: the search waits for the composition to end.
  const [composing, setComposing] = useState(false);
  // Every listing or search takes the next number; only the newest may change the list.
  const requests = useRef(0);
  const itemsRef = useRef(items);
  itemsRef.current = items;

  const searching = query.trim() !== "";
  const listed = view === "timeline" || view === "diary";

  const listKinds = view === "diary" ? (["diary"] as EntryKind[]) : kindsOf(filter);
  // The diary book shows diaries only, so its search asks for them (or for the chosen other kind, which
  // then shows as no diaries), and the count is of what is shown.
  const searchKinds = view === "diary" && (filter === "all" || filter === "diary") ? (["diary"] as EntryKind[]) : kindsOf(filter);

  useEffect(() => {
    if (searching || !listed) return;
    const id = ++requests.current;
    setLoading(true);
    // The diary book is a book: every diary in it, a day written ahead of time as well.
    const first =
      view === "diary"
        ? api.listTimeline({ kinds: listKinds, limit: PAGE }).then((entries) => ({ entries, ahead: 0 }))
        : api.openTimeline({ kinds: listKinds, limit: PAGE, now: Date.now() });
    first.then(
      (start) => {
        if (id !== requests.current) return;
        setItems(start.entries);
        setHasMore(start.entries.length === PAGE);
        setAhead(start.ahead);
        setAheadRows(null);
        setLoading(false);
      },
      (e) => {
        if (id !== requests.current) return;
        console.error("[search] 时间轴读取失败", e);
        setLoading(false);
      },
    );
    // listKinds follows view and filter.
  }, [view, filter, searching, listed, total]);

  // The folded group reads its records when it is open, again after every change of the record count.
  useEffect(() => {
    if (!aheadOpen || searching || view !== "timeline" || ahead === 0) return;
    let live = true;
    api.listAhead({ kinds: kindsOf(filter), limit: AHEAD_LIMIT, now: Date.now() }).then(
      (rows) => live && setAheadRows(rows),
      (e) => console.error("[search] 接下来的记录读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [aheadOpen, searching, view, filter, ahead, total]);

  useEffect(() => {
    const q = query.trim();
    if (!q) return;
    const id = ++requests.current;
    setLoading(true);
    if (composing) return;
    const timer = setTimeout(() => {
      api.searchEntriesPage(q, { kinds: searchKinds, limit: SEARCH_LIMIT }).then(
        (page) => {
          if (id !== requests.current) return;
          setItems(page.entries);
          setFound({ total: page.total, terms: page.terms });
          setHasMore(page.entries.length < page.total);
          setLoading(false);
        },
        (e) => {
          if (id !== requests.current) return;
          console.error("[search] 搜索失败", e);
          setItems([]);
          setFound({ total: 0, terms: [] });
          setHasMore(false);
          setLoading(false);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
    // searchKinds follows view and filter.
  }, [query, filter, view, composing]);


  // An edit keeps the record count, so it does not reload the list: the edited row is swapped in.
  useEffect(() => onEntryChanged((entry) => setItems((list) => withChanged(list, entry))), []);

  const loadMore = () => {
    if (searching) return moreResults();
    const page = nextPage(itemsRef.current);
    if (!page) return;
    const id = ++requests.current;
    setLoading(true);
    api.listTimeline({ before: page.before, kinds: listKinds, limit: page.limit }).then(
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

  const moreResults = () => {
    const q = query.trim();
    const offset = itemsRef.current.length;
    const id = ++requests.current;
    setLoading(true);
    api.searchEntriesPage(q, { kinds: searchKinds, limit: SEARCH_LIMIT, offset }).then(
      (page) => {
        if (id !== requests.current) return;
        setItems((old) => mergePage(old, page.entries));
        setFound({ total: page.total, terms: page.terms });
        setHasMore(offset + page.entries.length < page.total && page.entries.length > 0);
        setLoading(false);
      },
      (e) => {
        if (id !== requests.current) return;
        console.error("[search] 搜索失败", e);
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
          onCompositionStart={() => setComposing(true)}
          onCompositionEnd={() => setComposing(false)}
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

      {searching && items.length > 0 && (
        <div className="muted tl-found" role="status">
          找到 <span className="num">{found.total}</span> 条
        </div>
      )}

      {(listed || searching) && loading && items.length === 0 ? (
        <div className="tl-skeletons" aria-busy="true">
          {[0, 1, 2].map((i) => (
            <div key={i} className="card-soft tl-skeleton animate-pulse" />
          ))}
        </div>
      ) : searching && !loading && items.length === 0 ? (
        <Empty title="没有找到相关记录" hint="换个词试试，或者去掉筛选条件" />
      ) : searching && view !== "diary" ? (
        <DayList entries={items} hasMore={hasMore} moreLabel="加载更多" loading={loading} onMore={loadMore} marks={found.terms} />
      ) : view === "timeline" ? (
        <>
          {ahead > 0 && (
            <AheadGroup count={ahead} open={aheadOpen} rows={aheadRows} onToggle={() => setAheadOpen((o) => !o)} />
          )}
          <DayList entries={items} hasMore={hasMore} loading={loading} onMore={loadMore} />
        </>
      ) : view === "diary" ? (
        <DiaryBook
          entries={items}
          hasMore={hasMore}
          moreLabel={searching ? "加载更多" : "加载更早的记录"}
          loading={loading}
          onMore={loadMore}
          marks={searching ? found.terms : []}
        />
      ) : view === "calendar" ? (
        <CalendarView total={total} />
      ) : (
        <NotebookView total={total} />
      )}
    </div>
  );
}
