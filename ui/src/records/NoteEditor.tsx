import { FullLayer } from "../app/FullLayer";
import { closeNote } from "../app/store";

// Loaded on first use, so the rich-text editor's weight stays out of the start-up script.
export default function NoteEditor({ id }: { id: string }) {
  return (
    <FullLayer id="note-editor" title={id === "new" ? "新笔记" : "笔记"} onClose={closeNote}>
      <div className="page" />
    </FullLayer>
  );
}
