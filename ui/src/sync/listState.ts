// Why the version list is what it is: an empty list is "no versions" only when the cloud answered.
import * as api from "../api";
import type { SyncConfig, VersionListing } from "../api/sync";

export type ListState =
  | { state: "loading" }
  | { state: "ok"; listing: VersionListing }
  | { state: "offline" | "loggedOut" | "error"; text: string };

/** The list's state before anything is fetched: a channel that cannot be reached without logging in says so. */
export function stateBeforeListing(config: SyncConfig): ListState | null {
  if (config.channel === "official" && !config.hasToken) return { state: "loggedOut", text: "还没登录官方云，登录后才能看到云端版本。" };
  if (config.channel === "webdav" && !(config.davUrl && config.davUser)) return { state: "error", text: "WebDAV 地址、账号、密码要填全，才能看到云端版本。" };
  return null;
}

/** The list's state after a failed fetch, by the kind of the failure. */
export function stateOfFailure(e: unknown): ListState {
  const kind = e instanceof api.BridgeError ? e.kind : undefined;
  if (kind === "network") return { state: "offline", text: "连不上云端，现在看不到云端版本。检查网络与地址后点「刷新版本」。" };
  if (kind === "auth") return { state: "loggedOut", text: "登录已过期或账号密码不对，重新登录后才能看到云端版本。" };
  if (kind === "config") return { state: "error", text: "同步还没配置完整，看不到云端版本。" };
  if (kind === "server") return { state: "error", text: "云端出错，暂时看不到版本，稍后点「刷新版本」再试。" };
  const message = e instanceof Error && e.message ? e.message : "";
  return { state: "error", text: message ? `拿不到版本列表：${message}` : "拿不到版本列表" };
}
