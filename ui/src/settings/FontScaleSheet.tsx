import { Button } from "../app/Button";
import { Sheet } from "../app/Sheet";
import { FONT_SCALES } from "../app/theme";
import { setFontScale, useApp } from "../app/store";

export function FontScaleSheet({ open, onClose }: { open: boolean; onClose: () => void }) {
  const current = useApp((s) => s.fontScale);
  return (
    <Sheet open={open} onClose={onClose} title="字号">
      <div className="muted" style={{ fontSize: 13 }}>调整后全站立即生效，下次打开还记得。</div>
      <div className="scale-steps">
        {FONT_SCALES.map((s) => (
          <button key={s.key} type="button" className="scale-step" aria-pressed={current === s.key} onClick={() => setFontScale(s.key)}>
            <span>{s.label}</span>
            <small className="num">{Math.round(s.factor * 100)}%</small>
          </button>
        ))}
      </div>
      <div className="preview">
        <div className="muted" style={{ fontSize: 11 }}>预览</div>
        <div className="font-serif" style={{ fontSize: 15, lineHeight: 1.9 }}>今天下午三点和张总开会，最后定在周四上午。</div>
        <div className="muted" style={{ fontSize: 12.5 }}>日程 · 15:00 · 已完成</div>
      </div>
      <div style={{ display: "flex", justifyContent: "flex-end", marginTop: 12 }}>
        <Button variant="ghost" size="sm" onClick={() => setFontScale("md")}>
          恢复标准
        </Button>
      </div>
    </Sheet>
  );
}
