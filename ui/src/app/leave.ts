// Saves that must outlive the page. An editor holding unsaved changes registers a flush; when the page is
// going away every flush runs:
// - in a browser, on pagehide (a reload, a closed tab, a navigation): the flush must send its save at once,
//   on a keep-alive request (`leaving` is true), because nothing the page starts later will run;
// - in the desktop window, the Host asks the page before it closes or reloads and waits for the answer, so
//   the flush may take its usual path (`leaving` is false) and the Host closes once the save has landed.
import * as api from "../api";
import { reportAllFields } from "./TextField";

export type Flush = (leaving: boolean) => Promise<unknown> | void;

const flushes = new Set<Flush>();
let installed = false;

/** Registers a flush for as long as its owner is open; returns the unregister operation. */
export function onLeave(flush: Flush): () => void {
  install();
  flushes.add(flush);
  return () => {
    flushes.delete(flush);
  };
}

/** Runs every registered flush and answers once all have settled (failures are the flushes' own business). */
export async function flushAll(leaving: boolean): Promise<void> {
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
  api.beforeLeave(() => flushAll(false));
}
