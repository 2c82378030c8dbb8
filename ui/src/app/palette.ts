// The command palette's matching: a query finds a name by its characters, its pinyin or the initials of its
// pinyin ("rj" and "riji" both find 日记), mixed as one types them (pinyin-pro's match).
import { match } from "pinyin-pro";

export interface PaletteItem {
  id: string;
  label: string;
  /** A second line: the group, or a record's kind and day. */
  hint: string;
  /** Other words the item answers to (英文, 同义词), matched like the label. */
  keywords?: string[];
  run: () => void;
}

/** How well `query` matches `text`: lower is better, null when it does not match. */
export function matchScore(text: string, query: string): number | null {
  const q = query.trim().toLowerCase();
  if (q === "") return 0;
  const t = text.toLowerCase();
  const plain = t.indexOf(q);
  if (plain >= 0) return plain;
  const hit = match(text, q, { continuous: true, insensitive: true }) ?? match(text, q, { insensitive: true });
  if (!hit || hit.length === 0) return null;
  // Earlier and tighter matches first; a scattered match ranks below every run of characters.
  const gaps = hit[hit.length - 1] - hit[0] + 1 - hit.length;
  return 10 + hit[0] + gaps * 5;
}

/** The items that match, best first; ties keep the given order (screens before sheets before records). */
export function rankItems(items: PaletteItem[], query: string, limit = 30): PaletteItem[] {
  const scored: { item: PaletteItem; score: number; at: number }[] = [];
  items.forEach((item, at) => {
    let best: number | null = null;
    for (const text of [item.label, ...(item.keywords ?? [])]) {
      const s = matchScore(text, query);
      if (s != null && (best == null || s < best)) best = s;
    }
    if (best != null) scored.push({ item, score: best, at });
  });
  scored.sort((a, b) => a.score - b.score || a.at - b.at);
  return scored.slice(0, limit).map((s) => s.item);
}
