// A text area that grows with its text, for web views without `field-sizing: content` (the style sheet
// asks for it; where it works this does nothing). Called after every change of the text, typed or written
// by the editor. Growing reads the height the text needs, which the browser lays out for the change anyway;
// only a shorter text measures again from the minimum height.
const native = typeof CSS !== "undefined" && CSS.supports?.("field-sizing", "content");
const lengths = new WeakMap<HTMLTextAreaElement, number>();

export function fitToText(el: HTMLTextAreaElement | null) {
  if (!el || native) return;
  if (el.value.length < (lengths.get(el) ?? 0)) el.style.height = "";
  lengths.set(el, el.value.length);
  if (el.scrollHeight > el.clientHeight) el.style.height = `${el.scrollHeight}px`;
}
