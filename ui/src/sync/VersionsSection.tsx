import { useState } from "react";
import { CloudUpload, RefreshCw } from "lucide-react";
import * as api from "../api";
import { Button } from "../app/Button";
import { refresh } from "../app/store";
import { toast } from "../app/toast";
import type { ListedVersion } from "../api/sync";
import { ConflictSheet } from "./ConflictSheet";
import { RestoreSheet } from "./RestoreSheet";
import type { SyncScreen } from "./screen";
import { failureText, sizeText, useProgress, versionIdText } from "./text";

/** One version's lines: when, from where, its note, and what it holds. */
function VersionRow({ v, thisDevice, detailsClosed, restoring, onRestore }: { v: ListedVersion; thisDevice: string; detailsClosed: boolean; restoring: boolean; onRestore: () => void }) {
  const d = v.details;
  // The id is the push's local time, moved on a second when that one was taken: it is what names the version.
  const when = versionIdText(v.id);
  const device = d ? `${d.deviceName || "另一台设备"}${d.device === thisDevice ? " · 本机" : ""}` : null;
  const facts = [d ? `${d.entries} 条记录` : detailsClosed ? "详情打不开" : "没有详情", v.size ? sizeText(v.size) : d ? `整库 ${sizeText(d.dbBytes)}` : sizeText(0)];
  return (
    <div className="sp-version" data-version={v.id}>
      <div className="sp-version-text">
        <div className="sp-version-when tabular">
          {when}
          {device && <span className="sp-version-device muted">{device}</span>}
        </div>
        {d?.note && !d.note.startsWith("快照 ") && <div className="sp-version-note">{d.note}</div>}
        <div className="sp-version-meta muted tabular">
          {facts.join(" · ")} · <span className="sp-version-id">{v.id}</span>
        </div>
      </div>
      <Button variant="soft" size="sm" disabled={restoring} onClick={onRestore}>
        恢复
      </Button>
    </div>
  );
}

/** Push, the cloud versions with their restore, the attachment sync and the conflict banner and sheet. */
export function VersionsSection({ screen }: { screen: SyncScreen }) {
  const { config, status, versions, setVersions, listState, busy, run, reload, listVersions, alive } = screen;
  const [restoring, setRestoring] = useState(false);
  const [asking, setAsking] = useState<ListedVersion | null>(null);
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
        <Button loading={busy === "push"} disabled={restoring} onClick={() => void push()}>
          <CloudUpload size={16} />
          上传快照
        </Button>
        <Button variant="soft" loading={busy === "versions"} onClick={() => void refreshVersions()}>
          <RefreshCw size={15} />
          刷新版本
        </Button>
      </div>
      {(restoring || busy === "push") && (
        <div className="sp-progress muted">
          <span role="status">{progress.text || (restoring ? "正在恢复…" : "正在上传…")}</span>
          <span>{restoring ? "恢复完成前不能上传快照" : "上传完成前不能恢复版本"}</span>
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
        {listState.state === "ok" && listState.listing.details === "wrongPassword" && (
          <p className="sp-warn" data-testid="sync-list-state">同步密码不对：这些版本是用另一个同步密码加密的，本机打不开它们的详情，也恢复不了。点上面的「修改」换成上传它们时用的密码。</p>
        )}
        {listState.state === "loading" ? (
          <p className="sp-empty muted">正在读取云端版本…</p>
        ) : listState.state !== "ok" ? (
          <p className="sp-warn" data-testid="sync-list-state">{listState.text}</p>
        ) : versions.length === 0 ? (
          <p className="sp-empty muted">还没有版本。点上面「上传快照」创建第一个。</p>
        ) : (
          versions
            .slice(0, 8)
            .map((v) => (
              <VersionRow key={v.id} v={v} thisDevice={listState.listing.thisDevice} detailsClosed={listState.listing.details !== "ok"} restoring={restoring || busy === "push"} onRestore={() => setAsking(v)} />
            ))
        )}
      </div>
      {listState.state === "ok" && <p className="sp-note" data-testid="sync-retention">旧版本自动清理：{listState.listing.retention}</p>}
      {conflict && newest && (
        <button type="button" className="sp-banner" onClick={() => setConflictOpen(true)}>
          云端最新是 {newest.id}，本地也有未上传的改动 —— 点这里决定怎么办
        </button>
      )}
      <RestoreSheet
        version={asking}
        thisDevice={listState.state === "ok" ? listState.listing.thisDevice : ""}
        status={status}
        onCancel={() => setAsking(null)}
        onConfirm={(v) => {
          setAsking(null);
          void restore(v.id);
        }}
      />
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
