// The page's copy of where merge sync stands. The core announces every change with the "sync" event; a screen
// that opens asks once more (an event may have gone by while no one listened, or before the page loaded).
// 立即同步 runs through here so that every status line shows the same round.
import { useEffect, useState } from "react";
import * as api from "../api";
import type { SyncState } from "../api/sync";
import { createStore, useStore } from "../app/createStore";
import { toast } from "../app/toast";
import { roundResultText } from "./statusText";
import { failureText } from "./text";

interface SyncStore {
  /** Null until the core has answered once (or when it has no merge sync). */
  state: SyncState | null;
  /** A 立即同步 started here is running. */
  syncing: boolean;
}

export const syncStore = createStore<SyncStore>({ state: null, syncing: false });

// Bumped by every event: an answer to a request sent before the newest event is older than it.
let seen = 0;

function take(state: SyncState) {
  seen += 1;
  syncStore.set({ state });
}

/**
 * Listens to the core's "sync" event; returns the unsubscribe. When the system says the network is back, a
 * round runs at once rather than at the core's next retry, which may be minutes away.
 */
export function watchSyncState(): () => void {
  const off = api.onSync((state) => {
    if (state && typeof state === "object") take(state);
  });
  const back = () => {
    const s = syncStore.get().state;
    if (s && s.state !== "off") api.syncNow().catch(() => undefined);
  };
  window.addEventListener("online", back);
  return () => {
    off();
    window.removeEventListener("online", back);
  };
}

/** Asks the core where sync stands; a core without merge sync leaves the line away. */
export async function loadSyncState(): Promise<void> {
  const at = seen;
  try {
    const state = await api.syncState();
    if (at === seen && state) syncStore.set({ state });
  } catch (e) {
    if (!(e instanceof api.BridgeError && e.kind === "unknown-command")) console.warn("[sync] 同步状态读取失败", e);
  }
}

/** One round now, from a button: its result or its failure as a toast, then the state it left. */
export async function syncNowFromUser(): Promise<void> {
  if (syncStore.get().syncing) return;
  syncStore.set({ syncing: true });
  try {
    const result = await api.syncNow();
    toast(roundResultText(result), "ok");
  } catch (e) {
    toast(failureText(e, e instanceof Error && e.message ? e.message : "同步没成功"), "warn");
  } finally {
    syncStore.set({ syncing: false });
    await loadSyncState();
  }
}

export function useSyncState(): SyncStore {
  const state = useStore(syncStore, (s) => s.state);
  const syncing = useStore(syncStore, (s) => s.syncing);
  return { state, syncing };
}

/** The current time, moved on every `everyMs` so that relative times stay true while a screen is open. */
export function useNow(everyMs = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}
