// What the full-page editors (diary, note) share about saving: the order of one editor's saves, and the
// closing of a page that must not lose its changes.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { Entry } from "../api";
import { entryChanged } from "../app/changes";
import { onLeave } from "../app/leave";
import { registerOverlay } from "../app/overlay";
import { refresh } from "../app/store";

export type SaveOutcome = "saved" | "skipped" | "failed";

/**
 * Saves of one editor run one after another: two quick first saves would otherwise both try to create the
 * record. Each change bumps `version`; a save that succeeds clears the dirty mark (`markSaved` with the
 * version it started from) only when no change came in while it ran. A subclass writes one save (`once`)
 * and the last save of a page that is going away (`leave`).
 */
export abstract class SaveQueue {
  protected chain: Promise<unknown> = Promise.resolve();
  protected version = 0;
  private savedVersion = 0;
  /** The row as the last save of this editor stored it, or null before one. */
  lastSaved: Entry | null = null;

  constructor(private notify: (s: { dirty: boolean }) => void) {}

  /** Marks a change. */
  touch() {
    this.version += 1;
    this.notify({ dirty: true });
  }

  get dirty(): boolean {
    return this.version !== this.savedVersion;
  }

  /** Queues a save of the editor as it is when the save starts. */
  run(): Promise<SaveOutcome> {
    const next = this.chain.then(() => this.once());
    this.chain = next.catch(() => undefined);
    return next;
  }

  /** Flush on leaving the page: at once when it is going away, else after the saves already queued. */
  flush(leaving: boolean): Promise<SaveOutcome> | void {
    if (leaving) return this.leave();
    return this.run();
  }

  protected markSaved(version: number, row: Entry) {
    this.savedVersion = version;
    this.lastSaved = row;
  }

  protected abstract once(): Promise<SaveOutcome>;
  /**
   * The page is going away: send the changes now, on a request that outlives the page, without waiting for a
   * save in flight. The change stays marked until an ordinary save confirms it.
   */
  abstract leave(): void;
}

/**
 * The closing of a full-page editor (back arrow, 完成, Escape and the back action through the overlay stack
 * under `overlayId`): save, then `refresh`, tell the lists the saved row, and `closeStore`. A failed save
 * keeps the page open with its changes, and the next close tries again. The editor also saves whenever the
 * window is hidden or shown, and when the page goes away (a reload, a closed tab or window).
 */
export function useClosingEditor(
  overlayId: string,
  saver: SaveQueue,
  stopTimer: () => void,
  closeStore: () => void,
  alive: RefObject<boolean>,
): { close: () => Promise<void>; closing: boolean } {
  const [closing, setClosing] = useState(false);
  const [overlayTurn, setOverlayTurn] = useState(0);
  const stop = useRef(stopTimer);
  stop.current = stopTimer;

  useEffect(
    () =>
      onLeave((leaving) => {
        // The window waits for this save: the autosave would come too late.
        if (!leaving) stop.current();
        return saver.flush(leaving);
      }),
    [saver],
  );

  useEffect(() => {
    const onVisibility = () => {
      if (saver.dirty) void saver.run();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [saver]);

  const close = useCallback(async () => {
    stop.current();
    setClosing(true);
    const outcome = await saver.run();
    if (outcome === "failed") {
      // Closing now would throw the changes away; stay open so the next change or close tries again.
      if (alive.current) {
        setClosing(false);
        setOverlayTurn((n) => n + 1);
      }
      return;
    }
    await refresh();
    if (saver.lastSaved) entryChanged(saver.lastSaved);
    closeStore();
  }, [saver, closeStore, alive]);

  const closeRef = useRef(close);
  closeRef.current = close;
  // The stack drops an entry when it closes it; after a failed close the page registers again.
  useEffect(() => registerOverlay(overlayId, () => closeRef.current(), 100), [overlayId, overlayTurn]);
  return { close, closing };
}
