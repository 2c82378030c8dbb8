// The marks a conflict copy carries wherever it is shown: a small "冲突副本" in its list row, and in the viewer
// a note naming the record it copies, with 打开原记录 and 保留两份.
import { useEffect, useState } from "react";
import { Files } from "lucide-react";
import type { Entry } from "../api";
import { Button } from "../app/Button";
import { entrySelection } from "../app/selection";
import { agoText } from "./statusText";
import "./sync-state.css";
import { conflictOf, deviceText, keepBoth, originalName } from "./conflicts";

function useOriginal(of: string | null): string | null {
  const [name, setName] = useState<string | null>(null);
  useEffect(() => {
    if (!of) return;
    let live = true;
    void originalName(of).then((n) => live && setName(n));
    return () => {
      live = false;
    };
  }, [of]);
  return of ? name : null;
}

/** In a list row: nothing for an ordinary record. */
export function ConflictBadge({ entry }: { entry: Entry }) {
  const of = conflictOf(entry);
  const original = useOriginal(of);
  if (!of) return null;
  return (
    <>
      <span className="conflict-badge">冲突副本</span>
      {original && <span className="conflict-of">「{original}」的副本</span>}
    </>
  );
}

/** In the viewer, above the record's text: nothing for an ordinary record. */
export function ConflictNote({ entry, onSettled }: { entry: Entry; onSettled: () => void }) {
  const of = conflictOf(entry);
  const original = useOriginal(of);
  const [from, setFrom] = useState("");
  const [busy, setBusy] = useState(false);
  const device = typeof entry.device_id === "string" ? entry.device_id : null;
  useEffect(() => {
    let live = true;
    void deviceText(device).then((t) => live && setFrom(t));
    return () => {
      live = false;
    };
  }, [device]);
  if (!of) return null;
  async function keep() {
    setBusy(true);
    try {
      if (await keepBoth(entry.id)) onSettled();
    } finally {
      setBusy(false);
    }
  }
  return (
    <div className="conflict-note" role="note" aria-label="冲突副本">
      <Files size={15} className="conflict-icon" aria-hidden="true" />
      <div className="conflict-text">
        <div className="conflict-title">
          这是「{original ?? "…"}」的冲突副本
        </div>
        <div className="conflict-meta">
          两台设备都改了这条记录，这份是{from}
          {/[A-Za-z0-9]$/.test(from) ? " " : ""}的改动（{agoText(entry.updated_at, Date.now())}）。
        </div>
        <div className="conflict-actions">
          <Button variant="soft" size="sm" onClick={() => entrySelection.open(of)}>
            打开原记录
          </Button>
          <Button variant="soft" size="sm" loading={busy} onClick={() => void keep()}>
            保留两份
          </Button>
        </div>
      </div>
    </div>
  );
}
