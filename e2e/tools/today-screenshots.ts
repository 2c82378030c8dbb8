import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import type { Page } from "@playwright/test";
import { callCore, keyOf } from "../tests/cli";
import { startServe, test } from "../tests/fixtures";

// Pictures of Today, the capture sheet and the record viewer over a small made-up week.
const out = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

function at(daysFromToday: number, hour: number, minute = 0): number {
  const d = new Date();
  d.setDate(d.getDate() + daysFromToday);
  d.setHours(hour, minute, 0, 0);
  return d.getTime();
}

function seed(profile: string) {
  const call = (name: string, args: Record<string, unknown>) => callCore<{ id: string }>(profile, name, args);
  call("saveDiary", { dayKey: keyOf(new Date(at(-1, 12))), patch: { content: "下了一整天的雨。窝在家里把《长安的荔枝》读完了，李善德这个人，让人又心疼又佩服。", mood: 4 } });
  call("saveDiary", { dayKey: keyOf(new Date(at(-2, 12))), patch: { content: "去公园走了一圈。" } });
  call("saveDiary", { dayKey: keyOf(new Date()), patch: { content: "早上六点半起床，跑了五公里。天气很好，心情也不错。" } });
  call("createEntry", { kind: "schedule", title: "站会", occurred_at: at(0, 9, 30), end_at: at(0, 10), status: "done" });
  call("createEntry", { kind: "schedule", title: "和张总开会", content: "带上季度报表和新方案的草稿", occurred_at: at(0, 15), end_at: at(0, 16) });
  call("createEntry", { kind: "schedule", title: "取快递", occurred_at: at(0, 0), all_day: 1 });
  call("createEntry", { kind: "schedule", title: "给房东打电话", occurred_at: at(-3, 18) });
  const lychee = call("createEntry", { kind: "moment", title: "荔枝", content: "楼下水果店的荔枝到了，买了一箱 #吃", occurred_at: at(0, 8, 40) });
  call("setEntryTags", { entryId: lychee.id, names: ["吃"] });
  call("createEntry", { kind: "note", title: "读后感", content: "说到[[荔枝]]，想起书里那一骑红尘。", occurred_at: at(0, 9, 10) });
  call("createEntry", { kind: "moment", content: "咖啡洒在了键盘上。", occurred_at: at(0, 9, 30), is_private: 1 });
  const notes = callCore<{ id: string }[]>(profile, "listTimeline", { kinds: ["note"], limit: 1 });
  if (notes[0]) call("syncLinks", { entryId: notes[0].id, text: "说到[[荔枝]]，想起书里那一骑红尘。" });
}

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400); // let the slide-in animations finish
  await page.screenshot({ path: join(out, `${name}.png`) });
}

test("today screenshots", async ({ page }) => {
  mkdirSync(out, { recursive: true });
  const emptyProfile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  const profile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  const empty = await startServe(emptyProfile);
  const full = await startServe(profile);
  seed(profile);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      const tag = `${size.name}-${theme}`;
      for (const [served, name] of [
        [empty.served, "today-empty"],
        [full.served, "today"],
      ] as const) {
        await page.goto(served.url);
        await page.locator(".brief-text").waitFor();
        const isDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
        if (isDark !== (theme === "dark")) {
          await page.keyboard.press("4");
          await page.getByRole("button", { name: /切换到/ }).click();
          await page.keyboard.press("1");
        }
        await shoot(page, `${tag}-${name}`);
      }
      await page.getByRole("button", { name: "＋ 写日程" }).click();
      await page.getByRole("dialog").getByLabel("一句话日程").pressSequentially("明天下午三点和张总开会一小时");
      await page.waitForFunction(() => (document.querySelector('[aria-label="日程标题"]') as HTMLInputElement | null)?.value !== "");
      await shoot(page, `${tag}-capture-schedule`);
      await page.getByRole("dialog").getByRole("tab", { name: "记一笔" }).click();
      await shoot(page, `${tag}-capture-moment`);
      await page.keyboard.press("Escape");
      await page.getByRole("region", { name: "最近" }).getByText("荔枝", { exact: true }).click();
      await page.locator("article.viewer").waitFor();
      await shoot(page, `${tag}-viewer`);
      await page.keyboard.press("Escape");
      await page.getByRole("region", { name: "今日日程" }).getByText("和张总开会").click();
      await page.locator("article.viewer").waitFor();
      await shoot(page, `${tag}-viewer-schedule`);
      await page.keyboard.press("Escape");
    }
  }
  await empty.stop();
  await full.stop();
});
