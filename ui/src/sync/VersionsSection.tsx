import { useState } from "react";
import { CloudUpload, RefreshCw } from "lucide-react";
import * as api from "../api";
import { Button } from "../app/Button";
import { refresh } from "../app/store";
import { toast } from "../app/toast";
import { ConflictSheet } from "./ConflictSheet";
import type { SyncScreen } from "./screen";
import { dateTimeText, failureText, sizeText, useProgress } from "./text";

/** Push, the cloud versions with their restore, the attachment sync and the conflict banner and sheet. */
export function VersionsSection({ screen }: { screen: SyncScreen }) {
  const { config, status, versions, setVersions, busy, run, reload, listVersions, alive } = screen;
  const [restoring, setRestoring] = useState(false);
  const [conflictOpen, setConflictOpen] = useState(false);
  const progress = useProgress();

  function push() {
    return run("push", async () => {
      try {
        const r = await progress.track((id) => api.pushSnapshot(undefined, id));
        toast(`已上传 ${r.versionId}（${Math.round(r.bytes / 1024)}KB，附件 ${r.attachmentsUploaded} 个）`);
        await reload();
      } catch (e) {
        toast(failureText(e, "上传失败"), "warn");
      }
    });
  }

  function refreshVersions() {
    return run("versions", async () => {
      try {
        await listVersions();
      } catch (e) {
        setVersions([]);
        toast(failureText(e, "拿不到版本列表"), "warn");
      }
    });
  }

  async function restore(id: string) {
    setRestoring(true);
    await run("pull", async () => {
      try {
        const r = await progress.track((rid) => api.pullSnapshot(id, rid));
        await refresh();
        toast(`已恢复到 ${id}（${r.entries} 条记录，${r.verified ? "校验通过" : "校验不一致"}）`);
        await reload();
        const d = await api.downloadMissingAttachments();
        if (d.downloaded > 0) toast(`补回了 ${d.downloaded} 张图片`);
      } catch (e) {
        toast(failureText(e, "恢复失败"), "warn");
      }
    });
    if (alive()) setRestoring(false);
  }

  function syncAttachments() {
    if (busy === "attachments") return;
    return run("attachments", async () => {
      try {
        const up = await api.uploadPendingAttachments();
        const down = await api.downloadMissingAttachments();
        await reload();
        toast(`附件：上传 ${up.uploaded} / 下载 ${down.downloaded}`);
      } catch (e) {
        toast(failureText(e, "附件同步失败"), "warn");
      }
    });
  }

  const newest = versions[0];
  const conflict = Boolean(newest && status?.localChanges && newest.id !== config?.lastVersionId);

  return (
    <>
      <div className="sp-buttons sp-main">
        <Button loading={busy === "push"} onClick={() => void push()}>
          <CloudUpload size={16} />
          上传快照
        </Button>
        <Button variant="soft" loading={busy === "versions"} onClick={() => void refreshVersions()}>
          <RefreshCw size={15} />
          刷新版本
        </Button>
      </div>
      {progress.text && (busy === "push" || busy === "pull") && (
        <div className="sp-progress muted">
          <span role="status">{progress.text}</span>
          <button type="button" className="sp-link" onClick={progress.cancel}>
            取消
          </button>
        </div>
      )}
      <h3 className="sp-section">
        云端版本
        <button type="button" className="sp-link sp-aside" onClick={() => void syncAttachments()} aria-busy={busy === "attachments" || undefined}>
          {busy === "attachments" ? "同步图片中…" : "同步图片附件"}
        </button>
      </h3>
      <div className="sp-card sp-versions" data-testid="sync-versions">
        {versions.length === 0 ? (
          <p className="sp-empty muted">还没有版本。点上面「上传快照」创建第一个。</p>
        ) : (
          versions.slice(0, 8).map((v) => (
            <div key={v.id} className="sp-version">
              <div className="sp-version-text">
                <div className="sp-version-id tabular">{v.id}</div>
                <div className="sp-version-meta muted tabular">
                  {sizeText(v.size)}
                  {v.createdAt !== 0 ? ` · ${dateTimeText(v.createdAt)}` : ""}
                </div>
              </div>
              <Button variant="soft" size="sm" disabled={restoring} onClick={() => void restore(v.id)}>
                恢复
              </Button>
            </div>
          ))
        )}
      </div>
      {conflict && newest && (
        <button type="button" className="sp-banner" onClick={() => setConflictOpen(true)}>
          云端最新是 {newest.id}，本地也有未上传的改动 —— 点这里决定怎么办
        </button>
      )}
      <ConflictSheet
        open={conflictOpen}
        newest={newest}
        localChanges={Boolean(status?.localChanges)}
        onClose={() => setConflictOpen(false)}
        onDone={async () => {
          setConflictOpen(false);
          await reload();
        }}
      />
    </>
  );
}
