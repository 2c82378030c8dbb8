import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { ArrowUp, ChevronRight, Lock, Settings2, Sparkles, Square, TrendingUp } from "lucide-react";
import { Button } from "../app/Button";
import { useStore } from "../app/createStore";
import { openPanel } from "../app/store";
import { Textarea } from "../app/TextField";
import { listenForAnswers } from "../api";
import { AiSettingsSheet } from "./AiSettingsSheet";
import { chatStore, dismissInsight, loadPanel, send, stop, stopOnLeave, SUGGESTIONS } from "./chat";
import { InsightCard } from "./InsightCard";
import { MessageBubble } from "./MessageBubble";
import "./ai.css";

function NoKeyCard({ onConfigure }: { onConfigure: () => void }) {
  return (
    <section className="card-soft ai-nokey">
      <div className="ai-nokey-title">
        <Sparkles size={16} aria-hidden="true" />
        还没有接入 AI
      </div>
      <p className="ai-nokey-text">
        接上你自己的 DeepSeek Key 后，这里才会有对话和回顾。
        <br />
        不配置也完全不影响记东西 —— 记录、时间轴、导出都是本地的。
      </p>
      <div className="ai-nokey-actions">
        <Button size="sm" onClick={onConfigure}>
          配置 Key
        </Button>
        <span className="ai-small muted">
          <Lock size={12} aria-hidden="true" /> 只存本机
        </span>
      </div>
    </section>
  );
}

function EmptyState() {
  return (
    <section className="ai-empty">
      <p className="ai-empty-title">问点什么，它只看你的记录回答</p>
      <p className="ai-small muted">查不到会直说，不会编</p>
      <div className="ai-suggestions">
        {SUGGESTIONS.map((q) => (
          <button key={q} type="button" className="ai-chip" onClick={() => send(q)}>
            {q}
          </button>
        ))}
      </div>
    </section>
  );
}

/** The AI tab: one running conversation with the assistant, the day's insight and the way to its settings. */
export function AiPage() {
  const keyStatus = useStore(chatStore, (s) => s.keyStatus);
  const messages = useStore(chatStore, (s) => s.messages);
  const loaded = useStore(chatStore, (s) => s.loaded);
  const busy = useStore(chatStore, (s) => s.busy);
  const insight = useStore(chatStore, (s) => s.insight);
  const [text, setText] = useState("");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const shownCount = useRef(0);
  const composing = useRef(false);

  useEffect(() => {
    const offEvents = listenForAnswers();
    const offLeave = stopOnLeave();
    return () => {
      offEvents();
      offLeave();
    };
  }, []);

  // Shown, and again whenever the settings sheet opens or closes: the key, the history or the insight may
  // have changed there.
  useEffect(() => {
    void loadPanel();
  }, [settingsOpen]);

  // A new message scrolls smoothly into view; a growing answer keeps the bottom in view unless the user has
  // scrolled up to read.
  useLayoutEffect(() => {
    const area = scroller.current;
    if (!area) return;
    if (messages.length !== shownCount.current) {
      shownCount.current = messages.length;
      end.current?.scrollIntoView({ behavior: "smooth", block: "end" });
    } else if (area.scrollHeight - area.scrollTop - area.clientHeight < 160) {
      area.scrollTop = area.scrollHeight;
    }
  }, [messages]);

  const hasKey = keyStatus === "present";

  function submit(value: string) {
    if (!hasKey) return;
    if (send(value)) setText("");
  }

  function onKeyDown(e: KeyboardEvent<HTMLTextAreaElement>) {
    if (e.key !== "Enter" || e.shiftKey) return;
    // The Enter that ends a composition picks the characters; it never sends.
    if (e.nativeEvent.isComposing || composing.current || e.keyCode === 229) return;
    e.preventDefault();
    submit(e.currentTarget.value);
  }

  return (
    <div className="ai-page">
      <header className="ai-head">
        <h1 className="page-title ai-title">AI</h1>
        <button type="button" className="ai-chip ai-review-chip" onClick={() => openPanel("review", "week")}>
          回顾
        </button>
        <button type="button" className="ai-round-btn" aria-label="AI 设置" title="AI 设置" onClick={() => setSettingsOpen(true)}>
          <Settings2 size={17} />
        </button>
      </header>

      <div className="ai-scroll scroll-area" ref={scroller}>
        {keyStatus === "absent" && <NoKeyCard onConfigure={() => setSettingsOpen(true)} />}
        {hasKey && insight && <InsightCard key={insight.id} insight={insight} onDismiss={() => void dismissInsight(insight.id)} />}
        {hasKey && loaded && messages.length === 0 && <EmptyState />}
        <div className="ai-messages">
          {messages.map((m) => (
            <MessageBubble key={m.key} message={m} />
          ))}
        </div>
        <div ref={end} className="ai-end" />
      </div>

      <div className="ai-inputbar">
        <Textarea
          className="ai-input scroll-area"
          rows={1}
          value={text}
          onValueChange={setText}
          disabled={!hasKey}
          placeholder={hasKey ? "问点什么…" : "配置 Key 后可用"}
          aria-label="问题"
          onKeyDown={onKeyDown}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => (composing.current = false)}
        />
        {busy ? (
          <button type="button" className="ai-send ai-stop" aria-label="停止生成" title="停止生成" onClick={stop}>
            <Square size={14} fill="currentColor" />
          </button>
        ) : (
          <button
            type="button"
            className="ai-send"
            aria-label="发送"
            title="发送"
            disabled={!hasKey || text.trim() === ""}
            onClick={() => submit(text)}
          >
            <ArrowUp size={18} />
          </button>
        )}
      </div>
      <div className="ai-foot ai-small muted">
        <span>私密记录不会进入任何请求</span>
        <button type="button" className="ai-link ai-month" onClick={() => openPanel("review", "month")}>
          <TrendingUp size={13} aria-hidden="true" />
          生成月报
          <ChevronRight size={13} aria-hidden="true" />
        </button>
      </div>

      <AiSettingsSheet open={settingsOpen} onClose={() => setSettingsOpen(false)} />
    </div>
  );
}
