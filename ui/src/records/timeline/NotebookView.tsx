import { useEffect, useState } from "react";
import * as api from "../../api";
import type { Entry, Book } from "../../api";
import { relativeDayLabel } from "../../app/dates";
import { openNote } from "../../app/store";
import { onEntryChanged, withChanged } from "../../app/changes";
import { snippet } from "../../app/snippet";
import { KIND_STYLE } from "../../app/theme";
import { fullestBook } from "./model";
import { openRecord } from "./open";

export function NotebookView({ total }: { total: number | null }) {
  const [books, setBooks] = useState<Book[] | null>(null);
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [selected, setSelected] = useState<string | null>(null);
  const [records, setRecords] = useState<{ book: string; rows: Entry[] } | null>(null);

  useEffect(() => {
    let live = true;
    Promise.all([api.listBooks(), api.countByBook()]).then(
      ([b, c]) => {
        if (!live) return;
        setBooks(b);
        setCounts(c);
        setSelected((cur) => (cur && b.some((x) => x.id === cur) ? cur : (fullestBook(b, c)?.id ?? null)));
      },
      (e) => console.error("[search] 笔记本读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [total]);

  useEffect(() => {
    if (!selected) return;
    let live = true;
    api.listByBook(selected, 200).then(
      (rows) => live && setRecords({ book: selected, rows }),
      (e) => console.error("[search] 笔记本记录读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [selected, total]);

  useEffect(() => onEntryChanged((entry) => setRecords((r) => r && { book: r.book, rows: withChanged(r.rows, entry) })), []);

  const book = books?.find((b) => b.id === selected) ?? null;
  const rows = records && records.book === selected ? records.rows : null;

  return (
    <div className="tl-books">
      <div className="tl-chips scroll-area">
        {(books ?? []).map((b) => (
          <button
            key={b.id}
            type="button"
            aria-pressed={b.id === selected}
            className={`tl-chip${b.id === selected ? " is-on" : ""}`}
            onClick={() => setSelected(b.id)}
          >
            {typeof b.icon === "string" && b.icon && <span aria-hidden="true">{b.icon}</span>}
            {b.name}
            <span className="num tl-chip-count">{counts[b.id] ?? 0}</span>
          </button>
        ))}
        <button type="button" className="tl-chip is-dashed" onClick={() => openNote("new")}>
          ＋ 新笔记
        </button>
      </div>
      {rows && rows.length === 0 ? (
        <div className="tl-empty">
          <div>「{book?.name || "这个本子"}」还是空的</div>
          <button type="button" className="tl-link" onClick={() => openNote("new")}>
            ＋ 加一篇笔记
          </button>
        </div>
      ) : rows ? (
        <div className="tl-notes">
          {rows.map((e) => {
            const k = KIND_STYLE[e.kind] ?? KIND_STYLE.note;
            const body = snippet(e.content, 60);
            return (
              <button key={e.id} type="button" className="card-soft tl-note" onClick={() => openRecord(e)}>
                <span className="tl-note-head">
                  <span className="kind-dot" style={{ background: k.dot }} />
                  <span className="tl-note-title">{e.title?.trim() || snippet(e.content, 24) || "未命名"}</span>
                  <span className="muted tl-note-day">{relativeDayLabel(e.day_key)}</span>
                </span>
                {body && <span className="muted tl-note-body">{body}</span>}
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
