import { ChevronDown, ChevronRight } from "lucide-react";
import type { Entry } from "../../api";
import { DayList } from "./DayList";

/**
 * What lies after today, folded into one line above the timeline; opened, its days show in place, the
 * farthest first so that they run on into today below.
 */
export function AheadGroup({ count, open, rows, onToggle }: { count: number; open: boolean; rows: Entry[] | null; onToggle: () => void }) {
  const Icon = open ? ChevronDown : ChevronRight;
  return (
    <section className="tl-ahead" aria-label="接下来">
      <button type="button" className="tl-ahead-head" aria-expanded={open} onClick={onToggle}>
        <Icon size={16} aria-hidden="true" />
        接下来 <span className="num">{count}</span> 条
      </button>
      {open && rows && rows.length > 0 && (
        <div className="tl-ahead-days">
          <DayList entries={[...rows].reverse()} hasMore={false} loading={false} onMore={() => {}} />
          {rows.length < count && <div className="muted tl-ahead-rest">更远的 {count - rows.length} 条在日历里</div>}
        </div>
      )}
    </section>
  );
}
