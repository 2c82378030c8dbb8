// The saving rules of one open diary, apart from React so they can be driven step by step in tests.
import * as api from "../../api";
import type { DiaryPatch, Entry, InvokeOptions } from "../../api";
import { toast } from "../../app/toast";

export const AUTOSAVE_MS = 1200;

export interface DiaryFields {
  title: string;
  content: string;
  mood: number | null;
  energy: number | null;
  private: boolean;
}

export const EMPTY_FIELDS: DiaryFields = { title: "", content: "", mood: null, energy: null, private: false };

export function fieldsOf(diary: Entry | null): DiaryFields {
  if (!diary) return { ...EMPTY_FIELDS };
  return {
    title: diary.title ?? "",
    content: diary.content ?? "",
    mood: typeof diary.mood === "number" ? diary.mood : null,
    energy: typeof diary.energy === "number" ? diary.energy : null,
    private: diary.is_private === 1,
  };
}

export function patchOf(f: DiaryFields): DiaryPatch {
  return {
    title: f.title === "" ? null : f.title,
    content: f.content,
    mood: f.mood,
    energy: f.energy,
    is_private: f.private ? 1 : 0,
  };
}

export type SaveOutcome = "saved" | "skipped" | "failed";

/**
 * Saves of one editor run one after another: two quick saves of a day without a diary would otherwise both
 * try to create it. Each change bumps `version`; a save that finishes clears the dirty mark only when no
 * change came in while it ran.
 */
export class DiarySaver {
  private chain: Promise<unknown> = Promise.resolve();
  private version = 0;
  private savedVersion = 0;
  /** The row as the last save of this editor stored it, or null before one. */
  lastSaved: Entry | null = null;

  constructor(
    readonly day: string,
    private read: () => DiaryFields,
    private onState: (s: { saving?: boolean; savedAt?: number; dirty?: boolean }) => void,
    private save: (day: string, patch: DiaryPatch, options?: InvokeOptions) => Promise<Entry> = api.saveDiary,
  ) {}

  /** Marks a change. */
  touch() {
    this.version += 1;
    this.onState({ dirty: true });
  }

  get dirty(): boolean {
    return this.version !== this.savedVersion;
  }

  /** Queues a save of the fields as they are when it starts. */
  run(): Promise<SaveOutcome> {
    const next = this.chain.then(() => this.once());
    this.chain = next.catch(() => undefined);
    return next;
  }

  /**
   * The page is going away: sends the fields now, on a request that outlives the page, without waiting for
   * a save in flight (its answer would come too late). The answer, if one comes, changes nothing here: the
   * change stays marked until an ordinary save confirms it.
   */
  leave() {
    if (!this.dirty) return;
    const fields = this.read();
    if (fields.title.trim() === "" && fields.content.trim() === "") return;
    this.save(this.day, patchOf(fields), { keepalive: true }).catch((e) => console.error("[app] 日记保存失败", e));
  }

  /** Flush on leaving the page: at once when it is going away, else after the saves already queued. */
  flush(leaving: boolean): Promise<SaveOutcome> | void {
    if (leaving) return this.leave();
    return this.run();
  }

  private async once(): Promise<SaveOutcome> {
    if (!this.dirty) return "skipped";
    const fields = this.read();
    if (fields.title.trim() === "" && fields.content.trim() === "") return "skipped";
    const version = this.version;
    this.onState({ saving: true });
    try {
      const row = await this.save(this.day, patchOf(fields));
      this.savedVersion = version;
      this.lastSaved = row;
      this.onState({ saving: false, savedAt: row.updated_at, dirty: this.dirty });
      return "saved";
    } catch (e) {
      console.error("[app] 日记保存失败", e);
      this.onState({ saving: false, dirty: true });
      toast("保存失败", "warn");
      return "failed";
    }
  }
}
