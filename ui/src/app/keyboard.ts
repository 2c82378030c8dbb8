// Window-wide keys. Keys typed into a text field, a text area or an editable rich-text area belong to that
// field, and chords with Meta/Ctrl/Alt belong to the system.
import { closeTopOverlay } from "./overlay";
import { openCapture, setRoute, type Route } from "./store";

const ROUTE_KEYS: Record<string, Route> = { "1": "today", "2": "timeline", "3": "ai", "4": "me" };

export function isTextTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const el = target as HTMLElement;
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag === "INPUT") {
    const type = ((el as HTMLInputElement).type || "text").toLowerCase();
    return !["button", "checkbox", "radio", "range", "color", "file", "submit", "reset", "image"].includes(type);
  }
  return el.isContentEditable || el.closest?.('[contenteditable="true"], [contenteditable=""]') != null;
}

export function handleShortcut(e: Pick<KeyboardEvent, "key" | "target" | "metaKey" | "ctrlKey" | "altKey" | "preventDefault">) {
  if (e.metaKey || e.ctrlKey || e.altKey) return;
  if (isTextTarget(e.target)) return;
  if (e.key === "Escape") {
    if (closeTopOverlay()) e.preventDefault();
    return;
  }
  const route = ROUTE_KEYS[e.key];
  if (route) {
    setRoute(route);
    return;
  }
  if (e.key === "n") {
    e.preventDefault();
    openCapture("moment");
  }
}

export function installShortcuts(win: Window = window): () => void {
  const listener = (e: KeyboardEvent) => handleShortcut(e);
  win.addEventListener("keydown", listener);
  return () => win.removeEventListener("keydown", listener);
}
