import { memo, useMemo, useState } from "react";
import { searchEntries } from "../api";
import { entrySelection } from "../app/selection";
import { toast } from "../app/toast";
import type { ChatMessage } from "./chat";
import { answerLines, splitCitations } from "./citations";

/** Opens the record a chip names: the first search hit for its text. */
async function openCited(title: string) {
  try {
    const [hit] = await searchEntries(title, { limit: 1 });
    if (hit) entrySelection.open(hit.id);
    else toast("没找到这条记录", "warn");
  } catch (e) {
    console.error("[search] 引用查找失败", e);
    toast("没找到这条记录", "warn");
  }
}

const AnswerLine = memo(function AnswerLine({ text }: { text: string }) {
  // Text nodes only: whatever the answer holds is never read as markup.
  const parts = useMemo(() => splitCitations(text), [text]);
  if (text === "") return <br />;
  return (
    <div className="ai-line">
      {parts.map((part, i) =>
        part.cite ? (
          <button key={i} type="button" className="ai-cite" onClick={() => void openCited(part.text)}>
            {part.text}
          </button>
        ) : (
          <span key={i}>{part.text}</span>
        ),
      )}
    </div>
  );
});

function Answer({ text }: { text: string }) {
  const lines = useMemo(() => answerLines(text), [text]);
  return (
    <div className="ai-answer">
      {lines.map((line, i) => (
        <AnswerLine key={i} text={line} />
      ))}
    </div>
  );
}

function Traces({ traces }: { traces: NonNullable<ChatMessage["traces"]> }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="ai-traces">
      <button type="button" className="ai-trace-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {open ? "收起" : `查看了 ${traces.length} 次数据`}
      </button>
      {open && (
        <ul className="ai-trace-list">
          {traces.map((t, i) => (
            <li key={i} className="ai-trace">
              <div>
                <span className="ai-trace-name">{t.name}</span> <span className="ai-trace-args">{t.args.slice(0, 80)}</span>
              </div>
              <div className="ai-trace-result">{t.result.slice(0, 120)}</div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// Beyond this many characters an answer fills a line of the widest bubble anyway.
const LONG = 400;

/** One message of the conversation; an unchanged message is not drawn again while another one streams. */
export const MessageBubble = memo(function MessageBubble({ message }: { message: ChatMessage }) {
  if (message.role === "user") {
    return (
      <div className="ai-row ai-row-user">
        <div className="ai-bubble ai-bubble-user">{message.content}</div>
      </div>
    );
  }
  const traces = message.traces ?? [];
  return (
    <div className="ai-row">
      <div
        className={`ai-bubble ai-bubble-assistant${message.error ? " ai-bubble-error" : ""}${message.content.length > LONG ? " ai-bubble-long" : ""}`} data-error={message.error || undefined}>
        {message.content === "" ? (
          <span className="muted">正在翻你的记录…</span>
        ) : message.error ? (
          <div className="ai-answer">{message.content}</div>
        ) : (
          <Answer text={message.content} />
        )}
        {traces.length > 0 && <Traces traces={traces} />}
      </div>
    </div>
  );
});
