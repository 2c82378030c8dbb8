// Where a search's terms occur in a line of text, for marking them and for cutting a preview around the
// first one. Matching follows the core's search: literal text, ASCII letters in either case.

export interface Segment {
  text: string;
  hit: boolean;
}

const lowerAscii = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

/** The first occurrence of any term at or after `from`: [start, end) or null. The longest term wins a tie. */
function firstHit(hay: string, terms: string[], from: number): [number, number] | null {
  let best: [number, number] | null = null;
  for (const t of terms) {
    if (!t) continue;
    const at = hay.indexOf(t, from);
    if (at < 0) continue;
    if (!best || at < best[0] || (at === best[0] && at + t.length > best[1])) best = [at, at + t.length];
  }
  return best;
}

/** `text` cut into plain and matched pieces, in order; joined they give `text` back. */
export function markSegments(text: string, terms: string[]): Segment[] {
  const hay = lowerAscii(text);
  const needles = terms.map(lowerAscii);
  const out: Segment[] = [];
  let pos = 0;
  for (let hit = firstHit(hay, needles, 0); hit; hit = firstHit(hay, needles, hit[1])) {
    if (hit[0] > pos) out.push({ text: text.slice(pos, hit[0]), hit: false });
    out.push({ text: text.slice(hit[0], hit[1]), hit: true });
    pos = hit[1];
  }
  if (pos < text.length) out.push({ text: text.slice(pos), hit: false });
  return out;
}

/** How much text is kept ahead of the first match when the preview has to start later. */
export const LEAD = 10;

/**
 * A preview of at most `limit` UTF-16 units (white space collapsed) that shows the first match: when it
 * would fall beyond the cut, the preview starts shortly before it with "…".
 */
export function snippetAround(text: string | null | undefined, terms: string[], limit: number): string {
  if (!text) return "";
  const flat = text.replace(/\s+/g, " ").trim();
  const hit = firstHit(lowerAscii(flat), terms.map(lowerAscii), 0);
  let start = 0;
  if (hit && hit[1] > limit) start = Math.max(0, Math.min(hit[0] - LEAD, flat.length - limit));
  const head = start > 0 ? "…" : "";
  const body = flat.slice(start, start + limit);
  return head + body + (start + limit < flat.length ? "…" : "");
}
