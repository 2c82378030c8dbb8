import { useEffect, useRef } from "react";
import type { Entry } from "../../api";
import { dayHeading } from "../../app/dates";

export interface LinkPickerProps {
  results: Entry[];
  /** The highlighted result (keyboard choice). */
  active: number;
  onChoose: (entry: Entry) => void;
  onOutside: () => void;
}

/** The "[[" picker, floating at the bottom of the window. The text keeps the focus while it is open. */
export function LinkPicker({ results, active, onChoose, onOutside }: LinkPickerProps) {
  const box = useRef<HTMLDivElement>(null);
  const outside = useRef(onOutside);
  outside.current = onOutside;

  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) outside.current();
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, []);

  useEffect(() => {
    box.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [active]);

  return (
    <div ref={box} className="note-picker animate-slide-up" role="listbox" aria-label="引用一条记录" data-testid="link-picker">
      <div className="note-picker-head">
        引用一条记录<span className="muted"> · 继续打字可过滤，补上 ]] 关闭</span>
      </div>
      <div className="note-picker-list scroll-area">
        {results.length === 0 ? (
          <div className="note-picker-empty muted">没找到。先把标题写上，之后就能被引用。</div>
        ) : (
          results.map((r, i) => (
            <button
              key={r.id}
              type="button"
              role="option"
              aria-selected={i === active}
              data-index={i}
              className={`note-picker-item${i === active ? " is-active" : ""}`}
              // Choosing must not take the focus (and the cursor) away from the text.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => onChoose(r)}
            >
              <span className="note-picker-title">{r.title?.trim() || "未命名"}</span>
              <span className="note-picker-day muted num">{dayHeading(r.day_key)}</span>
            </button>
          ))
        )}
      </div>
    </div>
  );
}
