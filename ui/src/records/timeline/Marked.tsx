import { markSegments } from "./marks";

/** A text with the search's terms marked. */
export function Marked({ text, terms }: { text: string; terms: string[] }) {
  if (terms.length === 0) return <>{text}</>;
  return (
    <>
      {markSegments(text, terms).map((s, i) =>
        s.hit ? (
          <mark key={i} className="tl-mark">
            {s.text}
          </mark>
        ) : (
          s.text
        ),
      )}
    </>
  );
}
