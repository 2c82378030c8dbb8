// Shared steps of the timeline and diary suites: reaching the core of a served profile directly, and the
// ways into the screens.
import type { APIRequestContext, Page } from "@playwright/test";
import { expect, type Served } from "./fixtures";

export const PNG_1PX = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

export const png = (name: string) => ({ name, mimeType: "image/png", buffer: PNG_1PX });

/** One bridge command on the served profile, as the page would send it. */
export function core(request: APIRequestContext, served: Served) {
  const token = new URL(served.url).searchParams.get("token")!;
  return async <T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
    const res = await request.post(`${served.origin}/bridge/${name}`, { data: args, headers: { "X-Heye-Token": token } });
    const body = await res.json();
    if (!body.ok) throw new Error(`${name}: ${JSON.stringify(body.error)}`);
    return body.result as T;
  };
}

const pad = (n: number) => String(n).padStart(2, "0");
export const dayKey = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

export async function openTimeline(page: Page, served: Served) {
  await page.goto(served.url);
  await expect(page.locator("main.main")).toBeVisible();
  await page.keyboard.press("2");
  await expect(page.getByRole("heading", { name: "时光", exact: true })).toBeVisible();
}

/** Opens the diary editor on `day` (today when absent) through the calendar view. */
export async function openDiary(page: Page, served: Served, day?: string) {
  await openTimeline(page, served);
  await page.getByRole("tab", { name: "日历" }).click();
  if (day) {
    const cell = page.locator(`.tl-cal-cell[data-day="${day}"]`);
    // A day of the previous month is not always in this month's six weeks (a month that starts on Monday).
    if ((await cell.count()) === 0 && day < dayKey(new Date())) await page.getByRole("button", { name: "上个月" }).click();
    await cell.click();
  }
  await page.getByRole("button", { name: day && day !== dayKey(new Date()) ? "补写这天 →" : "写今天 →" }).click();
  await expect(page.locator('[data-layer="diary-editor"]')).toBeVisible();
}
