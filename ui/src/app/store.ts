// The App store: the one global state of the interface and the operations every screen calls.
import * as api from "../api";
import type { TodayFigures } from "../api";
import { createStore, useStore } from "./createStore";
import { todayKey } from "./dates";
import { applyFontScale, applyTheme, systemPrefersDark, type FontScale, type Theme } from "./theme";

export type Route = "today" | "timeline" | "ai" | "me";
export type CaptureMode = "moment" | "schedule" | "note";
export type Panel = "goals" | "review" | "sync" | "aiSettings";
export type ReviewType = "week" | "month" | "year";

export interface AppState {
  ready: boolean;
  error: string | null;
  route: Route;
  captureOpen: boolean;
  captureMode: CaptureMode;
  calendarOpen: boolean;
  editorDay: string | null;
  noteId: string | null;
  panel: Panel | null;
  reviewType: ReviewType;
  theme: Theme;
  /** Kept as stored, even when it is not one of the known steps (the zoom then stays 1). */
  fontScale: FontScale | string;
  today: TodayFigures | null;
  refreshing: boolean;
}

export const initialAppState: AppState = {
  ready: false,
  error: null,
  route: "today",
  captureOpen: false,
  captureMode: "moment",
  calendarOpen: false,
  editorDay: null,
  noteId: null,
  panel: null,
  reviewType: "week",
  theme: "light",
  fontScale: "md",
  today: null,
  refreshing: false,
};

export const appStore = createStore<AppState>({ ...initialAppState });

export function useApp<T>(select: (s: AppState) => T): T {
  return useStore(appStore, select);
}

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message || String(e);
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

let initRun: Promise<void> | null = null;

async function runInit() {
  const set = appStore.set;
  let today: TodayFigures | null = null;
  try {
    await api.openDatabase();
    // Everything the first screen needs is asked for at once, the Today figures included, so the shell's
    // first paint is Today itself rather than a loading screen followed by empty placeholders.
    const [, storedTheme, storedScale, figures] = await Promise.all([
      ensureDefaultBooks(),
      api.getMeta("theme"),
      api.getMeta("font_scale"),
      api.todayFigures().catch((e) => {
        console.error("[app] 刷新失败", e);
        return null;
      }),
    ]);
    const theme: Theme = storedTheme === "dark" || storedTheme === "light"
      ? storedTheme
      : storedTheme
        ? "light"
        : systemPrefersDark()
          ? "dark"
          : "light";
    applyTheme(theme);
    const fontScale = storedScale || "md";
    applyFontScale(fontScale);
    today = figures;
    set({ ready: true, error: null, theme, fontScale, today });
  } catch (e) {
    console.error("[app] 初始化失败", e);
    set({ ready: false, error: messageOf(e) });
    return;
  }
  if (!today) await refresh();
}

async function ensureDefaultBooks() {
  try {
    await api.ensureDefaultBooks();
  } catch (e) {
    // A core without notebook support yet still opens; any other failure stops the start.
    if (!(e instanceof api.BridgeError && e.kind === "unknown-command")) throw e;
    console.warn("[app] ensureDefaultBooks unavailable", e.message);
  }
}

/** The start-up sequence; a second call answers the first attempt's completion. */
export function init(): Promise<void> {
  if (!initRun) initRun = runInit();
  return initRun;
}

/** Recomputes the Today figures; a call while one is under way is dropped, not queued. */
export async function refresh(): Promise<void> {
  if (appStore.get().refreshing) return;
  appStore.set({ refreshing: true });
  try {
    const today = await api.todayFigures();
    appStore.set({ today, refreshing: false });
  } catch (e) {
    console.error("[app] 刷新失败", e);
    appStore.set({ refreshing: false });
  }
}

export function setRoute(route: Route) {
  appStore.set({ route });
  try {
    window.scrollTo({ top: 0 });
  } catch {
    // jsdom and some embedded views lack scrollTo options.
  }
}

export function openCapture(mode: CaptureMode = "moment") {
  appStore.set({ captureOpen: true, captureMode: mode });
}
export function closeCapture() {
  appStore.set({ captureOpen: false });
}
export function openCalendar() {
  appStore.set({ calendarOpen: true });
}
export function closeCalendar() {
  appStore.set({ calendarOpen: false });
}
export function openEditor(day?: string) {
  appStore.set({ editorDay: day || todayKey() });
}
export function closeEditor() {
  appStore.set({ editorDay: null });
}
export function openNote(id: string) {
  appStore.set({ noteId: id });
}
export function closeNote() {
  appStore.set({ noteId: null });
}
export function openPanel(panel: Panel, reviewType?: ReviewType) {
  appStore.set(reviewType ? { panel, reviewType } : { panel });
}
export function closePanel() {
  appStore.set({ panel: null });
}

export async function setFontScale(scale: FontScale) {
  applyFontScale(scale);
  appStore.set({ fontScale: scale });
  try {
    await api.setMeta("font_scale", scale);
  } catch (e) {
    console.error("[app] 保存字号失败", e);
  }
}

export async function toggleTheme() {
  const theme: Theme = appStore.get().theme === "dark" ? "light" : "dark";
  applyTheme(theme);
  appStore.set({ theme });
  try {
    await api.setMeta("theme", theme);
  } catch (e) {
    console.error("[app] 保存主题失败", e);
  }
}

/** Forgets the start attempt (tests only: a launch runs init once). */
export function resetAppForTests() {
  initRun = null;
  appStore.set({ ...initialAppState });
}
