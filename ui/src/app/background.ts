// Work that starts once the database is ready: the core's reminder poll, whose reminders become toasts, the
// once-per-launch top-up of repeating series, after which Today is computed again, and the automatic sync.
import * as api from "../api";
import { watchSyncState } from "../sync/syncState";
import { refresh } from "./store";
import { toast } from "./toast";

export function reminderText(r: { title?: string; body?: string }): string {
  const title = r.title ?? "";
  return r.body ? `${title} · ${r.body}` : title;
}

let pollerStarted = false;

function extendOnce() {
  api.extendSeries().then(
    (written) => {
      if (typeof written === "number" && written > 0) void refresh();
    },
    (e) => {
      // Not the user's concern; the next launch tries again.
      if (!(e instanceof api.BridgeError && e.kind === "unknown-command")) console.error("[app] extendSeries", e);
    },
  );
}

export function startBackground(): () => void {
  // Listen first: the poll's first round may fire at once.
  const offReminder = api.onReminder((r) => toast(reminderText(r), "info"));
  const offRefresh = api.onRefresh(() => void refresh());
  const offSync = watchSyncState();
  if (!pollerStarted) {
    pollerStarted = true;
    // The poll also tops up the series; a core without the poll still gets its series topped up here.
    api.startReminderPoller().catch((e) => {
      console.error("[reminder] 轮询启动失败", e);
      extendOnce();
    });
    // Merge sync runs in the core; its "refresh" after received rows is handled above.
    api.startAutoSync().catch((e) => {
      if (!(e instanceof api.BridgeError && e.kind === "unknown-command")) console.error("[sync] 自动同步启动失败", e);
    });
  }
  return () => {
    offReminder();
    offRefresh();
    offSync();
  };
}
