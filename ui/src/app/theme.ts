// Theme and scale: the values live in styles.css as custom properties; this file switches between the sets
// and holds the tables that screens read.
import type { EntryKind } from "../api";

export type Theme = "light" | "dark";
export type FontScale = "sm" | "md" | "lg" | "xl";

export const THEME_COLOUR: Record<Theme, string> = { light: "#F5F3EF", dark: "#2B2A28" };

export const FONT_SCALES: { key: FontScale; label: string; factor: number }[] = [
  { key: "sm", label: "小", factor: 0.94 },
  { key: "md", label: "标准", factor: 1 },
  { key: "lg", label: "大", factor: 1.1 },
  { key: "xl", label: "特大", factor: 1.2 },
];

export function scaleFactor(scale: string): number {
  return FONT_SCALES.find((s) => s.key === scale)?.factor ?? 1;
}

export function scaleLabel(scale: string): string {
  return FONT_SCALES.find((s) => s.key === scale)?.label ?? "标准";
}

export interface KindStyle {
  label: string;
  element: "water" | "wood" | "earth" | "fire";
  dot: string;
  soft: string;
  text: string;
  border: string;
}

function kindStyle(label: string, element: KindStyle["element"]): KindStyle {
  return {
    label,
    element,
    dot: `hsl(var(--${element}))`,
    soft: `hsl(var(--${element}-soft))`,
    text: `hsl(var(--${element}))`,
    border: `hsl(var(--${element}) / 0.3)`,
  };
}

export const KIND_STYLE: Record<EntryKind, KindStyle> = {
  diary: kindStyle("日记", "water"),
  schedule: kindStyle("日程", "wood"),
  note: kindStyle("笔记", "earth"),
  moment: kindStyle("瞬间", "fire"),
};

export function systemPrefersDark(): boolean {
  try {
    return window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
  } catch {
    return false;
  }
}

export function applyTheme(theme: Theme, doc: Document = document) {
  const root = doc.documentElement;
  root.classList.toggle("dark", theme === "dark");
  root.classList.toggle("light", theme !== "dark");
  let meta = doc.querySelector<HTMLMetaElement>('meta[name="theme-color"]');
  if (!meta) {
    meta = doc.createElement("meta");
    meta.name = "theme-color";
    doc.head.appendChild(meta);
  }
  meta.content = THEME_COLOUR[theme === "dark" ? "dark" : "light"];
}

/** Zooms the whole interface root, so text, icons, spacing and sheets grow together. */
export function applyFontScale(scale: string, doc: Document = document) {
  const root = doc.getElementById("root");
  if (root) root.style.setProperty("zoom", String(scaleFactor(scale)));
}
