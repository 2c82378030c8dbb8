import type { SyncConfig, SyncStatus } from "../api/sync";
import { dateTimeText } from "./text";

/** Last sync, the local figures and what a snapshot is. */
export function SyncStatusCard({ config, status }: { config: SyncConfig | null; status: SyncStatus | null }) {
  return (
    <div className="sp-card sp-status" data-testid="sync-status">
      <div className="sp-row">
        <span className="muted">上次同步</span>
        <span>{config?.lastSyncAt ? dateTimeText(config.lastSyncAt) : "从未同步"}</span>
      </div>
      <div className="sp-row">
        <span className="muted">本地</span>
        <span className="tabular">
          {status ? `${status.entries} 条 · 变更计数 ${status.changeCounter}` : ""}
          {status && status.attachmentsPending !== 0 ? ` · 待传图 ${status.attachmentsPending}` : ""}
        </span>
      </div>
      <p className="sp-note">每条改动和每个快照都先在这台设备上用同步密码加密再传。服务端只有密文，没有密码打不开。</p>
    </div>
  );
}
