import { useCallback, useEffect, useRef, type InputHTMLAttributes, type Ref, type TextareaHTMLAttributes } from "react";

// Text fields that hold their own text and tell the owner about it. An input method composing Chinese, an
// autofill or a webview that skips events can all change the text without the usual events, so the field
// reports on every event it does get and, while focused, also checks its text every 350 ms. Text the owner
// pushes in during a composition would destroy what is being composed; it waits until the composition ends.

export const POLL_MS = 350;

type FieldElement = HTMLInputElement | HTMLTextAreaElement;

// The bookkeeping of every mounted field, so code that holds only the element can reach it.
const fields = new WeakMap<Element, FieldSync>();
const attached = new Set<FieldSync>();

/** The reporting rules of the mounted field `el`, if it is one of ours. */
export function fieldOf(el: Element | null | undefined): FieldSync | undefined {
  return el ? fields.get(el) : undefined;
}

/** Makes every mounted field report text it holds but has not reported yet (before a last save). */
export function reportAllFields() {
  for (const sync of attached) sync.check();
}

/** The reporting rules of a text field, apart from React so they can be driven directly. */
export class FieldSync {
  private lastReported: string;
  private composing = false;
  private held: string | null = null;
  private afterCompose: (() => void)[] = [];
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly el: FieldElement,
    initial: string,
    private readonly report: (text: string) => void,
  ) {
    el.value = initial;
    this.lastReported = initial;
  }

  /** Tells the owner the field's text when it differs from what the owner last heard. */
  check = () => {
    const text = this.el.value;
    if (text === this.lastReported) return;
    this.lastReported = text;
    this.report(text);
  };

  compositionStart = () => {
    this.composing = true;
  };

  compositionEnd = () => {
    this.composing = false;
    this.check();
    const held = this.held;
    this.held = null;
    if (held != null && held !== this.el.value) {
      this.el.value = held;
      this.check();
    }
    for (const fn of this.afterCompose.splice(0)) fn();
  };

  /**
   * Rewrites the field's text from what it holds now, once no composition is in progress (rewriting
   * mid-composition would cut the characters being composed), and reports it. Answers the text it found.
   */
  rewrite(fn: (current: string) => string): Promise<string> {
    return new Promise((resolve) => {
      const run = () => {
        const current = this.el.value;
        const next = fn(current);
        if (next !== current) this.el.value = next;
        this.check();
        resolve(current);
      };
      if (this.composing) this.afterCompose.push(run);
      else run();
    });
  }

  paste = () => {
    setTimeout(this.check, 0);
  };

  focus = () => {
    this.stopPolling();
    this.timer = setInterval(this.check, POLL_MS);
  };

  blur = () => {
    this.stopPolling();
    this.check();
  };

  stopPolling() {
    if (this.timer != null) clearInterval(this.timer);
    this.timer = null;
  }

  /** The owner's text. */
  ownerText(text: string) {
    if (text === this.el.value) {
      this.lastReported = text;
      this.held = null;
      return;
    }
    // The owner has not caught up with the latest report yet; its older text must not overwrite the field.
    if (text === this.lastReported) return;
    if (this.composing) {
      this.held = text;
      return;
    }
    this.el.value = text;
    this.lastReported = text;
  }

  attach(): () => void {
    const el = this.el;
    const pairs: [string, EventListener][] = [
      ["input", this.check],
      ["change", this.check],
      ["keyup", this.check],
      ["compositionstart", this.compositionStart],
      ["compositionend", this.compositionEnd],
      ["paste", this.paste],
      ["focus", this.focus],
      ["blur", this.blur],
    ];
    for (const [name, fn] of pairs) el.addEventListener(name, fn);
    if (el.ownerDocument.activeElement === el) this.focus();
    fields.set(el, this);
    attached.add(this);
    return () => {
      for (const [name, fn] of pairs) el.removeEventListener(name, fn);
      this.stopPolling();
      if (fields.get(el) === this) fields.delete(el);
      attached.delete(this);
      this.composing = false;
      for (const fn of this.afterCompose.splice(0)) fn();
    };
  }
}

function useFieldSync<E extends FieldElement>(value: string, onValueChange: (value: string) => void, outerRef?: Ref<E>) {
  const sync = useRef<FieldSync | null>(null);
  const report = useRef(onValueChange);
  report.current = onValueChange;
  const detach = useRef<(() => void) | null>(null);
  const valueRef = useRef(value);
  valueRef.current = value;
  // Kept in a ref so that a parent's inline ref callback does not re-create the field's bookkeeping.
  const outer = useRef(outerRef);
  outer.current = outerRef;

  const ref = useCallback(
    (el: E | null) => {
      detach.current?.();
      detach.current = null;
      sync.current = null;
      if (el) {
        sync.current = new FieldSync(el, valueRef.current, (text) => report.current(text));
        detach.current = sync.current.attach();
      }
      const o = outer.current;
      if (typeof o === "function") o(el);
      else if (o) (o as { current: E | null }).current = el;
    },
    [],
  );

  useEffect(() => {
    sync.current?.ownerText(value);
  }, [value]);

  useEffect(() => () => detach.current?.(), []);
  return ref;
}

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "defaultValue" | "onChange"> & {
  value: string;
  onValueChange: (value: string) => void;
  ref?: Ref<HTMLInputElement>;
};

export function Input({ value, onValueChange, className, ref, ...rest }: InputProps) {
  const fieldRef = useFieldSync<HTMLInputElement>(value, onValueChange, ref);
  return <input {...rest} ref={fieldRef} className={`field${className ? ` ${className}` : ""}`} />;
}

type TextareaProps = Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, "value" | "defaultValue" | "onChange"> & {
  value: string;
  onValueChange: (value: string) => void;
  ref?: Ref<HTMLTextAreaElement>;
};

export function Textarea({ value, onValueChange, className, ref, ...rest }: TextareaProps) {
  const fieldRef = useFieldSync<HTMLTextAreaElement>(value, onValueChange, ref);
  return <textarea {...rest} ref={fieldRef} className={`field${className ? ` ${className}` : ""}`} />;
}
