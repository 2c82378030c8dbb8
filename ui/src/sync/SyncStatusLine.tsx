// Where merge sync stands, in one line, with 立即同步: at the top of the sync screen and on the Me page.
import { useEffect } from "react";
import { CircleArrowUp, CircleX, CloudCheck, CloudOff, CloudUpload, HardDrive, KeyRound, LogIn, RefreshCw, type LucideIcon } from "lucide-react";
import type { SyncState } from "../api/sync";
import { Button } from "../app/Button";
import { openPanel } from "../app/store";
import { conflictsText, statusLine } from "./statusText";
import "./sync-state.css";
import { loadSyncState, syncNowFromUser, useNow, useSyncState } from "./syncState";

function iconOf(s: SyncState): LucideIcon {
  if (s.running || s.state === "syncing") return RefreshCw;
  switch (s.state) {
    case "off":
      return HardDrive;
    case "synced":
      return CloudCheck;
    case "pending":
      return CloudUpload;
    case "offline":
      return CloudOff;
    case "loggedOut":
      return LogIn;
    case "wrongPassword":
      return KeyRound;
    case "needsUpdate":
      return CircleArrowUp;
    default:
      return CircleX;
  }
}

export interface SyncStatusLineProps {
  /** "screen" on the sync screen; "me" on the Me page, where a state the user must settle links to the screen. */
  place: "screen" | "me";
}

export function SyncStatusLine({ place }: SyncStatusLineProps) {
  const { state, syncing } = useSyncState();
  useNow();
  useEffect(() => {
    void loadSyncState();
  }, []);
  // A core without merge sync has nothing to say here; the Me page says nothing while sync is off either.
  if (!state || (place === "me" && state.state === "off")) return null;
  const line = statusLine(state, Date.now());
  const Icon = iconOf(state);
  const conflicts = place === "me" ? conflictsText(state.conflicts) : "";
  const busy = line.tone === "busy";
  return (
    <div className={`sync-line sync-line-${place} is-${line.tone}`} data-testid="sync-line" data-state={state.running ? "syncing" : state.state}>
      <Icon size={16} className={`sync-line-icon${busy ? " animate-spin" : ""}`} aria-hidden="true" />
      <div className="sync-line-text">
        <span role="status" className="sync-line-main">
          {line.text}
        </span>
        {(line.detail || conflicts) && <span className="sync-line-detail">{[line.detail, conflicts].filter(Boolean).join(" · ")}</span>}
      </div>
      <div className="sync-line-actions">
        {place === "me" && (line.needsUser || conflicts) && (
          <button type="button" className="sync-line-link" onClick={() => openPanel("sync")}>
            去处理
          </button>
        )}
        {state.state !== "off" && state.state !== "needsUpdate" && (
          <Button variant="soft" size="sm" loading={syncing} onClick={() => void syncNowFromUser()}>
            立即同步
          </Button>
        )}
      </div>
    </div>
  );
}
