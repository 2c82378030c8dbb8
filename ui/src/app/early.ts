// Typing before a record has loaded. An editor opens with its fields already editable, so the first words of
// a thought are never refused; when the stored record arrives it joins what was typed instead of replacing it.
import { fieldOf } from "./TextField";

/**
 * The text a field holds once the stored text has arrived: the stored text first and what was typed after
 * it, on a new line (`joiner`) unless the stored text already ends with one. Either alone stays as it is;
 * typing that is only white space adds nothing to a stored text.
 */
export function keepTyped(stored: string, typed: string, joiner = "\n"): string {
  if (typed.trim() === "") return stored === "" ? typed : stored;
  if (stored === "") return typed;
  return stored.endsWith(joiner) ? stored + typed : stored + joiner + typed;
}

/**
 * Lands a stored text in a mounted text field the user may already be typing into. Waits for a composition
 * in progress to end, then sets the field to `keepTyped(stored, its text)` and reports it to the field's
 * owner like any other change. Answers what the user had typed ("" when nothing). Without a mounted field,
 * nothing was typed.
 */
export function landText(el: Element | null | undefined, stored: string, joiner = "\n"): Promise<string> {
  const field = fieldOf(el);
  if (!field) return Promise.resolve("");
  return field.rewrite((typed) => keepTyped(stored, typed, joiner));
}
