// Saves that must outlive the page. An editor holding unsaved changes registers a flush; when the page is
// going away every flush runs:
// - on pagehide (a reload, a closed tab, a navigation): the flush must send its save at once, on a
//   keep-alive request (`leaving` is true), because nothing the page starts later will run;
// - when the desktop window is asked to close, the Host asks the page first and waits for the answer, so
//   the flush may take its usual path (`leaving` is false) and the window closes once the save has landed.
import * as api from "../api";
import { reportAllFields } from "./TextField";

export type Flush = (leaving: boolean) => Promise<unknown> | void;

const flushes = new Set<Flush>();
let installed = false;

// Keys typed just before the window's close request may still be on their way to the page (the web view
// hands them over one at a time, while the request comes at once). The Host tells how many keys it has
// passed to the page; the flush waits until the page has seen as many, bounded well inside the Host's own
// time limit for the answer. On a busy machine the web process can take seconds to catch up, and a close
// that waits is better than words lost; on an idle one the keys are there at once.
const KEYS_LIMIT_MS = 15000;
let keysSeen = 0;
let keyWaiters: (() => void)[] = [];
if (typeof window !== "undefined") {
  window.addEventListener(
    "keydown",
    () => {
      keysSeen += 1;
      for (const w of keyWaiters.splice(0)) w();
    },
    true,
  );
}

async function keysLanded(sent: number | undefined) {
  if (sent == null) return;
  const until = performance.now() + KEYS_LIMIT_MS;
  while (keysSeen < sent && performance.now() < until) {
    await new Promise<void>((resolve) => {
      keyWaiters.push(resolve);
      setTimeout(resolve, until - performance.now());
    });
  }
  keyWaiters = [];
  // The last key's keydown has been seen; its character goes in after the keydown listeners return.
  await new Promise((r) => setTimeout(r, 0));
}

/** Registers a flush for as long as its owner is open; returns the unregister operation. */
export function onLeave(flush: Flush): () => void {
  install();
  flushes.add(flush);
  return () => {
    flushes.delete(flush);
  };
}

/** Runs every registered flush and answers once all have settled (failures are the flushes' own business). */
export async function flushAll(leaving: boolean, keysSent?: number): Promise<void> {
  if (!leaving && flushes.size > 0) await keysLanded(keysSent);
  // Text a field holds but has not reported yet would otherwise miss the last save.
  reportAllFields();
  await Promise.allSettled(
    [...flushes].map(async (flush) => {
      try {
        await flush(leaving);
      } catch (e) {
        console.error("[app] 离开前保存失败", e);
      }
    }),
  );
}

function install() {
  if (installed || typeof window === "undefined") return;
  installed = true;
  window.addEventListener("pagehide", () => void flushAll(true));
  api.beforeLeave((keysSent) => flushAll(false, keysSent));
}
