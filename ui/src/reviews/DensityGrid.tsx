import type { ReviewStats } from "../api";

/** 0 for a day without records, else 1–4 by its share of the busiest day. */
export function densityLevel(entries: number, max: number): number {
  if (entries <= 0) return 0;
  return Math.min(4, Math.ceil((entries / Math.max(1, max)) * 4));
}

export function DensityGrid({ series }: { series: ReviewStats["moodSeries"] }) {
  const max = Math.max(1, ...series.map((d) => d.entries));
  return (
    <div className="rv-grid" role="list" aria-label="记录密度">
      {series.map((d) => (
        <span key={d.day} role="listitem" className={`rv-cell rv-l${densityLevel(d.entries, max)}`} title={`${d.day} · ${d.entries} 条`} />
      ))}
    </div>
  );
}
