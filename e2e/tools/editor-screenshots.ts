import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import type { Page } from "@playwright/test";
import { callCore, keyOf } from "../tests/cli";
import { startServe, test } from "../tests/fixtures";

// Pictures of the diary editor (a long diary) and the capture sheet at both window sizes, light and dark,
// at the standard and the largest font step.
const out = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400); // let the slide-in animations finish
  await page.screenshot({ path: join(out, `${name}.png`) });
}

test("editor screenshots", async ({ page }) => {
  test.setTimeout(600_000);
  mkdirSync(out, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  const { served, stop } = await startServe(profile);
  const para = "早上六点半起床，沿着河边跑了五公里。风从水面上吹过来，带着一点青草的味道。回来煮了一碗面，加了两个荷包蛋。";
  callCore(profile, "saveDiary", { dayKey: keyOf(new Date()), patch: { title: "河边的早晨", content: Array(14).fill(para).join("\n"), mood: 4, energy: 3 } });
  const noon = new Date();
  noon.setHours(12, 0, 0, 0);
  const s = callCore<{ id: string }>(profile, "createEntry", { kind: "schedule", title: "交房租", occurred_at: noon.getTime() });
  callCore(profile, "setEntryStatus", { id: s.id, status: "done" });
  try {
    for (const scale of ["md", "xl"]) {
      for (const theme of ["light", "dark"]) {
        callCore(profile, "setMeta", { key: "theme", value: theme });
        callCore(profile, "setMeta", { key: "font_scale", value: scale });
        for (const size of SIZES) {
          await page.setViewportSize(size);
          const tag = `${size.name}-${theme}-${scale}`;
          await page.goto(served.url);
          await page.locator(".diary-card").click();
          await page.locator('.de[data-loaded="true"]').waitFor();
          await shoot(page, `${tag}-diary-top`);
          await page.getByPlaceholder("今天过得怎么样？").press("ControlOrMeta+End");
          await page.keyboard.type("写到最后一行。");
          await shoot(page, `${tag}-diary-end`);
          await page.keyboard.press("Escape");
          await page.locator('[data-layer="diary-editor"]').waitFor({ state: "hidden" });
          await page.keyboard.press("n");
          await page.getByRole("dialog").getByRole("tab", { name: "写日程" }).click();
          await page.getByRole("dialog").getByLabel("一句话日程").pressSequentially("大后天上午十点体检");
          await page.waitForFunction(() => (document.querySelector('[aria-label="日程标题"]') as HTMLInputElement | null)?.value === "体检");
          await shoot(page, `${tag}-capture-schedule`);
          await page.getByRole("dialog").getByRole("tab", { name: "记一笔" }).click();
          await shoot(page, `${tag}-capture-moment`);
          await page.keyboard.press("Escape");
          callCore(profile, "saveDiary", { dayKey: keyOf(new Date()), patch: { title: "河边的早晨", content: Array(14).fill(para).join("\n"), mood: 4, energy: 3 } });
        }
      }
    }
  } finally {
    await stop();
    rmSync(profile, { recursive: true, force: true });
  }
});
