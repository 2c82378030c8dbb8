// The overlay stack: every closable layer registers here while it is open, so Escape (and the phone's back
// action) can close the one on top. Sheets use priority 200 and full-screen layers 100, so a sheet always
// goes before the layer beneath it, whatever order they opened in.

export interface OverlayEntry {
  id: string;
  close: () => unknown;
  priority: number;
  seq: number;
}

const entries = new Map<string, OverlayEntry>();
let seq = 0;

function warnCloseFailed(id: string, error: unknown) {
  console.warn("[nav] 关闭浮层失败", id, error);
}

/** Adds or replaces the layer under `id`; the returned operation removes it only while it is still ours. */
export function registerOverlay(id: string, close: () => unknown, priority = 100): () => void {
  seq += 1;
  entries.set(id, { id, close, priority, seq });
  return () => {
    const entry = entries.get(id);
    if (entry && entry.close === close) entries.delete(id);
  };
}

/** Closes the top layer: highest priority, newest among equals. False when nothing is open. */
export function closeTopOverlay(): boolean {
  let top: OverlayEntry | null = null;
  for (const e of entries.values()) {
    if (!top || e.priority > top.priority || (e.priority === top.priority && e.seq > top.seq)) top = e;
  }
  if (!top) return false;
  entries.delete(top.id);
  try {
    const result = top.close();
    if (result && typeof (result as Promise<unknown>).then === "function") {
      (result as Promise<unknown>).then(undefined, (e) => warnCloseFailed(top!.id, e));
    }
  } catch (e) {
    warnCloseFailed(top.id, e);
  }
  return true;
}

/** Ids currently open, top first (for tests and diagnostics). */
export function overlayIds(): string[] {
  return [...entries.values()]
    .sort((a, b) => b.priority - a.priority || b.seq - a.seq)
    .map((e) => e.id);
}

export function resetOverlays() {
  entries.clear();
}
