import { useEffect, useLayoutEffect } from "react";
import { AiPage } from "../ai/AiPage";
import { MePage } from "../settings/MePage";
import { TimelinePage } from "../records/TimelinePage";
import { TodayPage } from "../records/TodayPage";
import { ErrorScreen, LoadingScreen } from "./BootScreen";
import { installShortcuts } from "./keyboard";
import { Layers } from "./Layers";
import { Rail } from "./Rail";
import { init, refresh, useApp } from "./store";
import { TabBar } from "./TabBar";
import { startBackground } from "./background";

// Marks the document once the first screen is on the glass ("today", or "error" for the error screen): the
// desktop Host reports readiness then, and start-up measurements stop there.
function useShownMark(shown: "today" | "error" | null) {
  useEffect(() => {
    if (!shown || document.documentElement.dataset.shown) return;
    let second = 0;
    // The second frame callback runs once the first frame with this screen has been painted.
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        document.documentElement.dataset.shown = shown;
      });
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [shown]);
}

export function Shell() {
  const ready = useApp((s) => s.ready);
  const error = useApp((s) => s.error);
  const route = useApp((s) => s.route);
  const hasFigures = useApp((s) => s.today != null);
  useShownMark(error != null ? "error" : ready && hasFigures ? "today" : null);

  useEffect(() => {
    void init();
  }, []);

  // Before the first paint of the tabs: a key pressed as soon as they show must not be lost.
  useLayoutEffect(() => (ready ? installShortcuts() : undefined), [ready]);

  useEffect(() => {
    if (!ready) return;
    const offBackground = startBackground();
    const onVisible = () => {
      if (document.visibilityState === "visible") void refresh();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      offBackground();
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [ready]);

  if (!ready) return error != null ? <ErrorScreen message={error} /> : <LoadingScreen />;

  return (
    <div className="shell">
      <Rail />
      <main className="main">
        {route === "today" && <TodayPage />}
        {route === "timeline" && <TimelinePage />}
        {route === "ai" && <AiPage />}
        {route === "me" && <MePage />}
      </main>
      <TabBar />
      <Layers />
    </div>
  );
}
