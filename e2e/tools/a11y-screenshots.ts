// Screenshots of the command palette, the date and time choosers and the quick capture page, light and
// dark, wide and narrow, into build/screenshots/a11y (HEYE_SHOTS_DIR elsewhere).
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { callCore } from "../tests/cli";
import { expect, startServe, test } from "../tests/fixtures";

const out = process.env.HEYE_SHOTS_DIR ?? resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots/a11y");

async function shoot(page: Page, name: string) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
  await page.screenshot({ path: join(out, `${name}.png`) });
}

test("a11y screenshots", async ({ page }) => {
  mkdirSync(out, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  callCore(profile, "createEntry", { kind: "moment", content: "和老王爬山，山顶起了雾" });
  callCore(profile, "createEntry", { kind: "note", title: "日记模板", content: "今天做了什么" });
  const { served, stop } = await startServe(profile);
  for (const size of [{ name: "wide", width: 1080, height: 760 }, { name: "narrow", width: 390, height: 800 }]) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: theme });
      await page.goto(served.url);
      await expect(page.locator("main.main")).toBeVisible();
      const tag = `${size.name}-${theme}`;
      await page.keyboard.press("Control+k");
      await page.getByRole("combobox").fill("rj");
      await shoot(page, `${tag}-palette`);
      await page.keyboard.press("Escape");
      await page.keyboard.press("n");
      await page.getByRole("dialog").getByRole("tab", { name: "写日程" }).click();
      await page.getByRole("dialog").getByLabel("一句话日程").fill("明天下午三点和张总开会");
      await page.getByRole("button", { name: "打开日历" }).click();
      await shoot(page, `${tag}-date-chooser`);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "打开时刻表" }).click();
      await shoot(page, `${tag}-time-chooser`);
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await page.keyboard.press("4");
      await shoot(page, `${tag}-me`);
      const u = new URL(served.url);
      u.hash = "capture";
      await page.goto(u.toString());
      await page.getByRole("textbox").fill("明天早上八点跑步");
      await page.setViewportSize({ width: 520, height: 150 });
      await shoot(page, `${tag}-capture`);
      await page.setViewportSize(size);
    }
  }
  await stop();
});
