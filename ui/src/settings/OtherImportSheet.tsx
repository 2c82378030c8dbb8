import { useRef, useState } from "react";
import * as api from "../api";
import type { ImportPreview, ImportReport } from "../api";
import { Button } from "../app/Button";
import { Sheet } from "../app/Sheet";
import { refresh } from "../app/store";
import { toast } from "../app/toast";
import { IMPORT_SOURCES, type ImportSource } from "./otherFormats";

export interface OtherImportSheetProps {
  open: boolean;
  onClose: () => void;
}

type Step =
  | { step: "pick" }
  | { step: "reading"; source: ImportSource; name: string }
  | { step: "preview"; source: ImportSource; name: string; fileId: string; preview: ImportPreview }
  | { step: "importing"; source: ImportSource; name: string; done: number; total: number }
  | { step: "done"; source: ImportSource; report: ImportReport };

function messageOf(e: unknown): string {
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return "";
}

let lastRequest = 0;

/** Imports from another program: pick the program, pick its export, see what it holds, then import. */
export function OtherImportSheet({ open, onClose }: OtherImportSheetProps) {
  const [step, setStep] = useState<Step>({ step: "pick" });
  const [error, setError] = useState("");
  const fileInput = useRef<HTMLInputElement>(null);
  const wanted = useRef<ImportSource | null>(null);

  function close() {
    if (step.step === "importing") return;  // the import goes on; its answer needs somewhere to land
    setStep({ step: "pick" });
    setError("");
    onClose();
  }

  async function preview(source: ImportSource, chosen: api.ChosenArchive) {
    setStep({ step: "reading", source, name: chosen.name });
    try {
      const p = await api.previewImport(source.kind, chosen.fileId);
      setStep({ step: "preview", source, name: chosen.name, fileId: chosen.fileId, preview: p });
    } catch (e) {
      setError(messageOf(e) || "读不出这个文件");
      setStep({ step: "pick" });
    }
  }

  async function pick(source: ImportSource) {
    setError("");
    if (!api.hostPicksFiles()) {
      wanted.current = source;
      if (fileInput.current) fileInput.current.accept = source.accept;
      fileInput.current?.click();
      return;
    }
    try {
      const chosen = await api.chooseImportFile(source.kind);
      if (chosen) await preview(source, chosen);
    } catch (e) {
      setError(messageOf(e) || "读不出这个文件");
    }
  }

  async function upload(file: File) {
    const source = wanted.current;
    if (!source) return;
    setStep({ step: "reading", source, name: file.name });
    try {
      await preview(source, await api.uploadFile(file, file.name));
    } catch (e) {
      setError(messageOf(e) || "上传失败");
      setStep({ step: "pick" });
    }
  }

  async function confirm() {
    if (step.step !== "preview") return;
    const { source, name, fileId } = step;
    const requestId = `import-${Date.now()}-${++lastRequest}`;
    setStep({ step: "importing", source, name, done: 0, total: 0 });
    const off = api.onEvent("progress", (payload) => {
      const p = payload as { requestId?: string; done?: number; total?: number } | null;
      if (p?.requestId === requestId && typeof p.done === "number" && typeof p.total === "number") {
        setStep({ step: "importing", source, name, done: p.done, total: p.total });
      }
    });
    try {
      const report = await api.importFrom(source.kind, fileId, requestId);
      await refresh();
      setStep({ step: "done", source, report });
      toast(`已导入 ${report.summary}`, "ok");
    } catch (e) {
      setError(messageOf(e) || "导入失败");
      setStep({ step: "pick" });
      toast(messageOf(e) || "导入失败", "warn");
    } finally {
      off();
    }
  }

  const skipped = step.step === "preview" ? step.preview.skipped ?? [] : step.step === "done" ? step.report.skipped : [];
  const notes = step.step === "preview" ? step.preview.notes ?? [] : step.step === "done" ? step.report.notes : [];
  return (
    <Sheet
      open={open}
      onClose={close}
      title="从其他应用导入"
      footer={
        step.step === "preview" || step.step === "importing" ? (
          <div className="import-foot">
            <span className="muted">只添加，不改动现有记录；再导入一次也不会重复</span>
            <Button onClick={confirm} loading={step.step === "importing"}>
              导入
            </Button>
          </div>
        ) : step.step === "done" ? (
          <div className="import-foot">
            <span />
            <Button onClick={close}>完成</Button>
          </div>
        ) : undefined
      }
    >
      <div className="import-body other-import">
        {error && (
          <p className="import-check import-refused" role="alert">
            {error}
          </p>
        )}
        {step.step === "pick" && (
          <div className="other-sources">
            {IMPORT_SOURCES.filter((source) => !source.desktopOnly || api.hostPicksFiles()).map((source) => (
              <button key={source.kind} type="button" className="other-source" onClick={() => void pick(source)}>
                <span className="other-source-title">{source.title}</span>
                <span className="other-source-desc muted">{source.description}</span>
              </button>
            ))}
          </div>
        )}
        {step.step === "reading" && <p className="muted">正在读取 {step.name}…</p>}
        {(step.step === "preview" || step.step === "importing") && (
          <>
            <p>
              {step.source.title}：<span className="import-name">{step.name}</span>
            </p>
            {step.step === "preview" && (
              <p className="import-check" data-testid="other-preview">
                里面有 {step.preview.summary}。
              </p>
            )}
            {step.step === "importing" && (
              <p className="muted">
                正在导入…{step.total > 0 && <span className="num"> 照片 {step.done}/{step.total}</span>}
              </p>
            )}
          </>
        )}
        {step.step === "done" && (
          <p className="import-check" data-testid="other-report">
            导入完成：{step.report.summary}。
          </p>
        )}
        {notes.length > 0 && (
          <ul className="other-list muted">
            {notes.map((note) => (
              <li key={note}>{note}</li>
            ))}
          </ul>
        )}
        {skipped.length > 0 && (
          <>
            <p className="muted">跳过 <span className="num">{skipped.length}</span> 项：</p>
            <ul className="other-list muted" data-testid="other-skipped">
              {skipped.slice(0, 50).map((s, i) => (
                <li key={`${s.item}-${i}`}>
                  {s.item}：{s.reason}
                </li>
              ))}
              {skipped.length > 50 && <li>……还有 {skipped.length - 50} 项</li>}
            </ul>
          </>
        )}
        <input
          ref={fileInput}
          type="file"
          hidden
          data-testid="other-import-file"
          onChange={(e) => {
            const file = e.currentTarget.files?.[0];
            e.currentTarget.value = "";
            if (file) void upload(file);
          }}
        />
      </div>
    </Sheet>
  );
}
