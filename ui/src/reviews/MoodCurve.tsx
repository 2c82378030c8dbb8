import type { ReviewStats } from "../api";
import { weeklyMeans } from "./charts";

const W = 320;
const H = 72;
// Beyond two months a line through every day is a zigzag; weeks carry the shape.
const DAILY_LIMIT = 62;

/** The y of a mood in the 72-high box; moods outside 1–5 (imported data) are drawn at the nearest edge. */
function yOf(mood: number): number {
  const m = Math.min(5, Math.max(1, mood));
  return H - ((m - 1) / 4) * H;
}

/**
 * The period's mood, one point per day with a mood, drawn over five guide lines. A long period (a year)
 * draws its weekly means as the line, with the days as faint dots behind.
 */
export function MoodCurve({ series }: { series: ReviewStats["moodSeries"] }) {
  const step = W / Math.max(1, series.length - 1);
  const points = series.flatMap((d, i) => (d.mood === null ? [] : [{ x: i * step, y: yOf(d.mood), day: d.day, mood: d.mood }]));
  if (points.length < 2) return <div className="rv-curve-empty muted">心情记录还不够画曲线</div>;
  const weeks = series.length > DAILY_LIMIT ? weeklyMeans(series) : [];
  // Moods within one week only: the days themselves make the line.
  const weekly = weeks.length > 1;
  const linePoints = weekly ? weeks.map((w) => ({ x: w.at * step, y: yOf(w.mood) })) : points;
  const line = linePoints.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(" ");
  return (
    <svg className={`rv-curve${weekly ? " rv-curve-weekly" : ""}`} viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none" role="img" aria-label={weekly ? "情绪曲线（周均值）" : "情绪曲线"}>
      {[1, 2, 3, 4, 5].map((m) => (
        <line
          key={m}
          x1={0}
          x2={W}
          y1={yOf(m)}
          y2={yOf(m)}
          className="rv-guide"
          strokeWidth={m === 3 ? 0.8 : 0.4}
          strokeDasharray={m === 3 ? undefined : "2 3"}
          vectorEffect="non-scaling-stroke"
        />
      ))}
      {/* Dots as round caps of zero-length strokes: they stay round while the box is stretched sideways. */}
      {points.map((p) => (
        <path
          key={p.day}
          d={`M${p.x.toFixed(1)} ${p.y.toFixed(1)}h0`}
          className={weekly ? "rv-dot rv-dot-faint" : "rv-dot"}
          strokeWidth={weekly ? 2.4 : 3.6}
          strokeLinecap="round"
          vectorEffect="non-scaling-stroke"
        >
          <title>{`${p.day} · ${p.mood}`}</title>
        </path>
      ))}
      {linePoints.length > 1 && (
        <polyline points={line} className="rv-line" fill="none" strokeWidth={1.6} strokeLinejoin="round" vectorEffect="non-scaling-stroke" />
      )}
    </svg>
  );
}
