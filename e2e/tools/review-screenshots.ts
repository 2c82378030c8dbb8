import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { callCore } from "../tests/cli";
import { cliPath, startServe, test } from "../tests/fixtures";

// Pictures of the review panel (week, month, year with its photo wall, the draft being edited, an empty
// period) at both sizes and in both themes, and the PDF its print sheet gives, as pages turned into PNGs.
const out = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

function seed(profile: string) {
  execFileSync(cliPath, ["--profile", profile, "seed", "--entries", "3000"]);
  const now = Date.now();
  const colours = ["#c8a27a-#6b8fb5", "#e9c46a-#2a9d8f", "#f4a261-#e76f51", "#8ab17d-#264653", "#b5838d-#6d6875"];
  colours.forEach((gradient, i) => {
    const moment = callCore<{ id: string }>(profile, "createEntry", { kind: "moment", content: `照片 ${i + 1}`, occurred_at: now - (i + 1) * 600_000 });
    const png = execFileSync("convert", ["-size", "480x360", `gradient:${gradient}`, "png:-"]);
    callCore(profile, "addImage", { entryId: moment.id, fileName: `p${i}.png`, base64: png.toString("base64") });
  });
}

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400); // let the fade-in finish
  await page.screenshot({ path: join(out, `${name}.png`) });
}

async function open(page: Page, url: string, theme: "light" | "dark") {
  await page.goto(url);
  await page.locator(".brief-text").waitFor();
  const isDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  if (isDark !== (theme === "dark")) {
    await page.keyboard.press("4");
    await page.getByRole("button", { name: /切换到/ }).click();
  }
  await page.keyboard.press("4");
  await page.getByRole("button", { name: /^回顾/ }).click();
  await page.locator(".rv-summary").waitFor();
}

test("review screenshots", async ({ page }) => {
  mkdirSync(out, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  seed(profile);
  const full = await startServe(profile);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      const tag = `${size.name}-${theme}`;
      await open(page, full.served.url, theme);
      await shoot(page, `${tag}-review-week`);
      await page.getByRole("tab", { name: "月报" }).click();
      await page.locator(".rv-summary").waitFor();
      await shoot(page, `${tag}-review-month`);
      await page.getByRole("tab", { name: "年报" }).click();
      await page.locator(".rv-photos img").first().waitFor();
      await shoot(page, `${tag}-review-year`);
      await page.locator(".rv-preview").scrollIntoViewIfNeeded();
      await shoot(page, `${tag}-review-year-draft`);
      await page.getByRole("button", { name: "编辑" }).click();
      await shoot(page, `${tag}-review-edit`);
      for (let i = 0; i < 30; i++) await page.getByRole("button", { name: "上一期" }).click();
      await page.getByText("心情记录还不够画曲线").waitFor();
      await shoot(page, `${tag}-review-empty`);
      await page.keyboard.press("Escape");
    }
  }
  await page.setViewportSize(SIZES[0]);
  await open(page, full.served.url, "light");
  await page.getByRole("tab", { name: "年报" }).click();
  await page.locator(".rv-photos img").first().waitFor();
  const pdf = join(out, "review-year.pdf");
  await page.pdf({ path: pdf, format: "A4" });
  execFileSync("pdftoppm", ["-png", "-r", "60", pdf, join(out, "review-year-pdf")]);
  await full.stop();
});
