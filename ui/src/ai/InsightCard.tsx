import { useState } from "react";
import { X } from "lucide-react";
import { entrySelection } from "../app/selection";
import type { Insight } from "../api";

const ICONS: Record<string, string> = { celebration: "🎉", reminder: "⏳" };

/** The day's insight with the evidence it rests on; closing it dismisses it for the rest of the day. */
export function InsightCard({ insight, onDismiss }: { insight: Insight; onDismiss: () => void }) {
  const [open, setOpen] = useState(false);
  const evidence = Array.isArray(insight.evidence) ? insight.evidence : [];
  return (
    <section className="ai-insight" aria-label="今日洞察">
      <div className="ai-insight-line">
        <span className="ai-insight-icon" aria-hidden="true">
          {ICONS[insight.kind] ?? "🔍"}
        </span>
        <p className="ai-insight-text">{insight.content}</p>
        <button type="button" className="icon-btn ai-insight-close" aria-label="不再提示" title="不再提示" onClick={onDismiss}>
          <X size={15} />
        </button>
      </div>
      {evidence.length > 0 && (
        <div className="ai-insight-evidence">
          <button type="button" className="ai-link" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
            {open ? "收起依据" : `看依据（${evidence.length}）`}
          </button>
          {open && (
            <ul>
              {evidence.map((item, i) => (
                <li key={i}>
                  {item.entryId ? (
                    <button type="button" className="ai-evidence-open" onClick={() => entrySelection.open(item.entryId!)}>
                      · {item.text}
                    </button>
                  ) : (
                    <span>· {item.text}</span>
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}
