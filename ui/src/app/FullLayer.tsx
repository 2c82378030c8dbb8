import { useEffect, useRef, type ReactNode } from "react";
import { X } from "lucide-react";
import { registerOverlay } from "./overlay";
import { useFocusTrap } from "./focusTrap";

export interface FullLayerProps {
  id: string;
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
}

/** A full-window layer (editors, calendar, panels) that Escape closes after any sheet above it. */
export function FullLayer({ id, title, onClose, children }: FullLayerProps) {
  const trapFocus = useFocusTrap<HTMLElement>();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => registerOverlay(id, () => closeRef.current(), 100), [id]);
  return (
    <section ref={trapFocus} className="layer animate-fade-in safe-t" data-layer={id} aria-label={typeof title === "string" ? title : undefined}>
      <header className="layer-head">
        <div className="layer-title">{title}</div>
        <button type="button" className="icon-btn" aria-label="关闭" title="关闭" onClick={() => closeRef.current()}>
          <X size={18} />
        </button>
      </header>
      <div className="layer-body scroll-area">{children}</div>
    </section>
  );
}
