import { useEffect, useState } from "react";
import { Sheet } from "../app/Sheet";
import { Textarea } from "../app/TextField";
import { KIND_STYLE } from "../app/theme";
import { closeCapture, useApp, type CaptureMode } from "../app/store";

const MODES: CaptureMode[] = ["moment", "schedule", "note"];

export function CaptureSheet() {
  const open = useApp((s) => s.captureOpen);
  const mode = useApp((s) => s.captureMode);
  const [text, setText] = useState("");
  useEffect(() => {
    if (open) setText("");
  }, [open]);
  return (
    <Sheet open={open} onClose={closeCapture} title={KIND_STYLE[mode].label}>
      <div className="kind-chips" style={{ marginTop: 0, marginBottom: 12 }}>
        {MODES.map((m) => (
          <span
            key={m}
            className="kind-chip"
            style={m === mode ? { background: KIND_STYLE[m].soft, color: KIND_STYLE[m].text, borderColor: KIND_STYLE[m].border } : { color: "hsl(var(--muted-foreground))" }}
          >
            {KIND_STYLE[m].label}
          </span>
        ))}
      </div>
      <Textarea value={text} onValueChange={setText} autoFocus aria-label="内容" />
    </Sheet>
  );
}
