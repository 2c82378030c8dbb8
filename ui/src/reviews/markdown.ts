// The Markdown display's reading of a review text: a handful of block rules and two inline spans. It
// produces plain data; the display turns it into elements, so nothing in a draft can become markup.

export type MarkdownBlock =
  | { kind: "h"; level: number; text: string }
  | { kind: "p"; text: string }
  | { kind: "ul"; items: string[] }
  | { kind: "ol"; items: string[] }
  | { kind: "quote"; text: string }
  | { kind: "code"; text: string }
  | { kind: "hr" }
  | { kind: "tasks"; items: { checked: boolean; text: string }[] }
  | { kind: "img"; alt: string; src: string };

/** "link" is a record's title written between "[[" and "]]". */
export type InlineSpan = { kind: "text" | "bold" | "code" | "link"; text: string };

const HEADING = /^(#{1,4})[ \t]+(.*)$/;
const BULLET = /^[ \t]*[-*][ \t]+(.*)$/;
const NUMBERED = /^[ \t]*\d+\.[ \t]+(.*)$/;
const QUOTE = /^>[ \t]?(.*)$/;
const TASK = /^[ \t]*[-*][ \t]+\[([ xX])\][ \t]+(.*)$/;
const IMAGE = /^!\[([^\]]*)\]\(([^()\s]*)\)$/;
const FENCE = "```";

export function parseMarkdownBlocks(text: string): MarkdownBlock[] {
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const blocks: MarkdownBlock[] = [];
  let i = 0;
  // The directly following lines that match `pattern`, each reduced to its first group.
  const gather = (pattern: RegExp): string[] => {
    const items: string[] = [];
    let m: RegExpExecArray | null;
    while (i < lines.length && (m = pattern.exec(lines[i]))) {
      items.push(m[1]);
      i += 1;
    }
    return items;
  };
  while (i < lines.length) {
    const line = lines[i];
    if (line.startsWith(FENCE)) {
      const body: string[] = [];
      i += 1;
      while (i < lines.length && !lines[i].startsWith(FENCE)) body.push(lines[i++]);
      i += 1; // the closing fence, when there is one
      blocks.push({ kind: "code", text: body.join("\n") });
      continue;
    }
    if (line.trim() === "") {
      i += 1;
      continue;
    }
    if (/^-{3,}$/.test(line.trim())) {
      blocks.push({ kind: "hr" });
      i += 1;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "h", level: heading[1].length, text: heading[2] });
      i += 1;
      continue;
    }
    if (TASK.test(line)) {
      const items: { checked: boolean; text: string }[] = [];
      let m: RegExpExecArray | null;
      while (i < lines.length && (m = TASK.exec(lines[i]))) {
        items.push({ checked: m[1] !== " ", text: m[2] });
        i += 1;
      }
      blocks.push({ kind: "tasks", items });
      continue;
    }
    const image = IMAGE.exec(line.trim());
    if (image) {
      blocks.push({ kind: "img", alt: image[1], src: image[2] });
      i += 1;
      continue;
    }
    if (BULLET.test(line)) {
      blocks.push({ kind: "ul", items: gather(BULLET) });
      continue;
    }
    if (NUMBERED.test(line)) {
      blocks.push({ kind: "ol", items: gather(NUMBERED) });
      continue;
    }
    if (QUOTE.test(line)) {
      blocks.push({ kind: "quote", text: gather(QUOTE).join(" ") });
      continue;
    }
    blocks.push({ kind: "p", text: line });
    i += 1;
  }
  return blocks;
}

const SPAN = /\*\*([^*]+)\*\*|`([^`]+)`|\[\[([^\]\n]+)\]\]/g;

export function renderInline(line: string): InlineSpan[] {
  const spans: InlineSpan[] = [];
  let at = 0;
  for (const m of line.matchAll(SPAN)) {
    const start = m.index ?? 0;
    if (start > at) spans.push({ kind: "text", text: line.slice(at, start) });
    spans.push(
      m[1] !== undefined ? { kind: "bold", text: m[1] } : m[2] !== undefined ? { kind: "code", text: m[2] } : { kind: "link", text: m[3] },
    );
    at = start + m[0].length;
  }
  if (at < line.length) spans.push({ kind: "text", text: line.slice(at) });
  return spans;
}
