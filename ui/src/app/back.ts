// The phone shell's back action: close the top layer, else go home, else leave on a second press.
import { closeTopOverlay } from "./overlay";
import { appStore, setRoute } from "./store";
import { toast } from "./toast";

export const EXIT_WINDOW_MS = 2000;

let lastBackAt: number | null = null;

export function handleBack(exitApp: () => void, now: number = Date.now()) {
  if (closeTopOverlay()) return;
  if (appStore.get().route !== "today") {
    setRoute("today");
    return;
  }
  if (lastBackAt !== null && now - lastBackAt < EXIT_WINDOW_MS) {
    lastBackAt = null;
    exitApp();
    return;
  }
  lastBackAt = now;
  toast("再按一次退出", "info");
}

export function resetBackForTests() {
  lastBackAt = null;
}
