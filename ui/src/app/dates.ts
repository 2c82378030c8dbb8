// Local-calendar display helpers for screens that draw dates while they render. The rules are the core's
// (store/dates); both sides are checked against the same cases.
const WEEKDAYS = ["周日", "周一", "周二", "周三", "周四", "周五", "周六"];

function pad(n: number) {
  return String(n).padStart(2, "0");
}

/** Local calendar date of an instant as "YYYY-MM-DD". */
export function dayKeyOf(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function todayKey(): string {
  return dayKeyOf(Date.now());
}

function splitKey(key: string): [number, number, number] {
  const [y, m, d] = key.split("-").map((p) => Number.parseInt(p, 10));
  return [y || 1970, m || 1, d || 1];
}

/** Local midnight that begins the day. */
export function parseDayKey(key: string): number {
  const [y, m, d] = splitKey(key);
  return new Date(y, m - 1, d).getTime();
}

/** The key n calendar days later (n may be negative). */
export function shiftDayKey(key: string, n: number): string {
  const [y, m, d] = splitKey(key);
  return dayKeyOf(new Date(y, m - 1, d + n, 12).getTime());
}

/** "07:05", 24-hour local time. */
export function clockText(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** "周日" … "周六". */
export function weekdayName(ms: number): string {
  return WEEKDAYS[new Date(ms).getDay()];
}

/** "3月5日 周二". */
export function dayHeading(key: string): string {
  const [y, m, d] = splitKey(key);
  return `${m}月${d}日 ${WEEKDAYS[new Date(y, m - 1, d, 12).getDay()]}`;
}

/** "今天", "昨天", "明天", "3 天前", "3月5日" or "2024年3月5日", relative to `today`. */
export function relativeDayLabel(key: string, today: string = todayKey()): string {
  if (key === today) return "今天";
  if (key === shiftDayKey(today, -1)) return "昨天";
  if (key === shiftDayKey(today, 1)) return "明天";
  const n = Math.round((parseDayKey(today) - parseDayKey(key)) / 86_400_000);
  if (n > 0 && n < 7) return `${n} 天前`;
  const [y, m, d] = splitKey(key);
  const [ty] = splitKey(today);
  return y === ty ? `${m}月${d}日` : `${y}年${m}月${d}日`;
}
