import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import type { Page } from "@playwright/test";
import { callCore, keyOf } from "../tests/cli";
import { startServe, test } from "../tests/fixtures";

// Pictures of the Me page, its font-scale sheet and the import sheet, in both themes and both sizes.
const out = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400); // let the slide-in animations finish
  await page.screenshot({ path: join(out, `${name}.png`) });
}

test("me screenshots", async ({ page }) => {
  mkdirSync(out, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  const zip = join(profile, "heye-life-2026-12-01.zip");
  writeFileSync(zip, Buffer.alloc(180 * 1024, 1));
  for (let i = 0; i < 5; i++) {
    const d = new Date();
    d.setDate(d.getDate() - i);
    callCore(profile, "saveDiary", { dayKey: keyOf(d), patch: { content: `第 ${i} 天` } });
  }
  const { served, stop } = await startServe(profile);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      const tag = `${size.name}-${theme}`;
      await page.goto(served.url);
      await page.locator(".brief-text").waitFor();
      await page.keyboard.press("4");
      const isDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
      if (isDark !== (theme === "dark")) await page.getByRole("button", { name: /切换到/ }).click();
      await shoot(page, `${tag}-me`);
      await page.mouse.wheel(0, 2000);
      await shoot(page, `${tag}-me-bottom`);
      await page.getByRole("button", { name: /^字号/ }).click();
      await shoot(page, `${tag}-me-font-scale`);
      await page.keyboard.press("Escape");
      const chooser = page.waitForEvent("filechooser");
      await page.getByRole("button", { name: /^导入数据/ }).click();
      await (await chooser).setFiles(zip);
      await page.getByRole("dialog").getByText("即将导入").waitFor();
      await shoot(page, `${tag}-me-import`);
      await page.keyboard.press("Escape");
    }
  }
  await stop();
  rmSync(profile, { recursive: true, force: true });
});
