import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { startServe, test } from "../tests/fixtures";
import { core, dayKey, PNG_1PX } from "../tests/timeline-support";

const out = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");
const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400); // let slide-ins and thumbnails settle
  await page.screenshot({ path: join(out, `timeline-${name}.png`) });
}

test("timeline screenshots", async ({ page, request }) => {
  mkdirSync(out, { recursive: true });
  let url = process.env.HEYE_E2E_URL;
  let stop = async () => {};
  if (!url) {
    const started = await startServe(mkdtempSync(join(tmpdir(), "heye-shots-")));
    url = started.served.url;
    stop = started.stop;
    const call = core(request, started.served);
    const now = Date.now();
    const texts = ["早上跑了五公里，腿有点酸", "读完了《额尔古纳河右岸》", "和妈妈视频，她说院子里的桂花开了", "加班到九点"];
    for (let i = 0; i < 24; i++) {
      await call("createEntry", { kind: ["moment", "note", "schedule", "moment"][i % 4], title: i % 3 ? null : `第${i}件事`, content: texts[i % 4], occurred_at: now - i * 7 * 3_600_000 });
    }
    for (let d = 0; d < 6; d++) {
      const day = new Date(now - d * 86_400_000);
      await call("saveDiary", { dayKey: dayKey(day), patch: { title: d % 2 ? null : "平常的一天", content: texts[d % 4] + "。\n晚上写几句。", mood: (d % 5) + 1, energy: 3 } });
    }
    const diary = await call<{ id: string }>("getDiary", { dayKey: dayKey(new Date(now)) });
    for (let i = 0; i < 2; i++) await call("addImage", { entryId: diary.id, fileName: `p${i}.png`, base64: PNG_1PX.toString("base64") });
  }
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      await page.goto(url);
      await page.locator("main.main").waitFor();
      const isDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
      if (isDark !== (theme === "dark")) {
        await page.keyboard.press("4");
        await page.getByRole("button", { name: /切换到/ }).click();
      }
      const tag = `${size.name}-${theme}`;
      await page.keyboard.press("2");
      await shoot(page, `${tag}-line`);
      await page.getByRole("tab", { name: "日记本" }).click();
      await shoot(page, `${tag}-diary`);
      await page.getByRole("tab", { name: "日历" }).click();
      await shoot(page, `${tag}-calendar`);
      await page.getByRole("tab", { name: "笔记本" }).click();
      await shoot(page, `${tag}-notebook`);
      await page.getByRole("tab", { name: "时间轴" }).click();
      await page.getByPlaceholder("搜记录、#标签").fill("跑");
      await shoot(page, `${tag}-search`);
      await page.getByRole("tab", { name: "日历" }).click();
      await page.getByRole("button", { name: "写今天 →" }).click();
      await page.getByRole("button", { name: "标记私密" }).click();
      await shoot(page, `${tag}-editor`);
      await page.getByRole("button", { name: "标记私密" }).click();
      await page.getByRole("button", { name: "完成" }).click();
    }
  }
  await stop();
});
