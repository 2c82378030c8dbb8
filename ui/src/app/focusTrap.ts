// Keeps Tab inside the layer on top and gives focus back to what opened it when the layer goes.
//
// Layers nest (a sheet over a panel over the page); focus-trap keeps its own stack, so the trap under a new
// layer pauses and resumes with it. Escape and outside clicks stay with the overlay stack (overlay.ts): the
// trap never closes anything itself.
import { useCallback, useRef } from "react";
import { createFocusTrap } from "focus-trap";

/** A ref callback for the layer's outermost element: the trap lives exactly as long as the element. */
export function useFocusTrap<T extends HTMLElement>() {
  // Read while rendering, before the layer exists: by the time the ref is attached, a field of the layer may
  // already have taken focus on mounting, and the opener would be lost.
  const opener = useRef<Element | null>(null);
  const attached = useRef(false);
  if (!attached.current && typeof document !== "undefined") opener.current = document.activeElement;
  return useCallback((el: T | null) => {
    if (!el) return;
    attached.current = true;
    if (!el.hasAttribute("tabindex")) el.setAttribute("tabindex", "-1");
    const trap = createFocusTrap(el, {
      escapeDeactivates: false,
      clickOutsideDeactivates: false,
      allowOutsideClick: true,
      returnFocusOnDeactivate: true,
      setReturnFocus: (previous) => (opener.current instanceof HTMLElement && opener.current.isConnected ? opener.current : previous),
      fallbackFocus: el,
      // A field the layer focused on opening keeps its focus; otherwise the layer itself takes it, so the
      // first Tab lands on its first control.
      initialFocus: () => (el.contains(document.activeElement) ? (document.activeElement as HTMLElement) : el),
    });
    try {
      trap.activate();
    } catch (e) {
      console.warn("[nav] 焦点圈定失败", e);
      attached.current = false;
      return;
    }
    return () => {
      attached.current = false;
      trap.deactivate();
    };
  }, []);
}
