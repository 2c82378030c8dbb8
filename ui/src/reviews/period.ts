import type { ReviewType } from "../api";

/** The reference date of the period before (-1) or after (+1): a week moves by 7 calendar days, a month to
 * the first of the month beside it, a year to 1 January of the year beside it. */
export function shiftReference(type: ReviewType, reference: number, direction: 1 | -1): number {
  const d = new Date(reference);
  if (type === "week") return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 7 * direction, d.getHours(), d.getMinutes()).getTime();
  if (type === "month") return new Date(d.getFullYear(), d.getMonth() + direction, 1).getTime();
  return new Date(d.getFullYear() + direction, 0, 1).getTime();
}

/** "2024 年度回顾" for a year, else "03-04 ~ 03-10". */
export function periodTitle(type: ReviewType, from: string, to: string): string {
  if (type === "year") return `${from.slice(0, 4)} 年度回顾`;
  return `${from.slice(5)} ~ ${to.slice(5)}`;
}

/** Today as the print sheet's footer writes it: "2024/3/5". */
export function exportDate(now = new Date()): string {
  return `${now.getFullYear()}/${now.getMonth() + 1}/${now.getDate()}`;
}
