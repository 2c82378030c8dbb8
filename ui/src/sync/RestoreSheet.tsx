import type { ListedVersion, SyncStatus } from "../api/sync";
import { Button } from "../app/Button";
import { Sheet } from "../app/Sheet";
import { versionIdText } from "./text";

interface RestoreSheetProps {
  version: ListedVersion | null;
  thisDevice: string;
  status: SyncStatus | null;
  onCancel: () => void;
  onConfirm: (version: ListedVersion) => void;
}

/** Asks before a restore and says what it replaces: the version's date, device and size against this device's. */
export function RestoreSheet({ version, thisDevice, status, onCancel, onConfirm }: RestoreSheetProps) {
  const d = version?.details ?? null;
  const when = version ? versionIdText(version.id) : "";
  const from = d ? `${d.deviceName || "另一台设备"}${d.device === thisDevice ? "（本机）" : ""}` : "不知道（这个版本没有记下）";
  const counts = `版本里 ${d ? `${d.entries} 条` : "条数不知道"}，本机现在 ${status ? `${status.entries} 条` : "—"}`;
  return (
    <Sheet
      open={version !== null}
      onClose={onCancel}
      title="恢复这个版本？"
      footer={
        <div className="sp-buttons sp-sheet-buttons">
          <Button variant="ghost" onClick={onCancel}>
            取消
          </Button>
          <Button variant="danger" onClick={() => version && onConfirm(version)}>
            恢复
          </Button>
        </div>
      }
    >
      {version && (
        <div className="sp-restore" data-testid="restore-confirm">
          <dl className="sp-facts">
            <dt>版本</dt>
            <dd className="tabular">
              {when}
              <span className="muted">（{version.id}）</span>
            </dd>
            <dt>来自</dt>
            <dd>{from}</dd>
            {d?.note && !d.note.startsWith("快照 ") && (
              <>
                <dt>说明</dt>
                <dd>{d.note}</dd>
              </>
            )}
            <dt>记录</dt>
            <dd className="tabular">{counts}</dd>
          </dl>
          <p className="sp-warn">
            {status?.localChanges ? "本机上次同步之后的改动会丢掉：" : ""}本机的记录会整个换成这个版本，不会合并。换下来的数据库在本机留一份备份文件。
          </p>
          <p className="sp-note">本机的主题、字号、AI 设置、同步设置和同步密码都不变。</p>
        </div>
      )}
    </Sheet>
  );
}
