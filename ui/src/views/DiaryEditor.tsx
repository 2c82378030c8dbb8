import { FullLayer } from "../app/FullLayer";
import { closeEditor, useApp } from "../app/store";

export function DiaryEditor() {
  const day = useApp((s) => s.editorDay);
  if (!day) return null;
  return (
    <FullLayer id="diary-editor" title={`日记 · ${day}`} onClose={closeEditor}>
      <div className="page prose-diary paper" />
    </FullLayer>
  );
}
