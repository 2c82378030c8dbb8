import { useCallback, useEffect, useRef, useState } from "react";
import { ArrowLeft } from "lucide-react";
import * as api from "../api";
import type { ListedVersion, SyncConfig, SyncStatus } from "../api/sync";
import { registerOverlay } from "../app/overlay";
import { closePanel } from "../app/store";
import { useFocusTrap } from "../app/focusTrap";
import { ChannelSection } from "./ChannelSection";
import { ConflictList } from "./ConflictList";
import { PasswordSection } from "./PasswordSection";
import { SyncStatusCard } from "./SyncStatusCard";
import { SyncStatusLine } from "./SyncStatusLine";
import { VersionsSection } from "./VersionsSection";
import { stateBeforeListing, stateOfFailure, type ListState } from "./listState";
import type { Busy, SyncScreen } from "./screen";
import "./sync.css";

/** The sync screen: the shell that loads what its sections show and lays them out top to bottom. */
export function SyncPanel() {
  const trapFocus = useFocusTrap<HTMLElement>();
  const [config, setConfig] = useState<SyncConfig | null>(null);
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [versions, setVersions] = useState<ListedVersion[]>([]);
  const [listState, setListState] = useState<ListState>({ state: "loading" });
  const [passwordSet, setPasswordSet] = useState(false);
  const [editingPassword, setEditingPassword] = useState(false);
  const [davPassStored, setDavPassStored] = useState(false);
  const [busy, setBusy] = useState<Busy>("none");
  const aliveRef = useRef(true);
  useEffect(
    () => () => {
      aliveRef.current = false;
    },
    [],
  );
  useEffect(() => registerOverlay("sync", () => closePanel(), 100), []);
  const alive = useCallback(() => aliveRef.current, []);

  const listVersions = useCallback(async (): Promise<ListedVersion[]> => {
    try {
      const listing = await api.listSnapshotVersions();
      if (aliveRef.current) {
        setVersions(listing.versions);
        setListState({ state: "ok", listing });
      }
      return listing.versions;
    } catch (e) {
      if (aliveRef.current) {
        setVersions([]);
        setListState(stateOfFailure(e));
      }
      throw e;
    }
  }, []);

  const reload = useCallback(async () => {
    try {
      const [c, s, set, pass] = await Promise.all([api.loadSyncConfig(), api.syncStatus(), api.syncPasswordSet(), api.davPasswordSet()]);
      if (!aliveRef.current) return;
      setConfig(c);
      setStatus(s);
      setPasswordSet(set);
      setEditingPassword(false);
      setDavPassStored(pass);
      if (c.channel !== "local") {
        const before = stateBeforeListing(c);
        if (before) {
          setVersions([]);
          setListState(before);
        } else {
          // A failure shows in place of the list (listState); no toast while the screen opens.
          await listVersions().catch(() => undefined);
        }
      }
    } catch (e) {
      console.error("[sync] 同步设置读取失败", e);
    }
  }, [listVersions]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const run = useCallback(async (kind: Busy, body: () => Promise<void>) => {
    setBusy(kind);
    try {
      await body();
    } finally {
      if (aliveRef.current) setBusy((b) => (b === kind ? "none" : b));
    }
  }, []);

  const screen: SyncScreen = { config, status, versions, setVersions, listState, passwordSet, setPasswordSet, editingPassword, setEditingPassword, busy, run, reload, listVersions, alive };
  const channel = config?.channel ?? "local";
  const showActions = channel !== "local" && passwordSet && !editingPassword;

  return (
    <section ref={trapFocus} className="layer animate-fade-in safe-t sp" data-layer="sync" aria-label="云同步">
      <header className="sp-head">
        <button type="button" className="sp-back" onClick={() => closePanel()}>
          <ArrowLeft size={16} />
          返回
        </button>
        <h2 className="sp-title">云同步</h2>
        <span />
      </header>
      <div className="layer-body scroll-area">
        <div className="sp-body">
          <SyncStatusLine place="screen" />
          <ConflictList />
          <SyncStatusCard config={config} status={status} />
          <ChannelSection screen={screen} davPassStored={davPassStored} />
          {channel !== "local" && <PasswordSection screen={screen} />}
          {showActions && <VersionsSection screen={screen} />}
          {channel === "local" && <p className="sp-note sp-local">当前只存本机。「我的 → 导出全部数据」可以随时打包带走；要跨设备就选上面任一云端。</p>}
        </div>
      </div>
    </section>
  );
}
