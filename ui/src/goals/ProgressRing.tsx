/** A progress ring: a track circle and, over it, an arc from the top running clockwise, with the percent inside. */
export function ProgressRing({ percent, size = 46 }: { percent: number; size?: number }) {
  const shown = Math.min(Math.max(Number.isFinite(percent) ? percent : 0, 0), 100);
  const radius = (size - 6) / 2;
  const circumference = 2 * Math.PI * radius;
  const centre = size / 2;
  const rounded = Math.round(shown);
  return (
    <svg className="ring" width={size} height={size} viewBox={`0 0 ${size} ${size}`} role="img" aria-label={`进度 ${rounded}%`}>
      <circle cx={centre} cy={centre} r={radius} fill="none" stroke="hsl(var(--border))" strokeWidth={4} />
      {shown > 0 && (
        <circle
          className="ring-arc"
          cx={centre}
          cy={centre}
          r={radius}
          fill="none"
          stroke="hsl(var(--wood))"
          strokeWidth={4}
          strokeLinecap="round"
          strokeDasharray={`${(shown / 100) * circumference} ${circumference}`}
          transform={`rotate(-90 ${centre} ${centre})`}
        />
      )}
      <text
        x="50%"
        y="50%"
        dominantBaseline="central"
        textAnchor="middle"
        fontSize={size * 0.26}
        fill="hsl(var(--foreground))"
        style={{ fontVariantNumeric: "tabular-nums" }}
      >
        {rounded}
      </text>
    </svg>
  );
}
