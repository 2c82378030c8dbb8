// Commands of sync: settings, the channel test, versions, push, pull and the attachment loops. Secrets stay
// in the core: the config tells whether a token exists (hasToken), syncPasswordSet whether a sync password
// is stored, and cloudAuth keeps the token it receives.
import { call, onEvent } from "./bridge";

export type SyncChannelName = "local" | "official" | "webdav";

export interface SyncConfig {
  channel: SyncChannelName | string;
  serverUrl: string;
  email: string;
  hasToken: boolean;
  davUrl: string;
  davUser: string;
  remoteDir: string;
  lastSyncAt: number | null;
  lastVersionId: string | null;
  autoPush: boolean;
  lastSyncCounter: number | null;
}

export interface SyncConfigPatch {
  channel?: string;
  serverUrl?: string;
  email?: string;
  davUrl?: string;
  davUser?: string;
  remoteDir?: string;
  davPass?: string;
  /** Logging out clears the token: only the empty text is accepted here. */
  token?: "";
}

export interface SyncStatus {
  channel: string;
  lastSyncAt: number | null;
  changeCounter: number;
  entries: number;
  attachmentsPending: number;
  /** The counter moved since the last push or pull. */
  localChanges: boolean;
}

export interface VersionInfo {
  id: string;
  name: string;
  size: number;
  createdAt: number;
}

export interface PushResult {
  versionId: string;
  bytes: number;
  attachmentsUploaded: number;
  attachmentsFailed: number;
}

export interface PullResult {
  entries: number;
  verified: boolean;
  versionId: string;
}

export const loadSyncConfig = () => call<SyncConfig>("loadSyncConfig");
export const saveSyncConfig = (patch: SyncConfigPatch) => call<SyncConfig>("saveSyncConfig", { ...patch });
/** Whether a WebDAV password is stored; its text never comes back to the page. */
export const davPasswordSet = () => call<boolean>("davPasswordSet");
export const syncPasswordSet = () => call<boolean>("syncPasswordSet");
export const saveSyncPassword = (password: string) => call<null>("saveSyncPassword", { password });
export const cloudAuth = (serverUrl: string, action: "login" | "register", email: string, password: string) =>
  call<{ email: string }>("cloudAuth", { serverUrl, action, email, password });
export const testChannel = () => call<{ ok: boolean; message: string }>("testChannel");
export const syncStatus = () => call<SyncStatus>("syncStatus");
export const listCloudVersions = () => call<VersionInfo[]>("listCloudVersions");
export const pushSnapshot = (note?: string, requestId?: string) =>
  call<PushResult>("pushSnapshot", { ...(note !== undefined ? { note } : {}), ...(requestId ? { requestId } : {}) });
export const pullSnapshot = (versionId: string, requestId?: string) =>
  call<PullResult>("pullSnapshot", { versionId, ...(requestId ? { requestId } : {}) });
export const fetchSnapshotImage = (versionId: string) => call<{ base64: string }>("fetchSnapshotImage", { versionId });
export const uploadPendingAttachments = () =>
  call<{ uploaded: number; failed: number; pending: number }>("uploadPendingAttachments");
export const downloadMissingAttachments = () =>
  call<{ downloaded: number; failed: number }>("downloadMissingAttachments");
/** Stops a running command started with this request id; true when one was running. */
export const cancelSyncRequest = (requestId: string) => call<boolean>("cancelRequest", { requestId });

/** What a database version carries inside its seal about itself. */
export interface VersionDetails {
  createdAt: number;
  device: string;
  deviceName: string;
  note: string;
  entries: number;
  dbBytes: number;
}

export interface ListedVersion extends VersionInfo {
  /** null for versions from before details were sealed in, or when they cannot be opened here. */
  details: VersionDetails | null;
}

export interface VersionListing {
  versions: ListedVersion[];
  /** Whether the details could be read: no sync password here, or one the versions do not open with. */
  details: "ok" | "noPassword" | "wrongPassword";
  thisDevice: string;
  /** The rule by which pushes remove old versions, as the screen states it. */
  retention: string;
}

export const listSnapshotVersions = () => call<VersionListing>("listSnapshotVersions");

export interface CloudCopyResult {
  fileName: string;
  summary?: string;
  entries?: number;
  cancelled?: boolean;
  /** Serve mode: the address the browser downloads the archive from. */
  download?: string;
}
/** Writes a cloud version as an export archive (the zip the import takes) and hands it to the user. */
export const exportCloudVersion = (versionId: string) => call<CloudCopyResult>("exportCloudVersion", { versionId });

/** One merge round's figures (rows sent and received, conflict copies made, HTTP requests). */
export interface SyncRoundResult {
  sent: number;
  received: number;
  conflicts: number;
  requests: number;
  photosSent: number;
  photosReceived: number;
}
export type SyncStateName =
  | "off"
  | "synced"
  | "pending"
  | "syncing"
  | "offline"
  | "loggedOut"
  | "wrongPassword"
  | "needsUpdate"
  | "error";
/** The sync status line: `text` is shown as it stands ("已同步 · 刚刚", "3 条待同步" …). */
export interface SyncState {
  state: SyncStateName;
  text: string;
  pending: number;
  conflicts: number;
  lastSyncAt: number | null;
  running: boolean;
  channel: string;
  photosPending: number;
  /** Whether the automatic sync is on (setAutoSync). */
  auto: boolean;
}
export interface ConflictCopy {
  id: string;
  kind: string;
  title: string;
  conflictOf: string;
  createdAt: number;
  device: string;
}
export const syncNow = (requestId?: string) =>
  call<SyncRoundResult>("syncNow", { ...(requestId ? { requestId } : {}) });
export const syncState = () => call<SyncState>("syncState");
export const listConflicts = () => call<{ items: ConflictCopy[] }>("listConflicts");
export const dismissConflict = (id: string) => call<{ ok: true }>("dismissConflict", { id });
/** Turns the automatic sync on or off (on unless turned off); syncNow works either way. */
export const setAutoSync = (on: boolean) => call<{ ok: true }>("setAutoSync", { on });
/** Starts the core's automatic sync (once per launch; later calls do nothing). */
export const startAutoSync = () => call<null>("startAutoSync");
/** The status line changed (the automatic sync or syncNow). */
export function onSync(handler: (state: SyncState) => void): () => void {
  return onEvent("sync", (payload) => handler(payload as SyncState));
}
/** This device's id, as rows carry it in device_id. */
export const getDeviceId = () => call<string>("getDeviceId");
