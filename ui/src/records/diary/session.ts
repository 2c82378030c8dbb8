// The saving rules of one open diary, apart from React so they can be driven step by step in tests.
import * as api from "../../api";
import type { DiaryPatch, Entry, InvokeOptions } from "../../api";
import { toast } from "../../app/toast";
import { SaveQueue, type SaveOutcome } from "../saving";

export type { SaveOutcome } from "../saving";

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

/** Links the diary to the #tags of its text, as moments and notes are (and drops tags no longer written). */
export async function storeTags(entryId: string, text: string): Promise<void> {
  await api.setEntryTags(entryId, await api.extractTags(text));
}

/** The diary's saves, in order (see SaveQueue): a day has at most one diary, made by its first save. */
export class DiarySaver extends SaveQueue {
  constructor(
    readonly day: string,
    private read: () => DiaryFields,
    private onState: (s: { saving?: boolean; savedAt?: number; dirty?: boolean }) => void,
    private save: (day: string, patch: DiaryPatch, options?: InvokeOptions) => Promise<Entry> = api.saveDiary,
    private tag: (entryId: string, text: string) => Promise<void> = storeTags,
  ) {
    super(onState);
  }

  leave() {
    if (!this.dirty) return;
    const fields = this.read();
    if (fields.title.trim() === "" && fields.content.trim() === "") return;
    this.save(this.day, patchOf(fields), { keepalive: true }).catch((e) => console.error("[app] 日记保存失败", e));
  }

  protected async once(): Promise<SaveOutcome> {
    if (!this.dirty) return "skipped";
    const fields = this.read();
    if (fields.title.trim() === "" && fields.content.trim() === "") return "skipped";
    const version = this.version;
    this.onState({ saving: true });
    try {
      const row = await this.save(this.day, patchOf(fields));
      // The text is safe by now; tags that fail to follow it are put right by the next save.
      await this.tag(row.id, `${fields.title}\n${fields.content}`).catch((e) => console.error("[app] 日记标签保存失败", e));
      this.markSaved(version, row);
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
