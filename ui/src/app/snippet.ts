/** A one-line preview: white space collapsed, trimmed, cut to `limit` UTF-16 units with "…". */
export function snippet(text: string | null | undefined, limit = 60): string {
  if (!text) return "";
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > limit ? flat.slice(0, limit) + "…" : flat;
}
