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

export function Shell() {
  const ready = useApp((s) => s.ready);
  const error = useApp((s) => s.error);
  const route = useApp((s) => s.route);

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
