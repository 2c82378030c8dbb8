import { createStore } from "./createStore";

export type ToastTone = "ok" | "info" | "warn";

export interface ToastItem {
  id: number;
  text: string;
  tone: ToastTone;
}

export const TOAST_MS = 2200;

export const toastStore = createStore<{ items: ToastItem[] }>({ items: [] });

export function toast(text: string, tone: ToastTone = "ok") {
  const id = Date.now() + Math.random();
  toastStore.set((s) => ({ items: [...s.items, { id, text, tone }] }));
  setTimeout(() => {
    toastStore.set((s) => ({ items: s.items.filter((t) => t.id !== id) }));
  }, TOAST_MS);
}
