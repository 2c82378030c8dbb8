import { useEffect, useRef, useState } from "react";
import {
  CalendarDays,
  CloudOff,
  Database,
  Download,
  FileInput,
  FolderOutput,
  Moon,
  Power,
  NotebookPen,
  SlidersHorizontal,
  Sparkles,
  Sun,
  Target,
  Type,
  Upload,
} from "lucide-react";
import { getAutostart, getDatabaseFile, hostPicksFiles, setAutostart } from "../api";
import { scaleLabel } from "../app/theme";
import { APP_VERSION } from "../app/version";
import { openEditor, openPanel, refresh, toggleTheme, useApp } from "../app/store";
import { toast } from "../app/toast";
import {
  checkChoice,
  chooseWithHost,
  exportToUser,
  importToast,
  importWithBackup,
  type ArchiveCheckState,
  type ImportChoice,
} from "./archive";
import { exportOther } from "./otherFormats";
import { OtherImportSheet } from "./OtherImportSheet";
import { SyncStatusLine } from "../sync/SyncStatusLine";
import { FontScaleSheet } from "./FontScaleSheet";
import { ImportSheet } from "./ImportSheet";
import { SettingsRow } from "./SettingsRow";
import "./settings.css";

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return "";
}

export function MePage() {
  const today = useApp((s) => s.today);
  const theme = useApp((s) => s.theme);
  const fontScale = useApp((s) => s.fontScale);
  const [scaleOpen, setScaleOpen] = useState(false);
  const [exporting, setExporting] = useState(0);
  const [progress, setProgress] = useState<[number, number] | null>(null);
  const [choice, setChoice] = useState<ImportChoice | null>(null);
  const [importing, setImporting] = useState(false);
  const [check, setCheck] = useState<ArchiveCheckState | undefined>(undefined);
  const [otherOpen, setOtherOpen] = useState(false);
  const [otherExporting, setOtherExporting] = useState<"vault" | "calendar" | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const checking = useRef(0);

  // The sheet opens at once; what the archive holds (or why it cannot be imported) follows when the
  // check answers. A later choice makes an earlier check's answer stale.
  async function choose(picked: ImportChoice) {
    const run = ++checking.current;
    setChoice(picked);
    setCheck({ state: "checking" });
    try {
      const checked = await checkChoice(picked);
      if (run !== checking.current) return;
      setChoice(checked.choice);
      setCheck({ state: "ok", check: checked.check });
    } catch (e) {
      if (run !== checking.current) return;
      const message = messageOf(e) || "这个 zip 不能导入";
      setCheck({ state: "failed", message });
      toast(message, "warn");
    }
  }

  function closeImport() {
    ++checking.current;
    setChoice(null);
    setCheck(undefined);
  }

  async function runOtherExport(which: "vault" | "calendar") {
    setOtherExporting(which);
    try {
      const summary = await exportOther(which);
      if (summary !== null) toast(`已导出 ${summary}`, "ok");
    } catch (e) {
      console.error("[export] 导出失败", e);
      toast(messageOf(e) || "导出失败", "warn");
    } finally {
      setOtherExporting(null);
    }
  }
  const [dbFile, setDbFile] = useState<string | null>(null);
  // Starting at login is the desktop window's; a page in a browser has no login to start with.
  const [autostart, setAutostartShown] = useState<boolean | null>(null);
  useEffect(() => {
    if (!hostPicksFiles()) return;
    getAutostart().then(setAutostartShown, (e) => console.warn("[app] 读取开机启动失败", e));
  }, []);
  async function toggleAutostart() {
    try {
      setAutostartShown(await setAutostart(!autostart));
    } catch (e) {
      toast(messageOf(e) || "没能改开机启动", "warn");
    }
  }
  useEffect(() => {
    let live = true;
    getDatabaseFile().then(
      (path) => live && setDbFile(path),
      (e) => console.warn("[app] 读取数据库位置失败", e),
    );
    return () => {
      live = false;
    };
  }, []);

  // The row stays pressable while an export runs; it reads "正在导出…" until the last one ends.
  async function runExport() {
    setExporting((n) => n + 1);
    try {
      const result = await exportToUser(undefined, (done, total) => setProgress([done, total]));
      if (result) toast(`已导出 ${result.summary}`, "ok");
    } catch (e) {
      console.error("[export] 导出失败", e);
      toast("导出失败", "warn");
    } finally {
      setExporting((n) => n - 1);
      setProgress(null);
    }
  }

  async function chooseArchive() {
    if (!hostPicksFiles()) {
      fileInput.current?.click();
      return;
    }
    try {
      const chosen = await chooseWithHost();
      if (chosen) void choose(chosen);
    } catch (e) {
      console.error("[import] 选择文件失败", e);
      toast(messageOf(e) || "导入失败", "warn");
    }
  }

  async function confirmImport() {
    if (!choice || importing || check?.state !== "ok") return;
    setImporting(true);
    try {
      const result = await importWithBackup(choice);
      await refresh();
      closeImport();
      toast(importToast(result), "ok");
      if (result.warnings.length > 0) console.warn("[import] 警告", result.warnings);
    } catch (e) {
      console.error("[import] 导入失败", e);
      toast(messageOf(e) || "导入失败", "warn");
    } finally {
      setImporting(false);
    }
  }
  const totals: [number, string][] = [
    [today?.total ?? 0, "条记录"],
    [today?.recordDays ?? 0, "记录天数"],
    [today?.streak ?? 0, "连续天数"],
  ];
  return (
    <div className="page">
      <h1 className="page-title">我的</h1>
      <div className="card-soft totals">
        {totals.map(([n, label]) => (
          <div key={label}>
            <div className="totals-num num">{n}</div>
            <div className="totals-label">{label}</div>
          </div>
        ))}
      </div>
      <div className="card-soft rows">
        <SettingsRow icon={Target} title="目标" description="面向未来的那个自己 —— 目标、打卡、进度环" onClick={() => openPanel("goals")} />
        <SettingsRow icon={NotebookPen} title="回顾" description="周报 / 月报 / 年报：数据本地聚合，草稿可改，年报可打印成册" onClick={() => openPanel("review", "week")} />
      </div>
      <div className="card-soft rows">
        <SettingsRow
          icon={Download}
          title={exporting > 0 ? "正在导出…" : "导出全部数据"}
          description="一键打包 zip：data.json + entries.md + 图片附件原样带走"
          right={
            progress && progress[1] > 0 ? (
              <span className="export-progress num">
                {progress[0]}/{progress[1]}
              </span>
            ) : undefined
          }
          onClick={runExport}
        />
        <SettingsRow icon={Upload} title="导入数据" description="从导出的 zip 恢复；会先备份当前数据，再覆盖" onClick={chooseArchive} />
        <input
          ref={fileInput}
          type="file"
          accept=".zip"
          hidden
          data-testid="import-file"
          onChange={(e) => {
            const file = e.currentTarget.files?.[0];
            // Reset, so that choosing the same file again opens the sheet again.
            e.currentTarget.value = "";
            if (file) void choose({ name: file.name, size: file.size, file });
          }}
        />
        <SettingsRow
          icon={FileInput}
          title="从其他应用导入"
          description="Day One、flomo、Markdown / Obsidian 库、日历 .ics；只添加，不覆盖现有记录"
          onClick={() => setOtherOpen(true)}
        />
        <SettingsRow
          icon={FolderOutput}
          title={otherExporting === "vault" ? "正在导出…" : "导出为 Obsidian 库"}
          description="日记按 年/月/日 存成 Markdown，每篇笔记一个文件，[[链接]] 都能点开"
          onClick={() => void runOtherExport("vault")}
        />
        <SettingsRow
          icon={CalendarDays}
          title={otherExporting === "calendar" ? "正在导出…" : "导出日程（.ics）"}
          description="重复规则、例外日期和提醒一起带走，手机日历直接导入"
          onClick={() => void runOtherExport("calendar")}
        />
        <SettingsRow icon={CloudOff} title="云同步" description="仅本机 / 官方云 / 私有云（WebDAV）；改动和快照都先用同步密码加密再上传" onClick={() => openPanel("sync")} />
        <SyncStatusLine place="me" />
        <SettingsRow icon={SlidersHorizontal} title="AI 设置" description="DeepSeek Key、模型、读取范围（私密记录永远不读）" onClick={() => openPanel("aiSettings")} />
        <SettingsRow
          icon={Type}
          title="字号"
          description="看不清就调大，正文与列表一起放大"
          right={<span className="muted" style={{ fontSize: 12 }}>{scaleLabel(fontScale)}</span>}
          onClick={() => setScaleOpen(true)}
        />
        {autostart != null && (
          <SettingsRow
            icon={Power}
            title="开机后在后台提醒"
            description="登录时悄悄启动，窗口关着也按时提醒日程"
            right={
              <span className={`switch${autostart ? " is-on" : ""}`}>
                {autostart ? "开" : "关"}
              </span>
            }
            onClick={() => void toggleAutostart()}
          />
        )}
        <SettingsRow icon={theme === "dark" ? Sun : Moon} title={theme === "dark" ? "切换到日间" : "切换到夜间"} onClick={toggleTheme} />
      </div>
      <div className="card-soft rows">
        <SettingsRow icon={Database} title="本地数据库" description={dbFile ? <>SQLite 文件：<span className="db-path">{dbFile}</span></> : "SQLite 文件，存在本机"} />
        <SettingsRow icon={Sparkles} title="关于" description={`禾页 ${APP_VERSION} · A quiet place for your days`} />
      </div>
      <button type="button" className="dashed-btn" onClick={() => openEditor()}>
        今天还没写？去写一句 →
      </button>
      <div className="foot-line">禾页 · v{APP_VERSION}</div>
      <FontScaleSheet open={scaleOpen} onClose={() => setScaleOpen(false)} />
      <ImportSheet choice={choice} check={check} importing={importing} onConfirm={confirmImport} onClose={closeImport} />
      <OtherImportSheet open={otherOpen} onClose={() => setOtherOpen(false)} />
    </div>
  );
}
