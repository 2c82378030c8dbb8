import { Sheet } from "../app/Sheet";
import { useStore } from "../app/createStore";
import { entrySelection, selectionStore } from "../app/selection";

export function RecordViewer() {
  const id = useStore(selectionStore, (s) => s.id);
  return (
    <Sheet open={id != null} onClose={entrySelection.close} title="记录">
      <div className="muted num">{id}</div>
    </Sheet>
  );
}
