import { Fragment, type ReactNode } from "react";
import { parseMarkdownBlocks, renderInline } from "./markdown";

export interface MarkdownHooks {
  /** Opens the record a "[[title]]" names; without it the title stays text as written. */
  onLink?: (title: string) => void;
  /** Draws an image block; without it the block stays text as written. */
  image?: (src: string, alt: string) => ReactNode;
}

function Inline({ line, hooks }: { line: string; hooks: MarkdownHooks }) {
  return (
    <>
      {renderInline(line).map((span, i) =>
        span.kind === "link" ? (
          hooks.onLink ? (
            <button key={i} type="button" className="md-link" onClick={() => hooks.onLink!(span.text)}>
              {span.text}
            </button>
          ) : (
            <Fragment key={i}>{`[[${span.text}]]`}</Fragment>
          )
        ) : span.kind === "bold" ? (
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
export function MarkdownView({ text, hooks = {} }: { text: string; hooks?: MarkdownHooks }) {
  return (
    <div className="md">
      {parseMarkdownBlocks(text).map((b, i) => {
        switch (b.kind) {
          case "h": {
            const Tag = (["h1", "h2", "h3", "h4"] as const)[b.level - 1];
            return (
              <Tag key={i} className={b.level <= 2 ? "md-h-big" : "md-h-small"}>
                <Inline line={b.text} hooks={hooks} />
              </Tag>
            );
          }
          case "p":
            return (
              <p key={i}>
                <Inline line={b.text} hooks={hooks} />
              </p>
            );
          case "ul":
          case "ol": {
            const List = b.kind;
            return (
              <List key={i}>
                {b.items.map((item, j) => (
                  <li key={j}>
                    <Inline line={item} hooks={hooks} />
                  </li>
                ))}
              </List>
            );
          }
          case "quote":
            return (
              <blockquote key={i}>
                <Inline line={b.text} hooks={hooks} />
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
          case "tasks":
            return (
              <ul key={i} className="md-tasks">
                {b.items.map((item, j) => (
                  <li key={j} className={item.checked ? "is-done" : undefined}>
                    <input type="checkbox" checked={item.checked} readOnly disabled aria-label={item.checked ? "已完成" : "未完成"} />
                    <span>
                      <Inline line={item.text} hooks={hooks} />
                    </span>
                  </li>
                ))}
              </ul>
            );
          case "img":
            return hooks.image ? <Fragment key={i}>{hooks.image(b.src, b.alt)}</Fragment> : <p key={i}>{`![${b.alt}](${b.src})`}</p>;
        }
      })}
    </div>
  );
}
