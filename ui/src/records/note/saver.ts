// The saving rules of one open note, apart from React so they can be driven step by step in tests.
// The core decides what a save writes (saveNote); this decides when, and keeps saves of one note in order.
import * as api from "../../api";
import type { Backlink, DocNode, NoteInput } from "../../api";
import { toast } from "../../app/toast";
import { SaveQueue, type SaveOutcome } from "../saving";

export const AUTOSAVE_MS = 1400;

export interface NoteFields {
  title: string;
  private: boolean;
  bookId: string | null;
}

export interface NoteState {
  saving?: boolean;
  savedAt?: number;
  dirty?: boolean;
  backlinks?: Backlink[];
}

/** A random version-4 UUID for a note that has no row yet (works outside secure contexts too). */
export function newNoteId(): string {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export type SaveNote = typeof api.saveNote;

/**
 * A note's saves, in order (see SaveQueue). A new note has its id from the start and the core creates the row
 * under it on the first save, so overlapping first saves (an autosave and the last save of a page that goes
 * away) still make one note. No save runs before the stored note has arrived: saving what is on screen before
 * that would overwrite the note with a blank page; a note whose load failed is never saved.
 */
export class NoteSaver extends SaveQueue {
  private usable = false;

  constructor(
    /** The note's id; a new note's row is made under it by the first save that has something to keep. */
    readonly id: string,
    /** Whether the row exists (an opened note), or has been made. */
    public stored: boolean,
    ready: Promise<boolean>,
    private read: () => { fields: NoteFields; doc: DocNode },
    private onState: (s: NoteState) => void,
    private save: SaveNote = api.saveNote,
  ) {
    super(onState);
    this.chain = ready.then(
      (ok) => {
        this.usable = ok;
      },
      () => undefined,
    );
  }

  leave() {
    if (!this.usable || !this.dirty) return;
    this.save(this.input(), { keepalive: true }).catch((e) => console.error("[app] 笔记保存失败", e));
  }

  private input(): NoteInput {
    const { fields, doc } = this.read();
    return { id: this.id, title: fields.title, doc, is_private: fields.private, book_id: fields.bookId };
  }

  protected async once(): Promise<SaveOutcome> {
    if (!this.usable || !this.dirty) return "skipped";
    const version = this.version;
    const input = this.input();
    this.onState({ saving: true });
    try {
      const saved = await this.save(input);
      if (!saved) {
        // Nothing to keep yet (no title, no text): the change stays marked.
        this.onState({ saving: false });
        return "skipped";
      }
      this.stored = true;
      this.markSaved(version, saved.entry);
      this.onState({
        saving: false,
        savedAt: saved.entry.updated_at ?? Date.now(),
        backlinks: saved.backlinks,
        dirty: this.dirty,
      });
      return "saved";
    } catch (e) {
      console.error("[app] 笔记保存失败", e);
      this.onState({ saving: false, dirty: true });
      toast("笔记保存失败", "warn");
      return "failed";
    }
  }
}
