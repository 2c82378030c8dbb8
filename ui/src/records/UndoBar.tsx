import { useEffect } from "react";
import * as api from "../api";
import { createStore, useStore } from "../app/createStore";
import { refresh } from "../app/store";
import { toast } from "../app/toast";
import "./undo.css";

/** How long a removal can be taken back from the bar. */
export const UNDO_MS = 6000;

interface Pending {
  /** The row named when it was removed; restoring it brings back every row removed with it. */
  id: string;
  text: string;
  at: number;
}

const undoStore = createStore<{ pending: Pending | null }>({ pending: null });

export function offerUndo(id: string, text: string) {
  undoStore.set({ pending: { id, text, at: Date.now() } });
}

/** The bar that follows a removal: its text and "撤销", for a few seconds. */
export function UndoBar() {
  const pending = useStore(undoStore, (s) => s.pending);
  useEffect(() => {
    if (!pending) return;
    const timer = setTimeout(() => {
      if (undoStore.get().pending === pending) undoStore.set({ pending: null });
    }, UNDO_MS);
    return () => clearTimeout(timer);
  }, [pending]);
  if (!pending) return null;

  async function undo(p: Pending) {
    undoStore.set({ pending: null });
    try {
      await api.restoreEntry(p.id);
      await refresh();
      toast("已恢复", "ok");
    } catch (e) {
      console.error("[app] 撤销失败", e);
      toast(e instanceof Error && e.message ? e.message : "撤销失败", "warn");
    }
  }

  return (
    <div className="undo-bar animate-slide-up" role="status">
      <span>{pending.text}</span>
      <button type="button" className="undo-btn" onClick={() => void undo(pending)}>
        撤销
      </button>
    </div>
  );
}
