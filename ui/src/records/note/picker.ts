// The "[[" picker's reading of the text before the cursor, apart from the editor so it can be tested alone.

/** How many document positions before the cursor the picker looks at. */
export const LOOK_BACK = 60;

export interface LinkQuery {
  /** What follows the "[[" (may be empty: the newest titled records are offered). */
  query: string;
  /** How many characters back from the cursor the "[[" begins. */
  back: number;
}

/**
 * The open "[[" just before the cursor: `before` is the text of the positions before it, block boundaries
 * read as line breaks. A "]" or a line break after the last "[[" closes it, so typing "]]" ends the picker.
 */
export function openLinkQuery(before: string): LinkQuery | null {
  const at = before.lastIndexOf("[[");
  if (at < 0) return null;
  const query = before.slice(at + 2);
  if (/[\]\n]/.test(query)) return null;
  return { query, back: before.length - at };
}

/** What choosing a record leaves in the text, trailing space included. */
export function linkText(title: string | null | undefined): string {
  return `[[${title?.trim() || "未命名"}]] `;
}
