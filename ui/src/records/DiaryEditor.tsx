import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { ArrowLeft, Check, ImagePlus, Lock, X } from "lucide-react";
import * as api from "../api";
import type { Entry, Attachment } from "../api";
import { dayHeading, relativeDayLabel, todayKey } from "../app/dates";
import { landText } from "../app/early";
import { closeTopOverlay } from "../app/overlay";
import { closeEditor, useApp } from "../app/store";
import { Input, Textarea } from "../app/TextField";
import { toast } from "../app/toast";
import { readBase64 } from "./files";
import { useClosingEditor } from "./saving";
import { countChars } from "./timeline/model";
import { fitToText } from "./diary/grow";
import { AUTOSAVE_MS, DiarySaver, EMPTY_FIELDS, fieldsOf, type DiaryFields } from "./diary/session";
import "./diary/diary.css";
import { useFocusTrap } from "../app/focusTrap";

export const MAX_PHOTOS = 9;
const SCORE_LABELS = ["低落", "偏沉", "平常", "轻快", "很好"];

export function DiaryEditor() {
  const day = useApp((s) => s.editorDay);
  if (!day) return null;
  return <DiaryPage key={day} day={day} />;
}

function DiaryPage({ day }: { day: string }) {
  const trapFocus = useFocusTrap<HTMLElement>();
  const [fields, setFields] = useState<DiaryFields>(EMPTY_FIELDS);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [finished, setFinished] = useState<Entry[]>([]);
  const [photos, setPhotos] = useState<Attachment[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [, setDirty] = useState(false);

  const fieldsRef = useRef(fields);
  fieldsRef.current = fields;
  const photosRef = useRef(photos);
  photosRef.current = photos;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  const fileRef = useRef<HTMLInputElement | null>(null);
  const titleRef = useRef<HTMLInputElement | null>(null);
  const textRef = useRef<HTMLTextAreaElement | null>(null);
  // The fields are open for typing before the stored diary arrives; what the user set until then is kept
  // here and joined to the stored diary when it lands.
  const loadedRef = useRef(false);
  const early = useRef<Partial<DiaryFields>>({});

  const [saver] = useState(
    () =>
      new DiarySaver(day, () => fieldsRef.current, (s) => {
        if (!alive.current) return;
        if (s.saving !== undefined) setSaving(s.saving);
        if (s.savedAt !== undefined) setSavedAt(s.savedAt);
        if (s.dirty !== undefined) setDirty(s.dirty);
      }),
  );

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const scheduleSave = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      void saver.run();
    }, AUTOSAVE_MS);
  };

  // The editor is keyed by day, so a load that finishes after another day was opened lands on an unmounted
  // page and is ignored.
  useEffect(() => {
    Promise.all([api.getDiary(day), api.listScheduleByDay(day)])
      .then(async ([diary, schedules]) => {
        const list = diary ? await api.listAttachments(diary.id) : [];
        if (!alive.current) return;
        const stored = fieldsOf(diary);
        // The stored texts go first and what was typed meanwhile follows them; a composition in progress
        // is waited for. The fields report the joined texts like any typing.
        const [typedTitle, typedText] = await Promise.all([
          landText(titleRef.current, stored.title, " "),
          landText(textRef.current, stored.content),
        ]);
        if (!alive.current) return;
        const set = early.current;
        const next: DiaryFields = {
          title: fieldsRef.current.title,
          content: fieldsRef.current.content,
          mood: "mood" in set ? fieldsRef.current.mood : stored.mood,
          energy: "energy" in set ? fieldsRef.current.energy : stored.energy,
          private: "private" in set ? fieldsRef.current.private : stored.private,
        };
        fieldsRef.current = next;
        setFields(next);
        setSavedAt(diary ? diary.updated_at : null);
        setPhotos(list);
        setFinished(schedules.filter((s) => s.status === "done"));
        loadedRef.current = true;
        setLoaded(true);
        const before = typedTitle.trim() !== "" || typedText.trim() !== "" || "mood" in set || "energy" in set || "private" in set;
        if (before) {
          saver.touch();
          scheduleSave();
        } else {
          setDirty(false);
        }
      })
      .catch((e) => {
        console.error("[app] 日记读取失败", e);
        if (alive.current) toast("日记读取失败", "warn");
      });
  }, [day]);

  const change = (patch: Partial<DiaryFields>) => {
    const next = { ...fieldsRef.current, ...patch };
    fieldsRef.current = next;
    setFields(next);
    if (!loadedRef.current) {
      Object.assign(early.current, patch);
      return;
    }
    saver.touch();
    scheduleSave();
  };

  useLayoutEffect(() => fitToText(textRef.current), [fields.content]);

  const stopTimer = () => {
    if (timer.current) {
      clearTimeout(timer.current);
      timer.current = null;
    }
  };
  // Closing, hiding or leaving the page saves; a failed save keeps the page open.
  const { close, closing } = useClosingEditor("diary-editor", saver, stopTimer, closeEditor, alive);

  const onFieldKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      closeTopOverlay();
    }
  };

  const addPhotos = async (files: File[]) => {
    const room = MAX_PHOTOS - photosRef.current.length;
    if (room <= 0) {
      toast(`最多 ${MAX_PHOTOS} 张`, "warn");
      return;
    }
    if (files.length === 0) return;
    setUploading(true);
    try {
      // The photos hang on the diary row, so the text is saved first to make sure the row exists.
      saver.touch();
      stopTimer();
      await saver.run();
      const diary = await api.getDiary(day);
      if (!diary) {
        toast("先写一句再配图", "warn");
        return;
      }
      try {
        for (const file of files.slice(0, room)) {
          await api.addImage(diary.id, file.name, await readBase64(file));
        }
      } finally {
        const list = await api.listAttachments(diary.id);
        if (alive.current) setPhotos(list);
      }
    } catch (e) {
      console.error("[app] 图片保存失败", e);
      toast("图片保存失败", "warn");
    } finally {
      if (alive.current) setUploading(false);
    }
  };

  const removePhoto = async (id: string) => {
    try {
      await api.removeAttachment(id);
      if (alive.current) setPhotos((list) => list.filter((p) => p.id !== id));
    } catch (e) {
      console.error("[app] 图片删除失败", e);
      toast("图片删除失败", "warn");
    }
  };

  const appendFinished = (entry: Entry) => {
    const line = `· ${entry.title ?? ""}`;
    const content = fieldsRef.current.content;
    change({ content: content ? `${content}\n${line}` : line });
  };

  const chars = countChars(fields.content);
  const status =
    saving || uploading
      ? "保存中…"
      : savedAt != null
        ? "已保存"
        : day === todayKey()
          ? "未创建"
          : relativeDayLabel(day);

  return (
    <section ref={trapFocus} className="layer paper animate-fade-in safe-t de" data-layer="diary-editor" data-loaded={loaded} aria-label="日记">
      <header className="de-head">
        <button type="button" className="icon-btn" aria-label="返回" title="返回" onClick={() => void close()} disabled={closing}>
          <ArrowLeft size={18} />
        </button>
        <div className="de-title">
          <div className="de-day">{dayHeading(day)}</div>
          <div className="de-status muted num" data-testid="diary-status">
            {chars > 0 ? `${chars} 字 · ` : ""}
            {status}
          </div>
        </div>
        <button
          type="button"
          className={`icon-btn de-lock${fields.private ? " is-on" : ""}`}
          aria-label="标记私密"
          aria-pressed={fields.private}
          title="私密：不进 AI、不参与回顾"
          onClick={() => change({ private: !fieldsRef.current.private })}
        >
          <Lock size={17} />
        </button>
        <button type="button" className="btn btn-soft btn-sm de-done" onClick={() => void close()} disabled={closing}>
          <Check size={15} />
          完成
        </button>
      </header>
      <div className="layer-body scroll-area">
        <div className="de-column">
          <Input
            ref={titleRef}
            className="de-title-field"
            placeholder="标题（可留空）"
            value={fields.title}
            onValueChange={(title) => change({ title })}
            onKeyDown={onFieldKey}
          />
          <Textarea
            ref={textRef}
            autoFocus
            className="de-text prose-diary"
            placeholder="今天过得怎么样？"
            value={fields.content}
            onValueChange={(content) => change({ content })}
            onKeyDown={onFieldKey}
          />

          {finished.length > 0 && (
            <div className="de-finished">
              <div className="de-caption muted">今天做过的事</div>
              {finished.map((s) => (
                <button key={s.id} type="button" className="de-finished-line" title="点击写进日记" onClick={() => appendFinished(s)}>
                  · {s.title?.trim() || "已完成日程"}
                </button>
              ))}
            </div>
          )}

          <div className="de-photos">
            <button type="button" className="btn btn-ghost btn-sm de-photo-btn" disabled={uploading || !loaded} onClick={() => fileRef.current?.click()}>
              <ImagePlus size={16} />
              配图{photos.length > 0 ? ` ${photos.length}/${MAX_PHOTOS}` : ""}
            </button>
            <input
              ref={fileRef}
              type="file"
              accept="image/*"
              multiple
              hidden
              data-testid="diary-photo-input"
              onChange={(e) => {
                const files = Array.from(e.currentTarget.files ?? []);
                e.currentTarget.value = "";
                void addPhotos(files);
              }}
            />
            {photos.length > 0 && (
              <div className="de-thumbs">
                {photos.map((p) => (
                  <Thumb key={p.id} photo={p} onRemove={() => void removePhoto(p.id)} />
                ))}
              </div>
            )}
          </div>

          <ScoreRow name="心情" colour="water" value={fields.mood} onChange={(mood) => change({ mood })} />
          <ScoreRow name="精力" colour="earth" value={fields.energy} onChange={(energy) => change({ energy })} />

          {fields.private && <p className="de-private">已标为私密：不会被 AI 读取，也不会出现在周报/年报里。</p>}
        </div>
      </div>
    </section>
  );
}

function Thumb({ photo, onRemove }: { photo: Attachment; onRemove: () => void }) {
  const [url, setUrl] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let live = true;
    api.attachmentUrl(photo.id).then(
      (u) => live && setUrl(u),
      (e) => console.error("[app] 图片地址读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [photo.id]);
  return (
    <div className="de-thumb">
      {!shown && <div className="de-thumb-wait animate-pulse" />}
      {url && <img src={url} alt={String(photo.file_name ?? "")} onLoad={() => setShown(true)} style={shown ? undefined : { opacity: 0 }} />}
      <button type="button" className="de-thumb-x" aria-label="删除图片" title="删除图片" onClick={onRemove}>
        <X size={12} />
      </button>
    </div>
  );
}

function ScoreRow({ name, colour, value, onChange }: { name: string; colour: "water" | "earth"; value: number | null; onChange: (v: number | null) => void }) {
  // A radio group: Tab reaches the chosen dot (or the first), arrows move and choose; clicking the chosen
  // dot again clears the score, since leaving it empty is allowed.
  const focusable = value ?? 1;
  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    const i = value ?? 0;
    const next =
      e.key === "ArrowRight" || e.key === "ArrowDown" ? Math.min(5, i + 1)
      : e.key === "ArrowLeft" || e.key === "ArrowUp" ? Math.max(1, i - 1)
      : e.key === "Home" ? 1
      : e.key === "End" ? 5
      : null;
    if (next == null) return;
    e.preventDefault();
    onChange(next);
    e.currentTarget.querySelectorAll<HTMLElement>(".de-dot")[next - 1]?.focus();
  }
  return (
    <div className="de-score" role="radiogroup" aria-label={name} onKeyDown={onKeyDown}>
      <span className="de-score-name" aria-hidden="true">{name}</span>
      <span className="de-dots">
        {[1, 2, 3, 4, 5].map((i) => (
          <button
            key={i}
            type="button"
            role="radio"
            className="de-dot"
            aria-label={`${name} ${i} · ${SCORE_LABELS[i - 1]}`}
            aria-checked={value === i}
            tabIndex={i === focusable ? 0 : -1}
            style={value != null && i <= value ? { background: `hsl(var(--${colour}))`, borderColor: `hsl(var(--${colour}))` } : undefined}
            onClick={() => onChange(value === i ? null : i)}
          />
        ))}
      </span>
      <span className="de-score-label muted">{value != null ? SCORE_LABELS[value - 1] : "不填也行"}</span>
    </div>
  );
}
