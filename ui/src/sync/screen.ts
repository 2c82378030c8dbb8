// What the pieces of the sync screen share: the loaded settings and status, the version list, which action
// is busy, and the reload that every piece asks for after it changed something.
import type { SyncConfig, SyncStatus, VersionInfo } from "../api/sync";

export type Busy = "none" | "login" | "register" | "test" | "versions" | "push" | "pull" | "attachments";

export interface SyncScreen {
  config: SyncConfig | null;
  status: SyncStatus | null;
  versions: VersionInfo[];
  setVersions: (list: VersionInfo[]) => void;
  passwordSet: boolean;
  setPasswordSet: (set: boolean) => void;
  editingPassword: boolean;
  setEditingPassword: (editing: boolean) => void;
  busy: Busy;
  /** Marks `kind` busy while `body` runs; only that control is disabled. */
  run: (kind: Busy, body: () => Promise<void>) => Promise<void>;
  reload: () => Promise<void>;
  listVersions: () => Promise<VersionInfo[]>;
  /** False once the screen has closed: late answers are dropped. */
  alive: () => boolean;
}
