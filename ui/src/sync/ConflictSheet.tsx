import { useState } from "react";
import { CloudDownload, CloudUpload, ShieldCheck, type LucideIcon } from "lucide-react";
import * as api from "../api";
import type { VersionInfo } from "../api/sync";
import { refresh } from "../app/store";
import { Sheet } from "../app/Sheet";
import { toast } from "../app/toast";
import { keepCloudCopy } from "./keepCopy";
import { failureText } from "./text";

type Choice = "cloud" | "local" | "both";

interface ConflictSheetProps {
  open: boolean;
  newest: VersionInfo | undefined;
  localChanges: boolean;
  onClose: () => void;
  onDone: () => Promise<void>;
}

/** The three ways out of a conflict; none of them overwrites anything without saying so. */
export function ConflictSheet({ open, newest, localChanges, onClose, onDone }: ConflictSheetProps) {
  const [running, setRunning] = useState<Choice | null>(null);

  async function choose(choice: Choice, body: () => Promise<string>, fallback: string) {
    setRunning(choice);
    try {
      toast(await body());
      await onDone();
    } catch (e) {
      toast(failureText(e, fallback), "warn");
    } finally {
      setRunning(null);
    }
  }

  const useCloud = () =>
    choose(
      "cloud",
      async () => {
        if (!newest) throw new Error("");
        const r = await api.pullSnapshot(newest.id);
        // The records on screen are the replaced ones until the App store reads them again.
        await refresh();
        await api.downloadMissingAttachments().catch((e) => console.error("[sync] 图片补回失败", e));
        return `已用云端版本（${r.entries} 条记录，${r.verified ? "校验通过" : "但校验不一致"}）`;
      },
      "恢复失败",
    );
  const useLocal = () =>
    choose(
      "local",
      async () => {
        const r = await api.pushSnapshot("本地覆盖上传");
        return `已把本地传成新版本 ${r.versionId}`;
      },
      "上传失败",
    );
  const keepBoth = () =>
    choose(
      "both",
      async () => {
        // Nothing is pushed until the cloud side is safe in a file.
        if (newest && !(await keepCloudCopy(newest.id))) throw new Error("没有保存云端版本的文件，什么都没改");
        const r = await api.pushSnapshot("冲突备份：本地版本");
        return `云端版本已存成 zip（可在「我的 → 导入」恢复），本地又存了一份 ${r.versionId}`;
      },
      "处理失败",
    );

  const choices: { id: Choice; icon: LucideIcon; tone: string; title: string; line: string; run: () => Promise<void> }[] = [
    { id: "cloud", icon: CloudDownload, tone: "water", title: "用云端版本", line: "本地这次改动会被覆盖", run: useCloud },
    { id: "local", icon: CloudUpload, tone: "wood", title: "用本地版本", line: "上传成一个新版本，云端旧版本还在", run: useLocal },
    { id: "both", icon: ShieldCheck, tone: "earth", title: "两份都留", line: "云端版本先存成 zip 备份，本地再上传一份", run: keepBoth },
  ];

  return (
    <Sheet open={open} onClose={onClose} title="云端和本地都有改动">
      <p className="sp-conflict-text">
        {newest ? `云端最新版本：${newest.id}` : "云端有版本"}
        {localChanges ? "，本地也有未上传的改动。" : "。"}
        <br />
        选一个，不会悄悄覆盖你的东西。
      </p>
      <div className="sp-choices">
        {choices.map((c) => {
          const Icon = c.icon;
          return (
            <button key={c.id} type="button" className="sp-choice" disabled={running !== null} aria-busy={running === c.id || undefined} onClick={() => void c.run()}>
              {running === c.id ? <span className="spinner animate-spin" aria-hidden="true" /> : <Icon size={20} className={`sp-tone-${c.tone}`} />}
              <span className="sp-option-text">
                <span className="sp-option-label">{c.title}</span>
                <span className="sp-option-desc muted">{c.line}</span>
              </span>
            </button>
          );
        })}
      </div>
    </Sheet>
  );
}
