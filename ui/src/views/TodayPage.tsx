import { Button } from "../app/Button";
import { KIND_STYLE } from "../app/theme";
import { openCalendar, openCapture, openEditor, useApp } from "../app/store";
import type { CaptureMode } from "../app/store";

const QUICK: { mode: CaptureMode; kind: "moment" | "schedule" | "note" }[] = [
  { mode: "moment", kind: "moment" },
  { mode: "schedule", kind: "schedule" },
  { mode: "note", kind: "note" },
];

export function TodayPage() {
  const today = useApp((s) => s.today);
  return (
    <div className="page">
      <div className="today-head">
        <h1 className="page-title">今日</h1>
        <span className="muted num">{today?.day ?? ""}</span>
      </div>
      <div className="card-soft brief">
        {today ? today.brief.text : <div className="skeleton animate-pulse" style={{ width: "60%" }} />}
      </div>
      <div className="kind-chips">
        <button
          type="button"
          className="kind-chip"
          style={{ background: KIND_STYLE.diary.soft, color: KIND_STYLE.diary.text, borderColor: KIND_STYLE.diary.border }}
          onClick={() => openEditor()}
        >
          <span className="kind-dot" style={{ background: KIND_STYLE.diary.dot }} />
          {KIND_STYLE.diary.label}
        </button>
        {QUICK.map(({ mode, kind }) => {
          const k = KIND_STYLE[kind];
          return (
            <button
              key={mode}
              type="button"
              className="kind-chip"
              style={{ background: k.soft, color: k.text, borderColor: k.border }}
              onClick={() => openCapture(mode)}
            >
              <span className="kind-dot" style={{ background: k.dot }} />
              {k.label}
            </button>
          );
        })}
        <Button variant="ghost" size="sm" onClick={openCalendar}>
          日历
        </Button>
      </div>
    </div>
  );
}
