import type { Entry } from "../../api";
import { openEditor, openNote } from "../../app/store";
import { entrySelection } from "../../app/selection";

/** Where a listed record opens: notes in their editor, diaries in the day's editor, the rest in the viewer. */
export function openRecord(entry: Entry) {
  if (entry.kind === "note") openNote(entry.id);
  else if (entry.kind === "diary") openEditor(entry.day_key);
  else entrySelection.open(entry.id);
}
