import { FullLayer } from "../app/FullLayer";
import { closeCalendar } from "../app/store";

export function ScheduleCalendar() {
  return <FullLayer id="schedule-calendar" title="日历" onClose={closeCalendar} />;
}
