// Small display helpers of the sync screen.
import { useEffect, useRef, useState } from "react";
import * as api from "../api";

/** Local date and time, 24-hour: "2025/1/5 09:03:07". */
export function dateTimeText(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** "{n} KB" (rounded, at least 1), or "大小未知" for 0. */
export function sizeText(bytes: number): string {
  if (!bytes) return "大小未知";
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

const CJK = /[\u3400-\u9fff]/;

/**
 * What a failed action shows: a sync failure's own friendly text; otherwise the action's fallback, followed
 * by the core's reason when it is one written for people (a wrong sync password, a damaged version).
 */
export function failureText(e: unknown, fallback: string): string {
  if (e instanceof api.BridgeError && e.kind && e.friendly) return e.friendly;
  if (e instanceof Error && CJK.test(e.message) && e.message !== fallback && !fallback.includes(e.message)) return `${fallback}：${e.message}`;
  return fallback;
}

let nextRequest = 0;

/** Runs long commands with a request id and shows their "progress" events as "{label} {done}/{total}". */
export function useProgress() {
  const [text, setText] = useState("");
  const current = useRef<string | null>(null);
  useEffect(
    () =>
      api.onEvent("progress", (payload) => {
        const p = payload as { requestId?: string; done?: number; total?: number; label?: string };
        if (!p || p.requestId !== current.current) return;
        setText(p.total && p.total > 1 ? `${p.label ?? ""} ${p.done ?? 0}/${p.total}` : (p.label ?? ""));
      }),
    [],
  );
  async function track<T>(body: (requestId: string) => Promise<T>): Promise<T> {
    const id = `sync-${Date.now()}-${++nextRequest}`;
    current.current = id;
    setText("");
    try {
      return await body(id);
    } finally {
      if (current.current === id) {
        current.current = null;
        setText("");
      }
    }
  }
  /** Stops the tracked command; it then fails with "已取消". */
  function cancel() {
    if (current.current) void api.cancelSyncRequest(current.current).catch(() => undefined);
  }
  return { text, track, cancel };
}

/** The local time a version id names ("20250105-090307" → "2025/1/5 09:03:07"); the id itself when it is not one. */
export function versionIdText(id: string): string {
  const m = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})$/.exec(id);
  if (!m) return id;
  return `${Number(m[1])}/${Number(m[2])}/${Number(m[3])} ${m[4]}:${m[5]}:${m[6]}`;
}
