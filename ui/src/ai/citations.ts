// Record titles the assistant cites as 《…》 become chips; everything else stays plain text.

export type AnswerPart = { text: string; cite?: false } | { text: string; cite: true };

// 1 to 40 UTF-16 code units between the marks, none of them a closing mark. Without the "u" flag a
// quantifier counts code units, which is how the app measures every length.
const CITATION = /《([^》]{1,40})》/g;

/** Splits an answer into plain runs and cited titles, in order; adjacent plain text stays one run. */
export function splitCitations(answer: string): AnswerPart[] {
  const parts: AnswerPart[] = [];
  let last = 0;
  for (const m of answer.matchAll(CITATION)) {
    const at = m.index ?? 0;
    if (at > last) parts.push({ text: answer.slice(last, at) });
    parts.push({ text: m[1], cite: true });
    last = at + m[0].length;
  }
  if (last < answer.length) parts.push({ text: answer.slice(last) });
  return parts;
}

/**
 * The answer's lines, cut at line breaks outside citations, so a streaming answer can be drawn line by line
 * and only its last line changes as pieces arrive.
 */
export function answerLines(answer: string): string[] {
  const lines: string[] = [];
  let line = "";
  for (const part of splitCitations(answer)) {
    if (part.cite) {
      line += `《${part.text}》`;
      continue;
    }
    const pieces = part.text.split("\n");
    line += pieces[0];
    for (const piece of pieces.slice(1)) {
      lines.push(line);
      line = piece;
    }
  }
  lines.push(line);
  return lines;
}
