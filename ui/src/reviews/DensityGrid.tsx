import type { ReviewStats } from "../api";
import { monthLabels, weekColumns } from "./charts";

/** 0 for a day without records, else 1–4 by its share of the busiest day. */
export function densityLevel(entries: number, max: number): number {
  if (entries <= 0) return 0;
  return Math.min(4, Math.ceil((entries / Math.max(1, max)) * 4));
}

const WEEKDAYS = ["一", "", "三", "", "五", "", "日"];

/** Records per day as week columns, Monday on top, with the months named above their first week. */
export function DensityGrid({ series }: { series: ReviewStats["moodSeries"] }) {
  const max = Math.max(1, ...series.map((d) => d.entries));
  // A single week reads best as one row, Monday first.
  if (series.length <= 7) {
    return (
      <div className="rv-grid" role="list" aria-label="记录密度">
        {series.map((d) => (
          <span key={d.day} role="listitem" className={`rv-cell rv-l${densityLevel(d.entries, max)}`} title={`${d.day} · ${d.entries} 条`} />
        ))}
      </div>
    );
  }
  const columns = weekColumns(series);
  const labels = monthLabels(columns);
  return (
    <div className={`rv-grid-box${columns.length > 20 ? " rv-grid-long" : ""}`}>
      <div className="rv-grid-days" aria-hidden="true">
        {/* Row 1 is the months' line; each weekday sits on its own row of squares. */}
        {WEEKDAYS.map((w, i) => (
          <span key={i} style={{ gridRow: i + 2 }}>
            {w}
          </span>
        ))}
      </div>
      <div className="rv-grid-weeks scroll-area">
        <div className="rv-grid-months" aria-hidden="true">
          {labels.map((label, i) => (
            <span key={i}>{label}</span>
          ))}
        </div>
        <div className="rv-grid" role="list" aria-label="记录密度">
          {columns.map((column, i) => (
            <div key={i} className="rv-week">
              {column.map((d, j) =>
                d ? (
                  <span key={d.day} role="listitem" className={`rv-cell rv-l${densityLevel(d.entries, max)}`} title={`${d.day} · ${d.entries} 条`} />
                ) : (
                  <span key={`pad-${j}`} className="rv-pad" aria-hidden="true" />
                ),
              )}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
