import type { Entry } from "../../api";
import { Button } from "../../app/Button";
import { parseDayKey, relativeDayLabel, weekdayName } from "../../app/dates";
import { Empty } from "./Empty";
import { groupByDay } from "./model";
import { openRecord } from "./open";
import { EntryRow } from "../EntryRow";

export interface DayListProps {
  entries: Entry[];
  hasMore: boolean;
  loading: boolean;
  onMore: () => void;
  /** The button that reads the next page. */
  moreLabel?: string;
  /** Search terms to mark in the rows. */
  marks?: string[];
}

export function DayList({ entries, hasMore, loading, onMore, moreLabel = "加载更早的记录", marks }: DayListProps) {
  if (entries.length === 0) return <Empty title="这条线还空着" hint="回到今日写一句，它就开始了" />;
  return (
    <div className="tl-days">
      {groupByDay(entries).map(({ day, entries: rows }, index) => {
        const [y, m, d] = day.split("-");
        return (
          <section key={`${day}-${index}`} className="tl-day" data-day={day}>
            <div className="tl-day-date">
              <div className="tl-day-num num">{Number(d)}</div>
              <div className="muted tl-day-week">{weekdayName(parseDayKey(day) + 12 * 3_600_000)}</div>
              <div className="muted tl-day-month num">
                {y}.{m}
              </div>
            </div>
            <div className="tl-day-main">
              <div className="tl-day-label">
                <span>{relativeDayLabel(day)}</span>
                <span className="muted num">{rows.length} 条</span>
              </div>
              <div className="card-soft tl-card">
                {rows.map((e) => (
                  <EntryRow key={e.id} entry={e} marks={marks} onClick={() => openRecord(e)} />
                ))}
              </div>
            </div>
          </section>
        );
      })}
      {hasMore && (
        <div className="tl-more">
          <Button variant="ghost" size="sm" loading={loading} onClick={onMore}>
            {moreLabel}
          </Button>
        </div>
      )}
    </div>
  );
}
