import { Fragment } from "react";
import { parseMarkdownBlocks, renderInline } from "./markdown";

function Inline({ line }: { line: string }) {
  return (
    <>
      {renderInline(line).map((span, i) =>
        span.kind === "bold" ? (
          <strong key={i}>{span.text}</strong>
        ) : span.kind === "code" ? (
          <code key={i}>{span.text}</code>
        ) : (
          <Fragment key={i}>{span.text}</Fragment>
        ),
      )}
    </>
  );
}

/** Shows a review text's blocks. Every piece of text goes in as text, never as markup. */
export function MarkdownView({ text }: { text: string }) {
  return (
    <div className="md">
      {parseMarkdownBlocks(text).map((b, i) => {
        switch (b.kind) {
          case "h": {
            const Tag = (["h1", "h2", "h3", "h4"] as const)[b.level - 1];
            return (
              <Tag key={i} className={b.level <= 2 ? "md-h-big" : "md-h-small"}>
                <Inline line={b.text} />
              </Tag>
            );
          }
          case "p":
            return (
              <p key={i}>
                <Inline line={b.text} />
              </p>
            );
          case "ul":
          case "ol": {
            const List = b.kind;
            return (
              <List key={i}>
                {b.items.map((item, j) => (
                  <li key={j}>
                    <Inline line={item} />
                  </li>
                ))}
              </List>
            );
          }
          case "quote":
            return (
              <blockquote key={i}>
                <Inline line={b.text} />
              </blockquote>
            );
          case "code":
            return (
              <pre key={i} className="scroll-area">
                {b.text}
              </pre>
            );
          case "hr":
            return <hr key={i} />;
        }
      })}
    </div>
  );
}
