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
