// The note editor: a full-window page over a rich-text document. Loaded on first use, so the editor
// component's weight stays out of the start-up script.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import { ArrowLeft, Check, Lock } from "lucide-react";
import * as api from "../../api";
import type { Backlink, Book, DocNode, Entry } from "../../api";
import { landText } from "../../app/early";
import { closeTopOverlay, registerOverlay } from "../../app/overlay";
import { entrySelection } from "../../app/selection";
import { closeNote, refresh } from "../../app/store";
import { Input } from "../../app/TextField";
import { toast } from "../../app/toast";
import { Backlinks } from "../Backlinks";
import { readBase64 } from "../files";
import { useClosingEditor } from "../saving";
import { noteExtensions } from "./extensions";
import { LinkPicker } from "./LinkPicker";
import { LOOK_BACK, linkText, openLinkQuery } from "./picker";
import { AUTOSAVE_MS, newNoteId, NoteSaver, type NoteFields, type NoteState } from "./saver";
import { restoreImageSources, withTyped } from "./document";
import { Toolbar } from "./Toolbar";
import "./note.css";
import { useFocusTrap } from "../../app/focusTrap";

const EMPTY_DOC: DocNode = { type: "doc", content: [{ type: "paragraph" }] };

interface PickerState {
  /** Where the typed "[[" begins in the document. */
  from: number;
  query: string;
  results: Entry[];
  active: number;
}

export default function NoteEditor({ id }: { id: string }) {
  return <NotePage key={id} opened={id} />;
}

/** Replaces the whole document without marking a change or leaving an undo step; false when it is refused. */
function setDocument(editor: Editor, doc: DocNode): boolean {
  try {
    return editor
      .chain()
      .setMeta("addToHistory", false)
      .setContent(doc, { emitUpdate: false, errorOnInvalidContent: true })
      .run();
  } catch (e) {
    console.warn("[app] 笔记文档无法显示，改用正文", e);
    return false;
  }
}

function NotePage({ opened }: { opened: string }) {
  const trapFocus = useFocusTrap<HTMLElement>();
  const isNew = opened === "new";
  const [fields, setFields] = useState<NoteFields>({ title: "", private: false, bookId: null });
  const [books, setBooks] = useState<Book[]>([]);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [backlinks, setBacklinks] = useState<Backlink[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [missing, setMissing] = useState(false);
  const [picker, setPicker] = useState<PickerState | null>(null);

  const fieldsRef = useRef(fields);
  fieldsRef.current = fields;
  const pickerRef = useRef(picker);
  pickerRef.current = picker;
  const editorRef = useRef<Editor | null>(null);
  const lastDoc = useRef<DocNode | null>(null);
  const loadedRef = useRef(false);
  const alive = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fileRef = useRef<HTMLInputElement | null>(null);
  const titleRef = useRef<HTMLInputElement | null>(null);
  // While the stored title lands in the field, its report is not a change of the user's.
  const landing = useRef(false);
  const searchTurn = useRef(0);

  const [ready] = useState(() => {
    let settle: (ok: boolean) => void = () => {};
    const promise = new Promise<boolean>((resolve) => (settle = resolve));
    return { promise, settle };
  });

  const [saver] = useState(
    () =>
      new NoteSaver(
        isNew ? newNoteId() : opened,
        !isNew,
        ready.promise,
        () => {
          const editor = editorRef.current;
          const doc = editor && !editor.isDestroyed ? (editor.getJSON() as DocNode) : (lastDoc.current ?? EMPTY_DOC);
          return { fields: fieldsRef.current, doc };
        },
        (s: NoteState) => {
          if (!alive.current) return;
          if (s.saving !== undefined) setSaving(s.saving);
          if (s.savedAt !== undefined) setSavedAt(s.savedAt);
          if (s.backlinks !== undefined) setBacklinks(s.backlinks);
        },
      ),
  );

  const stopTimer = () => {
    if (timer.current) {
      clearTimeout(timer.current);
      timer.current = null;
    }
  };
  const restartTimer = () => {
    stopTimer();
    timer.current = setTimeout(() => {
      timer.current = null;
      void saver.run();
    }, AUTOSAVE_MS);
  };

  /** Every change of the document, the title, the private flag or the notebook. */
  const changed = () => {
    saver.touch();
    if (loadedRef.current) restartTimer();
  };

  const putFields = (patch: Partial<NoteFields>) => {
    const next = { ...fieldsRef.current, ...patch };
    fieldsRef.current = next;
    setFields(next);
  };
  const setField = (patch: Partial<NoteFields>) => {
    putFields(patch);
    changed();
  };

  // ---- the "[[" picker ----

  const closePicker = useCallback(() => {
    searchTurn.current += 1;
    setPicker(null);
  }, []);

  const search = (query: string, from: number) => {
    const turn = ++searchTurn.current;
    api.searchLinkTargets(query, 12).then(
      (rows) => {
        if (!alive.current || turn !== searchTurn.current) return;
        const results = rows.filter((r) => r.id !== saver.id);
        setPicker((p) => (p && p.from === from ? { ...p, results, active: 0 } : p));
      },
      (e) => console.warn("[app] 引用搜索失败", e),
    );
  };

  const lookForLink = (editor: Editor) => {
    const { selection, doc } = editor.state;
    const found = selection.empty
      ? openLinkQuery(doc.textBetween(Math.max(0, selection.from - LOOK_BACK), selection.from, "\n", "\n"))
      : null;
    if (!found) {
      if (pickerRef.current) closePicker();
      return;
    }
    const from = selection.from - found.back;
    const current = pickerRef.current;
    if (current && current.from === from && current.query === found.query) return;
    setPicker({ from, query: found.query, results: current?.from === from ? current.results : [], active: 0 });
    search(found.query, from);
  };

  const choose = (entry: Entry) => {
    const editor = editorRef.current;
    const p = pickerRef.current;
    if (!editor || !p) return;
    const to = editor.state.selection.from;
    closePicker();
    editor
      .chain()
      .focus()
      .command(({ tr }) => {
        tr.insertText(linkText(entry.title), p.from, to);
        return true;
      })
      .run();
  };

  useEffect(() => {
    if (!picker) return;
    // The picker floats over the bottom of the window: keep the line being typed above it.
    const box = document.querySelector<HTMLElement>(".note-picker");
    const scroller = editor.view.dom.closest<HTMLElement>(".layer-body");
    if (box && scroller) {
      const caret = editor.view.coordsAtPos(editor.state.selection.from);
      const over = caret.bottom + 16 - box.getBoundingClientRect().top;
      if (over > 0) scroller.scrollBy({ top: over });
    }
    return registerOverlay("note-link-picker", closePicker, 200);
  }, [picker != null, closePicker]);

  const pickerKey = (event: globalThis.KeyboardEvent): boolean => {
    if (event.isComposing) return false;
    const p = pickerRef.current;
    if (event.key === "Escape") {
      closeTopOverlay();
      return true;
    }
    if (!p || p.results.length === 0) return false;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      const step = event.key === "ArrowDown" ? 1 : -1;
      setPicker({ ...p, active: (p.active + step + p.results.length) % p.results.length });
      return true;
    }
    if (event.key === "Enter" || event.key === "Tab") {
      choose(p.results[p.active]);
      return true;
    }
    return false;
  };

  // ---- the editor ----

  const openLinkTitle = async (title: string) => {
    try {
      const target = await api.findLinkTarget(title, saver.id);
      if (target) entrySelection.open(target.id);
      else toast(`没有标题为「${title}」的记录`, "info");
    } catch (e) {
      console.warn("[app] 引用读取失败", e);
    }
  };

  const handlers = useRef({ changed, lookForLink, pickerKey, openLinkTitle });
  handlers.current = { changed, lookForLink, pickerKey, openLinkTitle };

  const extensions = useMemo(() => noteExtensions((title) => void handlers.current.openLinkTitle(title)), []);
  const editor = useEditor({
    extensions,
    content: EMPTY_DOC,
    editorProps: {
      attributes: { class: "note-doc", "aria-label": "正文" },
      handleKeyDown: (_view, event) => handlers.current.pickerKey(event),
    },
    onUpdate: ({ editor: e }) => {
      handlers.current.changed();
      handlers.current.lookForLink(e);
    },
    onSelectionUpdate: ({ editor: e }) => handlers.current.lookForLink(e),
  });
  editorRef.current = editor;

  // ---- loading ----

  useEffect(() => {
    alive.current = true;
    // The editor of the first render may already be gone: the editor hook throws away an instance that was
    // not mounted within a millisecond of its creation (a busy machine) and makes another. Whatever resolves
    // later works on the instance shown now.
    const live = () => editorRef.current!;
    (async () => {
      try {
        const [list, note] = await Promise.all([api.listBooks("note"), isNew ? Promise.resolve(null) : api.loadNote(opened)]);
        if (!alive.current) return ready.settle(false);
        setBooks(list);
        if (isNew) {
          const next = { ...fieldsRef.current, bookId: list[0]?.id ?? null };
          fieldsRef.current = next;
          setFields(next);
        } else if (!note) {
          // Nothing to edit: the page stays empty and nothing is ever saved over the missing id.
          setMissing(true);
          live().setEditable(false);
          loadedRef.current = true;
          setLoaded(true);
          ready.settle(false);
          return;
        } else {
          const e = note.entry;
          putFields({ private: e.is_private === 1, bookId: (e.book_id as string | null | undefined) ?? null });
          // What was typed into the title before the note arrived stays, after the stored title.
          landing.current = true;
          let typedTitle = "";
          try {
            typedTitle = await landText(titleRef.current, e.title ?? "", " ");
          } finally {
            landing.current = false;
          }
          if (!alive.current) return ready.settle(false);
          putFields({ title: titleRef.current?.value ?? e.title ?? "" });
          if (typedTitle.trim()) saver.touch();
          setSavedAt(e.updated_at ?? null);
          setBacklinks(note.backlinks);
          // What was typed before the note arrived stays, after the stored text.
          const typed = live().isEmpty ? null : (live().getJSON() as DocNode);
          const stored = await restoreImageSources(note.doc, api.attachmentUrl);
          if (!alive.current) return ready.settle(false);
          if (!setDocument(live(), withTyped(stored, typed)) && note.textDoc) {
            setDocument(live(), withTyped(note.textDoc, typed));
          }
          // Typing carries on where it was; otherwise the cursor waits at the top (not on a picture).
          if (typed) live().commands.focus("end");
          else live().commands.setTextSelection(0);
        }
        loadedRef.current = true;
        setLoaded(true);
        ready.settle(true);
        if (saver.dirty) restartTimer();
      } catch (e) {
        console.error("[app] 笔记读取失败", e);
        if (alive.current) toast("笔记读取失败", "warn");
        ready.settle(false);
      }
    })();
    return () => {
      alive.current = false;
      stopTimer();
      // Opened elsewhere (another note, say) while changes were pending: they are saved all the same.
      if (saver.dirty) {
        const ed = editorRef.current;
        if (ed && !ed.isDestroyed) lastDoc.current = ed.getJSON() as DocNode;
        void saver.run();
      }
    };
  }, []);

  // ---- closing ----

  const { close, closing } = useClosingEditor("note-editor", saver, stopTimer, closeNote, alive);

  const onTitleKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      closeTopOverlay();
    } else if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      editor.commands.focus("start");
    }
  };

  // ---- toolbar actions ----

  const insertImage = async (file: File) => {
    if (!saver.stored) {
      stopTimer();
      await saver.run();
    }
    if (!saver.stored) {
      toast("先写点内容再插图", "warn");
      return;
    }
    const noteId = saver.id;
    try {
      const att = await api.addImage(noteId, file.name, await readBase64(file));
      const src = (await api.attachmentUrl(att.id)) ?? "";
      if (!alive.current) return;
      editor.chain().focus().insertContent({ type: "image", attrs: { src, alt: file.name, attId: att.id } }).run();
    } catch (e) {
      console.error("[app] 图片保存失败", e);
      toast("图片保存失败", "warn");
    }
  };

  const insertLink = () => {
    const href = window.prompt("链接地址", "https://")?.trim();
    if (!href || href === "https://") return;
    const chain = editor.chain().focus();
    if (editor.state.selection.empty && !editor.isActive("link")) {
      chain.insertContent({ type: "text", text: href, marks: [{ type: "link", attrs: { href } }] }).run();
    } else {
      chain.extendMarkRange("link").setLink({ href }).run();
    }
  };

  const scheduleLine = async () => {
    const line = editor.state.selection.$from.parent.textContent.trim();
    if (!line) {
      toast("把光标放在有字的那一行", "warn");
      return;
    }
    try {
      await api.scheduleNoteLine(line);
      await refresh();
      toast("已设为今天的日程", "ok");
    } catch (e) {
      console.error("[app] 设为日程失败", e);
      toast("设为日程失败", "warn");
    }
  };

  // ---- page ----

  const status = saving ? "保存中…" : savedAt != null ? "已保存" : "未保存";
  const knownBook = books.some((b) => b.id === fields.bookId);

  return (
    <section ref={trapFocus} className={`layer paper animate-fade-in safe-t ne${picker ? " has-picker" : ""}`} data-layer="note-editor" aria-label="笔记">
      <header className="ne-head">
        <button type="button" className="icon-btn" aria-label="返回" title="返回" onClick={() => void close()} disabled={closing}>
          <ArrowLeft size={18} />
        </button>
        <div className="ne-title">
          <div className="ne-kind">笔记</div>
          <div className="ne-status muted num" data-testid="note-status">
            {status}
            {books.length > 0 && (
              <>
                {" · "}
                <select
                  className="ne-book"
                  aria-label="笔记本"
                  value={knownBook ? (fields.bookId ?? "") : ""}
                  disabled={!loaded || missing}
                  onChange={(e) => setField({ bookId: e.currentTarget.value || null })}
                >
                  {!knownBook && <option value="">—</option>}
                  {books.map((b) => (
                    <option key={b.id} value={b.id}>
                      {b.name}
                    </option>
                  ))}
                </select>
              </>
            )}
          </div>
        </div>
        <button
          type="button"
          className={`icon-btn ne-lock${fields.private ? " is-on" : ""}`}
          aria-label="标记私密"
          aria-pressed={fields.private}
          title="私密：不进 AI、不参与回顾"
          disabled={missing}
          onClick={() => setField({ private: !fieldsRef.current.private })}
        >
          <Lock size={17} />
        </button>
        <button type="button" className="btn btn-soft btn-sm ne-done" onClick={() => void close()} disabled={closing}>
          <Check size={15} />
          完成
        </button>
      </header>
      <Toolbar editor={editor} onImage={() => fileRef.current?.click()} onLink={insertLink} onSchedule={() => void scheduleLine()} />
      <input
        ref={fileRef}
        type="file"
        accept="image/*"
        hidden
        data-testid="note-image-input"
        onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          e.currentTarget.value = "";
          if (file) void insertImage(file);
        }}
      />
      <div className="layer-body scroll-area">
        <div className="ne-column">
          <Input
            className="ne-title-field"
            placeholder="笔记标题"
            aria-label="笔记标题"
            value={fields.title}
            readOnly={missing}
            autoFocus={isNew}
            ref={titleRef}
            onValueChange={(title) => (landing.current ? putFields({ title }) : setField({ title }))}
            onKeyDown={onTitleKey}
          />
          <EditorContent editor={editor} className="ne-doc" />
          <Backlinks links={backlinks} onOpen={entrySelection.open} />
        </div>
      </div>
      {picker && <LinkPicker results={picker.results} active={picker.active} onChoose={choose} onOutside={closePicker} />}
    </section>
  );
}
