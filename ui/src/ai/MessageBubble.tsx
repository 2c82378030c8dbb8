import { memo, useMemo, useState } from "react";
import { RotateCcw } from "lucide-react";
import { getEntry } from "../api";
import { entrySelection } from "../app/selection";
import { toast } from "../app/toast";
import type { Citation } from "../api";
import { retry, UNANSWERED_TEXT, type ChatMessage } from "./chat";
import { answerLines, splitCitations } from "./citations";

/** Opens the record the answer's tools returned; one that has turned private since stays closed. */
async function openCited(id: string) {
  try {
    const entry = await getEntry(id);
    if (!entry || entry.is_private) toast("这条记录打不开了", "warn");
    else entrySelection.open(id);
  } catch (e) {
    console.error("[app] 引用打开失败", e);
    toast("这条记录打不开了", "warn");
  }
}

const NO_CITATIONS: Citation[] = [];

const AnswerLine = memo(function AnswerLine({ text, citations }: { text: string; citations: Citation[] }) {
  // Text nodes only: whatever the answer holds is never read as markup.
  const parts = useMemo(() => splitCitations(text), [text]);
  if (text === "") return <br />;
  return (
    <div className="ai-line">
      {parts.map((part, i) => {
        const cited = part.cite ? citations.find((c) => c.text === part.text) : undefined;
        // A name the tools did not return is only text: it never leads to a record the answer did not read.
        if (!cited) return <span key={i}>{part.cite ? `《${part.text}》` : part.text}</span>;
        return (
          <button key={i} type="button" className="ai-cite" onClick={() => void openCited(cited.id)}>
            {part.text}
          </button>
        );
      })}
    </div>
  );
});

function Answer({ text, citations }: { text: string; citations: Citation[] }) {
  const lines = useMemo(() => answerLines(text), [text]);
  return (
    <div className="ai-answer">
      {lines.map((line, i) => (
        <AnswerLine key={i} text={line} citations={citations} />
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

function RetryButton({ messageKey }: { messageKey: string }) {
  return (
    <button type="button" className="ai-retry" onClick={() => retry(messageKey)}>
      <RotateCcw size={12} aria-hidden="true" />
      重试
    </button>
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
        {message.unanswered && (
          <div className="ai-unanswered ai-small muted">
            <span>{UNANSWERED_TEXT}</span>
            <RetryButton messageKey={message.key} />
          </div>
        )}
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
          <Answer text={message.content} citations={message.citations ?? NO_CITATIONS} />
        )}
        {traces.length > 0 && <Traces traces={traces} />}
      </div>
      {message.error && <RetryButton messageKey={message.key} />}
    </div>
  );
});
