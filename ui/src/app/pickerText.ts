// What a typed date or time means: the pickers draw their own fields (24-hour, Chinese weekdays) instead of
// the browser's, whose look follows the browser's locale, and read what is typed into them here.

function pad(n: number) {
  return String(n).padStart(2, "0");
}

/**
 * "YYYY-MM-DD" for a typed date (2027-1-5, 2027/01/05, 2027.1.5, 2027年1月5日), or null when it is not a
 * real calendar day.
 */
export function readDate(text: string): string | null {
  const m = /^\s*(\d{4})\s*[-/.年]\s*(\d{1,2})\s*[-/.月]\s*(\d{1,2})\s*日?\s*$/.exec(text);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(y, mo - 1, d, 12);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return `${y}-${pad(mo)}-${pad(d)}`;
}

/**
 * "HH:MM" (24-hour) for a typed time (9:05, 09:05, 9：05, 0905, 9.05), or null. With `loose`, a bare hour
 * (9, 21) is also read, as on leaving the field; while typing, "1" is only the start of "13:00".
 */
export function readTime(text: string, loose = false): string | null {
  const t = text.trim();
  const m = /^(\d{1,2})[:：.]?(\d{2})$/.exec(t) ?? (loose ? /^(\d{1,2})()$/.exec(t) : null);
  if (!m) return null;
  const h = Number(m[1]);
  const min = m[2] === "" ? 0 : Number(m[2]);
  if (h > 23 || min > 59) return null;
  return `${pad(h)}:${pad(min)}`;
}

/** The time `minutes` later or earlier, wrapping round midnight. */
export function stepTime(time: string, minutes: number): string {
  const [h, m] = time.split(":").map(Number);
  const total = (((h * 60 + m + minutes) % 1440) + 1440) % 1440;
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
}
