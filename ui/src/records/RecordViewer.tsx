import { useEffect, useRef, useState } from "react";
import { Check, Clock, ImagePlus, Lock, MapPin, Pencil, Trash2 } from "lucide-react";
import * as api from "../api";
import type { Attachment, Backlink, EditScope, Entry, Tag } from "../api";
import { clockText, dayHeading } from "../app/dates";
import { Sheet } from "../app/Sheet";
import { Backlinks } from "./Backlinks";
import { useStore } from "../app/createStore";
import { entrySelection, selectionStore } from "../app/selection";
import { openEditor, openNote, refresh } from "../app/store";
import { toast } from "../app/toast";
import { editEntry } from "./editing";
import { readBase64 } from "./files";
import { offerUndo, UndoBar } from "./UndoBar";
import { KIND_STYLE } from "../app/theme";
import { ConflictNote } from "../sync/ConflictMark";
import { NoteDocument } from "./viewer/NoteDocument";
import { PhotoViewer } from "./viewer/PhotoViewer";
import "./entry-row.css";
import "./viewer.css";

interface Loaded {
  id: string;
  entry: Entry | null;
  photos: Attachment[];
  tags: Tag[];
  backlinks: Backlink[];
}

// The record is what matters; a side list that cannot be read is shown empty rather than hiding the record.
function settled<T>(r: PromiseSettledResult<T>, what: string, fallback: T): T {
  if (r.status === "fulfilled") return r.value ?? fallback;
  console.warn(`[viewer] ${what}读取失败`, r.reason);
  return fallback;
}

async function load(id: string): Promise<Loaded> {
  const [entry, photos, tags, backlinks] = await Promise.allSettled([
    api.getEntry(id),
    api.listAttachments(id),
    api.listEntryTags(id),
    api.listBacklinks(id),
  ]);
  return {
    id,
    entry: settled(entry, "记录", null),
    photos: settled(photos, "图片", []),
    tags: settled(tags, "标签", []),
    backlinks: settled(backlinks, "引用", []),
  };
}

/** One photo: its address is asked for only once the thumbnail scrolls into view. */
function Photo({ attachment, onOpen }: { attachment: Attachment; onOpen: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let live = true;
    const fetchUrl = () => {
      api.attachmentUrl(attachment.id).then(
        (u) => live && setUrl(u),
        (e) => console.warn("[viewer] 图片地址读取失败", e),
      );
    };
    if (typeof IntersectionObserver === "undefined") {
      fetchUrl();
      return () => {
        live = false;
      };
    }
    const io = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        io.disconnect();
        fetchUrl();
      }
    });
    io.observe(el);
    return () => {
      live = false;
      io.disconnect();
    };
  }, [attachment.id]);
  return (
    <div ref={box} className={`viewer-photo${shown ? "" : " animate-pulse"}`}>
      {url && (
        <button type="button" className="viewer-photo-open" aria-label="查看大图" onClick={onOpen}>
          <img src={url} alt="" loading="lazy" onLoad={() => setShown(true)} style={shown ? undefined : { opacity: 0 }} />
        </button>
      )}
    </div>
  );
}

function Facts({ entry }: { entry: Entry }) {
  const parts: React.ReactNode[] = [];
  if (entry.kind === "schedule") {
    const when = entry.all_day
      ? "全天"
      : clockText(entry.occurred_at) + (entry.end_at != null ? ` – ${clockText(entry.end_at)}` : "");
    parts.push(
      <span key="when" className="fact num">
        <Clock size={13} />
        {when}
      </span>,
    );
  }
  if (entry.location) {
    parts.push(
      <span key="where" className="fact">
        <MapPin size={13} />
        {entry.location}
      </span>,
    );
  }
  if (entry.status === "done") {
    parts.push(
      <span key="done" className="fact fact-done">
        <Check size={13} /> 已完成
      </span>,
    );
  }
  if (entry.is_private === 1) {
    parts.push(
      <span key="private" className="fact">
        <Lock size={13} /> 私密 · 不进 AI
      </span>,
    );
  }
  return parts.length ? <div className="viewer-facts">{parts}</div> : null;
}

const DELETE_SCOPES: { value: EditScope; label: string }[] = [
  { value: "one", label: "只删这一次" },
  { value: "following", label: "这次及以后" },
  { value: "all", label: "全部" },
];
/** The full-size view opened at `attId` among the record's photos (alone when it is not one of them). */
function photoStart(photos: Attachment[], attId: string): { ids: string[]; start: number } {
  const ids = photos.map((p) => p.id);
  const at = ids.indexOf(attId);
  return at >= 0 ? { ids, start: at } : { ids: [attId], start: 0 };
}

export function RecordViewer() {
  const id = useStore(selectionStore, (s) => s.id);
  const [data, setData] = useState<Loaded | null>(null);
  const [turn, setTurn] = useState(0);
  // Choosing how much of a series to remove.
  const [choosing, setChoosing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [photoView, setPhotoView] = useState<{ ids: string[]; start: number } | null>(null);

  useEffect(() => {
    setChoosing(false);
    if (!id) {
      setData(null);
      return;
    }
    let live = true;
    setPhotoView(null);
    load(id).then((d) => live && setData(d));
    return () => {
      live = false;
    };
  }, [id, turn]);

  const current = data && data.id === id ? data : null;
  const entry = current?.entry ?? null;

  function edit(e: Entry) {
    entrySelection.close();
    // Let the sheet leave before the editor layer takes the window.
    setTimeout(() => {
      if (e.kind === "diary") openEditor(e.day_key);
      else if (e.kind === "note") openNote(e.id);
      else editEntry(e);
    }, 80);
  }

  async function remove(e: Entry, scope: EditScope) {
    if (busy) return;
    setBusy(true);
    try {
      const { deleted } = await api.deleteEntry(e.id, scope);
      entrySelection.close();
      offerUndo(e.id, deleted > 1 ? `已删除 ${deleted} 条` : "已删除");
      await refresh();
    } catch (err) {
      console.error("[viewer] 删除失败", err);
      toast(err instanceof Error && err.message ? err.message : "删除失败", "warn");
    } finally {
      setBusy(false);
    }
  }

  async function addPhotos(e: Entry, files: File[]) {
    const room = 9 - (current?.photos.length ?? 0);
    if (room <= 0) {
      toast("最多 9 张", "warn");
      return;
    }
    setBusy(true);
    try {
      for (const file of files.slice(0, room)) await api.addImage(e.id, file.name, await readBase64(file));
    } catch (err) {
      console.error("[viewer] 图片保存失败", err);
      toast("图片保存失败", "warn");
    } finally {
      setBusy(false);
      setTurn((n) => n + 1);
    }
  }

  if (!entry) {
    return (
      <>
        <Sheet open={id != null} onClose={entrySelection.close} title="记录">
          <div className="viewer-loading muted">加载中…</div>
        </Sheet>
        <UndoBar />
      </>
    );
  }

  const style = KIND_STYLE[entry.kind];
  const content = entry.content ?? "";
  const title = (
    <div className="viewer-title">
      <span className="viewer-kind" style={{ color: style.text }}>
        <span className="entry-dot" style={{ background: style.dot, marginTop: 0 }} />
        {style.label}
      </span>
      <span className="viewer-day">{dayHeading(entry.day_key)}</span>
      <button type="button" className="viewer-edit" onClick={() => edit(entry)}>
        <Pencil size={13} />
        编辑
      </button>
      <button
        type="button"
        className="viewer-edit viewer-delete"
        disabled={busy}
        aria-expanded={entry.series_id ? choosing : undefined}
        onClick={() => (entry.series_id ? setChoosing(!choosing) : void remove(entry, "one"))}
      >
        <Trash2 size={13} />
        删除
      </button>
    </div>
  );
  return (
    <>
    <Sheet open={id != null} onClose={entrySelection.close} title={title}>
      <article className="viewer" data-entry-id={entry.id}>
        {choosing && entry.series_id && (
          <div className="viewer-scope" role="group" aria-label="删除哪些">
            <span className="muted">这是重复日程，删除：</span>
            {DELETE_SCOPES.map((o) => (
              <button key={o.value} type="button" className="viewer-edit" disabled={busy} onClick={() => void remove(entry, o.value)}>
                {o.label}
              </button>
            ))}
          </div>
        )}
        <ConflictNote entry={entry} onSettled={() => setTurn((n) => n + 1)} />
        {entry.title?.trim() && <h2 className="viewer-heading">{entry.title}</h2>}
        <Facts entry={entry} />
        {entry.kind === "note" ? (
          <NoteDocument entry={entry} onOpenImage={(attId) => setPhotoView(photoStart(current!.photos, attId))} />
        ) : content.trim() ? (
          <div className={`viewer-content${entry.kind === "diary" ? " font-serif" : ""}`}>{content}</div>
        ) : (
          <div className="viewer-content muted">（没有正文）</div>
        )}
        {current!.photos.length > 0 && (
          <div className="viewer-photos">
            {current!.photos.map((p) => (
              <Photo key={p.id} attachment={p} onOpen={() => setPhotoView(photoStart(current!.photos, p.id))} />
            ))}
          </div>
        )}
        {current!.tags.length > 0 && (
          <div className="viewer-tags">
            {current!.tags.map((t) => (
              <span key={t.id} className="viewer-tag">
                #{t.name}
              </span>
            ))}
          </div>
        )}
        {entry.kind === "moment" && (
          <label className="viewer-edit viewer-add-photo">
            <ImagePlus size={13} />
            配图{current!.photos.length ? ` ${current!.photos.length}/9` : ""}
            <input
              type="file"
              accept="image/*"
              multiple
              disabled={busy}
              onChange={(ev) => {
                const files = Array.from(ev.target.files ?? []);
                ev.target.value = "";
                if (files.length) void addPhotos(entry, files);
              }}
            />
          </label>
        )}
        <Backlinks links={current!.backlinks} onOpen={entrySelection.open} />
        {photoView && <PhotoViewer ids={photoView.ids} start={photoView.start} onClose={() => setPhotoView(null)} />}
      </article>
    </Sheet>
    <UndoBar />
    </>
  );
}
