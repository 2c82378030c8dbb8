// Work that starts once the database is ready: reminders from the core's poll become toasts, and repeating
// series are topped up once per launch.
import * as api from "../api";
import { refresh } from "./store";
import { toast } from "./toast";

export function reminderText(r: { title?: string; body?: string }): string {
  const title = r.title ?? "";
  return r.body ? `${title} · ${r.body}` : title;
}

let seriesExtended = false;

export function startBackground(): () => void {
  const off = api.onReminder((r) => toast(reminderText(r), "info"));
  if (!seriesExtended) {
    seriesExtended = true;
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
  return off;
}
