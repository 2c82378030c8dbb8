import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { useFocusTrap } from "./focusTrap";
import { closeTopOverlay, registerOverlay } from "./overlay";

export interface SheetProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
}

function layerHost(): HTMLElement {
  return document.getElementById("root") ?? document.body;
}

/** The modal sheet: a bottom sheet on narrow windows, a centred dialog from 640 px. */
export function Sheet({ open, onClose, title, children, footer }: SheetProps) {
  // The stack must call the newest onClose, but re-registering on every render would reorder the stack.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const trapFocus = useFocusTrap<HTMLDivElement>();

  useEffect(() => {
    if (!open) return;
    const unregister = registerOverlay("sheet", () => closeRef.current(), 200);
    return unregister;
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const body = document.body;
    const previous = body.style.overflow;
    body.style.overflow = "hidden";
    return () => {
      body.style.overflow = previous;
    };
  }, [open]);

  if (!open) return null;

  // Escape inside a text field of the sheet still closes it; the window-wide handler leaves text fields alone.
  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    if (e.key !== "Escape" || e.nativeEvent.isComposing) return;
    e.stopPropagation();
    e.preventDefault();
    closeTopOverlay();
  }

  return createPortal(
    <div
      className="sheet-backdrop animate-fade-in"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) closeRef.current();
      }}
    >
      <div ref={trapFocus} className="sheet animate-slide-up" role="dialog" aria-modal="true" aria-label={typeof title === "string" ? title : undefined} onKeyDown={onKeyDown}>
        {title != null && (
          <div className="sheet-head">
            <div className="sheet-title">{title}</div>
            <button type="button" className="icon-btn" aria-label="关闭" title="关闭" onClick={() => closeRef.current()}>
              <X size={18} />
            </button>
          </div>
        )}
        <div className="sheet-body scroll-area">{children}</div>
        {footer != null && <div className="sheet-foot">{footer}</div>}
      </div>
    </div>,
    layerHost(),
  );
}
