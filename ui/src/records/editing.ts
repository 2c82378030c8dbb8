// Which saved record the capture sheet is changing, and the draft it keeps of text not yet saved.
import type { Entry } from "../api";
import { createStore } from "../app/createStore";
import { openCapture } from "../app/store";

export const editStore = createStore<{ entry: Entry | null }>({ entry: null });

/** Opens the capture sheet on a saved schedule or moment, filled in. */
export function editEntry(entry: Entry) {
  editStore.set({ entry });
  openCapture(entry.kind === "schedule" ? "schedule" : "moment");
}

export function stopEditing() {
  if (editStore.get().entry) editStore.set({ entry: null });
}

/** Text typed into the sheet and not yet saved. It outlives a close by the backdrop, Escape or a reload. */
export interface CaptureDraft {
  body: string;
  title: string;
  phrase: string;
}

const DRAFT_KEY = "heye-capture-draft";

export function readDraft(): CaptureDraft | null {
  try {
    const raw = localStorage.getItem(DRAFT_KEY);
    if (!raw) return null;
    const d = JSON.parse(raw) as Partial<CaptureDraft>;
    const draft = {
      body: typeof d.body === "string" ? d.body : "",
      title: typeof d.title === "string" ? d.title : "",
      phrase: typeof d.phrase === "string" ? d.phrase : "",
    };
    return draft.body || draft.title || draft.phrase ? draft : null;
  } catch {
    return null; // storage refused or a draft from an unknown build: start empty
  }
}

export function writeDraft(draft: CaptureDraft) {
  try {
    if (draft.body.trim() || draft.title.trim() || draft.phrase.trim()) localStorage.setItem(DRAFT_KEY, JSON.stringify(draft));
    else localStorage.removeItem(DRAFT_KEY);
  } catch (e) {
    console.warn("[app] 草稿保存失败", e);
  }
}

export function clearDraft() {
  writeDraft({ body: "", title: "", phrase: "" });
}
