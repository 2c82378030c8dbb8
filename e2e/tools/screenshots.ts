
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { startServe, test } from "../tests/fixtures";

const out = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(350); // let the slide-in animations finish
  await page.screenshot({ path: join(out, `${name}.png`) });
}

test("screenshots", async ({ page, browser }) => {
  mkdirSync(out, { recursive: true });
  let url = process.env.HEYE_E2E_URL;
  let stop = async () => {};
  if (!url) {
    const started = await startServe(mkdtempSync(join(tmpdir(), "heye-shots-")));
    url = started.served.url;
    stop = started.stop;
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
        await page.keyboard.press("1");
      }
      const tag = `${size.name}-${theme}`;
      await shoot(page, `${tag}-today`);
      await page.keyboard.press("4");
      await shoot(page, `${tag}-me`);
      await page.getByRole("button", { name: /字号/ }).click();
      await shoot(page, `${tag}-fontscale`);
      if (theme === "light") {
        await page.getByRole("dialog").getByRole("button", { name: /特大/ }).click();
        await shoot(page, `${tag}-fontscale-xl`);
        await page.getByRole("dialog").getByRole("button", { name: "恢复标准" }).click();
      }
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: /目标/ }).click();
      await page.keyboard.press("n");
      await page.getByRole("dialog").getByRole("textbox").fill("明天下午三点和张总开会一小时");
      await shoot(page, `${tag}-capture-over-goals`);
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
    }
  }
  // The error screen, from a profile that cannot be opened.
  if (process.env.HEYE_E2E_BROKEN_URL) {
    const p = await browser.newPage({ viewport: SIZES[0] });
    await p.goto(process.env.HEYE_E2E_BROKEN_URL);
    await p.getByText("数据库没能打开").waitFor();
    await shoot(p, "wide-error");
  }
  await stop();
});
