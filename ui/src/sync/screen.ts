// What the pieces of the sync screen share: the loaded settings and status, the version list, which action
// is busy, and the reload that every piece asks for after it changed something.
import type { ListedVersion, SyncConfig, SyncStatus } from "../api/sync";
import type { ListState } from "./listState";

export type Busy = "none" | "login" | "register" | "test" | "versions" | "push" | "pull" | "attachments";

export interface SyncScreen {
  config: SyncConfig | null;
  status: SyncStatus | null;
  versions: ListedVersion[];
  setVersions: (list: ListedVersion[]) => void;
  /** Why the list holds what it holds (offline, logged out, …), so an empty list never reads as an empty cloud. */
  listState: ListState;
  passwordSet: boolean;
  setPasswordSet: (set: boolean) => void;
  editingPassword: boolean;
  setEditingPassword: (editing: boolean) => void;
  busy: Busy;
  /** Marks `kind` busy while `body` runs; only that control is disabled. */
  run: (kind: Busy, body: () => Promise<void>) => Promise<void>;
  reload: () => Promise<void>;
  /** Fetches the list; a failure is kept in listState and thrown again. */
  listVersions: () => Promise<ListedVersion[]>;
  /** False once the screen has closed: late answers are dropped. */
  alive: () => boolean;
}
