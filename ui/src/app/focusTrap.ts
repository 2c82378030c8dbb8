// Keeps Tab inside the layer on top and gives focus back to what opened it when the layer goes.
//
// Layers nest (a sheet over a panel over the page) and only the newest one holds Tab. The trap works on the
// Tab key alone and never pulls focus back on its own: a layer that opens above another focuses its first
// field while mounting, before its own trap exists, and a trap that fought every focus change would take it
// away. It listens after everything else, so a control that uses Tab itself (the note editor indents list
// items with it) has already claimed the key. Escape and outside clicks stay with the overlay stack (overlay.ts).
import { useCallback, useRef } from "react";
import { tabbable } from "tabbable";

const layers: HTMLElement[] = [];

function onKeyDown(e: KeyboardEvent) {
  const top = layers[layers.length - 1];
  if (e.key !== "Tab" || !top || e.defaultPrevented) return;
  const stops = tabbable(top);
  if (stops.length === 0) {
    e.preventDefault();
    top.focus();
    return;
  }
  const at = stops.indexOf(document.activeElement as HTMLElement);
  const first = stops[0];
  const last = stops[stops.length - 1];
  // Inside the layer, the browser's own order holds except at the two ends; from anywhere else (the layer
  // itself, the page under it) Tab enters at the first stop and Shift+Tab at the last.
  if (at < 0 || (e.shiftKey && at === 0) || (!e.shiftKey && at === stops.length - 1)) {
    e.preventDefault();
    (at < 0 ? (e.shiftKey ? last : first) : e.shiftKey ? last : first).focus();
  }
}

function push(el: HTMLElement) {
  if (layers.length === 0) document.addEventListener("keydown", onKeyDown);
  layers.push(el);
}

function remove(el: HTMLElement) {
  const i = layers.indexOf(el);
  if (i >= 0) layers.splice(i, 1);
  if (layers.length === 0) document.removeEventListener("keydown", onKeyDown);
}

/** A ref callback for the layer's outermost element: the trap lives exactly as long as the element. */
export function useFocusTrap<T extends HTMLElement>() {
  // Read while rendering, before the layer exists: once it mounts, a field of it may already hold focus and
  // the opener would be lost.
  const opener = useRef<Element | null>(null);
  const attached = useRef(false);
  if (!attached.current && typeof document !== "undefined") opener.current = document.activeElement;
  return useCallback((el: T | null) => {
    if (!el) return;
    attached.current = true;
    if (!el.hasAttribute("tabindex")) el.setAttribute("tabindex", "-1");
    push(el);
    // A layer whose fields took no focus on opening takes it itself, so a screen reader lands in it and the
    // next Tab reaches its first control.
    const settle = requestAnimationFrame(() => {
      if (!el.contains(document.activeElement)) el.focus({ preventScroll: true });
    });
    const from = opener.current;
    return () => {
      cancelAnimationFrame(settle);
      attached.current = false;
      const wasTop = layers[layers.length - 1] === el;
      remove(el);
      // Only the closing of the top layer moves focus; a layer under an open sheet going away leaves the
      // sheet's focus where it is.
      if (wasTop && from instanceof HTMLElement && from.isConnected) from.focus({ preventScroll: true });
    };
  }, []);
}
