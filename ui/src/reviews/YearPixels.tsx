import { useState } from "react";
import type { MoodYear, ReviewStats } from "../api";
import { moodStep, yearDays } from "./charts";

const MOOD_NAMES = ["", "很低", "低落", "平常", "不错", "很好"];

/** Earlier years' squares, folded until asked for. */
export function EarlierYears({ years }: { years: MoodYear[] }) {
  const [open, setOpen] = useState(false);
  if (years.length === 0) return null;
  return (
    <div className="rv-years">
      <button type="button" className="rv-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {open ? "收起往年" : `看往年（${years.length} 年）`}
      </button>
      {open &&
        years.map((y) => (
          <div key={y.year} className="rv-year">
            <div className="rv-year-title num">{`${y.year} 年`}</div>
            <YearPixels series={yearDays(y.year, y.days)} legend={false} />
          </div>
        ))}
    </div>
  );
}

/** A year in pixels: one square a day, a row a month, coloured by the day's mood. */
export function YearPixels({ series, legend = true }: { series: ReviewStats["moodSeries"]; legend?: boolean }) {
  const months: ReviewStats["moodSeries"][] = [];
  for (const d of series) {
    const m = Number(d.day.slice(5, 7)) - 1;
    (months[m] ??= []).push(d);
  }
  const rated = series.some((d) => d.mood !== null);
  return (
    <div className="rv-pixels-box">
      {!rated && <div className="rv-pixels-empty muted">这一年还没有记过心情</div>}
      <div className="rv-pixels" role="list" aria-label="一年的心情">
        {months.map((days, m) => (
          <div key={m} className="rv-pixels-row">
            <span className="rv-pixels-month num" aria-hidden="true">{`${m + 1}月`}</span>
            {days.map((d) => {
              const step = moodStep(d.mood);
              return (
                <span
                  key={d.day}
                  role="listitem"
                  className={`rv-pixel rv-m${step}`}
                  title={step ? `${d.day} · 心情 ${d.mood}（${MOOD_NAMES[step]}）` : `${d.day} · 没有心情记录`}
                />
              );
            })}
          </div>
        ))}
      </div>
      {legend && (
      <div className="rv-pixels-legend muted" aria-hidden="true">
        <span>低</span>
        {[1, 2, 3, 4, 5].map((s) => (
          <span key={s} className={`rv-pixel rv-m${s}`} />
        ))}
        <span>高</span>
      </div>
      )}
    </div>
  );
}
