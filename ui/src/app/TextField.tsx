import { useRef, useState, type InputHTMLAttributes, type TextareaHTMLAttributes } from "react";

// Text fields that keep a controlled value correct while an input method composes Chinese: the parent hears
// about the text once the composition ends, and the field shows what the user typed meanwhile.

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange"> & {
  value: string;
  onValueChange: (value: string) => void;
};

export function Input({ value, onValueChange, className, ...rest }: InputProps) {
  const composing = useRef(false);
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      {...rest}
      className={`field${className ? ` ${className}` : ""}`}
      value={draft ?? value}
      onCompositionStart={() => {
        composing.current = true;
      }}
      onCompositionEnd={(e) => {
        composing.current = false;
        setDraft(null);
        onValueChange(e.currentTarget.value);
      }}
      onChange={(e) => {
        if (composing.current) setDraft(e.target.value);
        else {
          setDraft(null);
          onValueChange(e.target.value);
        }
      }}
    />
  );
}

type TextareaProps = Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, "value" | "onChange"> & {
  value: string;
  onValueChange: (value: string) => void;
};

export function Textarea({ value, onValueChange, className, ...rest }: TextareaProps) {
  const composing = useRef(false);
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <textarea
      {...rest}
      className={`field${className ? ` ${className}` : ""}`}
      value={draft ?? value}
      onCompositionStart={() => {
        composing.current = true;
      }}
      onCompositionEnd={(e) => {
        composing.current = false;
        setDraft(null);
        onValueChange(e.currentTarget.value);
      }}
      onChange={(e) => {
        if (composing.current) setDraft(e.target.value);
        else {
          setDraft(null);
          onValueChange(e.target.value);
        }
      }}
    />
  );
}
