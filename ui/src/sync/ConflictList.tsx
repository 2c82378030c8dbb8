// The conflict copies waiting for a decision, at the top of the sync screen: what each one is, when and where
// it was written, and 打开 / 保留两份 / 删除副本.
import { useEffect, useState } from "react";
import { Files } from "lucide-react";
import * as api from "../api";
import type { ConflictCopy } from "../api/sync";
import { Button } from "../app/Button";
import { entrySelection } from "../app/selection";
import { useApp } from "../app/store";
import { KIND_STYLE } from "../app/theme";
import { agoText } from "./statusText";
import "./sync-state.css";
import { deleteCopy, deviceText, keepBoth, originalName, recordName } from "./conflicts";
import { useNow, useSyncState } from "./syncState";

interface Shown extends ConflictCopy {
  name: string;
  original: string;
  from: string;
}

// A copy without a title (a moment, a diary) is named by its own text, which is what tells it from the record.
async function nameOf(c: ConflictCopy): Promise<string> {
  if (c.title?.trim()) return c.title.trim();
  return recordName(await api.getEntry(c.id).catch(() => null));
}

async function describe(items: ConflictCopy[]): Promise<Shown[]> {
  return Promise.all(
    items.map(async (c) => ({ ...c, name: await nameOf(c), original: await originalName(c.conflictOf), from: await deviceText(c.device) })),
  );
}

export function ConflictList() {
  const [items, setItems] = useState<Shown[]>([]);
  const [busy, setBusy] = useState<{ id: string; what: "keep" | "delete" } | null>(null);
  const { state } = useSyncState();
  // A round that made or settled copies changes the count; a write on this device refreshes the figures.
  const count = state?.conflicts;
  const today = useApp((s) => s.today);
  useNow();
  useEffect(() => {
    let live = true;
    api
      .listConflicts()
      .then((r) => r?.items ?? [])
      .then(describe)
      .then(
        (shown) => live && setItems(shown),
        (e) => {
          if (!(e instanceof api.BridgeError && e.kind === "unknown-command")) console.warn("[sync] 冲突副本读取失败", e);
        },
      );
    return () => {
      live = false;
    };
  }, [count, today]);

  if (items.length === 0) return null;

  async function act(id: string, what: "keep" | "delete") {
    setBusy({ id, what });
    try {
      if (await (what === "keep" ? keepBoth : deleteCopy)(id)) setItems((list) => list.filter((c) => c.id !== id));
    } finally {
      setBusy(null);
    }
  }

  const now = Date.now();
  return (
    <section className="conflicts" aria-labelledby="conflicts-heading" data-testid="conflict-list">
      <h3 id="conflicts-heading" className="sp-section">
        冲突副本
        <span className="sp-aside conflicts-count">{items.length} 份待处理</span>
      </h3>
      <div className="sp-card conflicts-card">
        <p className="conflicts-note">两台设备都改了同一条记录：记录里留着较晚的改动，另一份改动存成了副本。看过后保留两份，或删掉副本。</p>
        <ul className="conflicts-items">
          {items.map((c) => {
            const style = KIND_STYLE[c.kind as keyof typeof KIND_STYLE] ?? KIND_STYLE.moment;
            const title = c.name;
            return (
              <li key={c.id} className="conflict-item" data-entry-id={c.id}>
                <Files size={16} className="conflict-icon" aria-hidden="true" />
                <div className="conflict-text">
                  <div className="conflict-title" id={`conflict-${c.id}`}>
                    {title}
                  </div>
                  <div className="conflict-meta">
                    <span style={{ color: style.text }}>{style.label}</span>
                    {" · "}
                    <span className="num">{agoText(c.createdAt, now)}</span>
                    {" · "}
                    {c.from}
                    {" · "}「{c.original}」的副本
                  </div>
                  <div className="conflict-actions">
                    <Button variant="soft" size="sm" aria-describedby={`conflict-${c.id}`} onClick={() => entrySelection.open(c.id)}>
                      打开
                    </Button>
                    <Button
                      variant="soft"
                      size="sm"
                      aria-describedby={`conflict-${c.id}`}
                      loading={busy?.id === c.id && busy.what === "keep"}
                      disabled={busy != null}
                      onClick={() => void act(c.id, "keep")}
                    >
                      保留两份
                    </Button>
                    <Button
                      variant="ghost"
                      size="sm"
                      aria-describedby={`conflict-${c.id}`}
                      loading={busy?.id === c.id && busy.what === "delete"}
                      disabled={busy != null}
                      onClick={() => void act(c.id, "delete")}
                    >
                      删除副本
                    </Button>
                  </div>
                </div>
              </li>
            );
          })}
        </ul>
      </div>
    </section>
  );
}
