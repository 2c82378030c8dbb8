import { Button } from "../app/Button";
import { Sheet } from "../app/Sheet";
import { useApp } from "../app/store";
import { sizeInKb, type ArchiveCheckState, type ImportChoice } from "./archive";

export interface ImportSheetProps {
  choice: ImportChoice | null;
  /** The archive's check; confirming waits until it passed. */
  check?: ArchiveCheckState;
  importing: boolean;
  onConfirm: () => void;
  onClose: () => void;
}

/** The confirmation before an import; open while an archive is chosen. */
export function ImportSheet({ choice, check, importing, onConfirm, onClose }: ImportSheetProps) {
  const total = useApp((s) => s.today?.total ?? 0);
  return (
    <Sheet
      open={choice !== null}
      onClose={onClose}
      title="导入数据"
      footer={
        <div className="import-foot">
          <span className="muted">当前 <span className="num">{total}</span> 条记录</span>
          <Button onClick={onConfirm} loading={importing} disabled={check !== undefined && check.state !== "ok"}>
            确认导入
          </Button>
        </div>
      }
    >
      {choice && (
        <div className="import-body">
          <p>
            即将导入 <span className="import-name">{choice.name}</span>（<span className="num">{sizeInKb(choice.size)}</span> KB）。
          </p>
          {check?.state === "checking" && <p className="muted import-check">正在检查这个 zip…</p>}
          {check?.state === "ok" && (
            <p className="import-check" data-testid="import-check">
              里面有 {check.check.summary}。
            </p>
          )}
          {check?.state === "failed" && (
            <p className="import-check import-refused" role="alert">
              {check.message}
            </p>
          )}
          <div className="import-warning">
            导入会<span className="import-strong">覆盖当前全部记录</span>。点确认后会先把现在这份自动导出成 zip 下载到本机， 万一导错了还能再导回来。
          </div>
          <p className="muted import-note">zip 里带 db.sqlite 就整库还原（最完整）；只有 data.json 也能逐表重建。</p>
        </div>
      )}
    </Sheet>
  );
}
