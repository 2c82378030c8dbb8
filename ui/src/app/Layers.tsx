import { lazy, Suspense } from "react";
import { AiSettingsSheet } from "../ai/AiSettingsSheet";
import { GoalsPanel } from "../goals/GoalsPanel";
import { ReviewPanel } from "../reviews/ReviewPanel";
import { ScheduleCalendar } from "../schedule/ScheduleCalendar";
import { SyncPanel } from "../sync/SyncPanel";
import { CaptureSheet } from "../records/CaptureSheet";
import { DiaryEditor } from "../records/DiaryEditor";
import { RecordViewer } from "../records/RecordViewer";
import { LoadingScreen } from "./BootScreen";
import { useApp } from "./store";
import { Toasts } from "./Toasts";
import { CommandPalette } from "./CommandPalette";

const NoteEditor = lazy(() => import("../records/note/NoteEditor"));

/** Everything drawn over the page, bottom to top. */
export function Layers() {
  const calendarOpen = useApp((s) => s.calendarOpen);
  const panel = useApp((s) => s.panel);
  const reviewType = useApp((s) => s.reviewType);
  const noteId = useApp((s) => s.noteId);
  return (
    <>
      {calendarOpen && <ScheduleCalendar />}
      {panel === "goals" && <GoalsPanel />}
      {panel === "review" && <ReviewPanel type={reviewType} />}
      {panel === "sync" && <SyncPanel />}
      <AiSettingsSheet open={panel === "aiSettings"} />
      <CaptureSheet />
      <DiaryEditor />
      {noteId && (
        <Suspense
          fallback={
            <div className="layer">
              <LoadingScreen text="正在打开笔记…" />
            </div>
          }
        >
          <NoteEditor id={noteId} />
        </Suspense>
      )}
      <RecordViewer />
      <CommandPalette />
      <Toasts />
    </>
  );
}
