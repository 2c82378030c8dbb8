import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { callCore, keyOf } from "./cli";
import { expect, test } from "./fixtures";

const TAB_LABELS = ["今日", "时光", "记录", "AI", "我的"];
// The build's one version number, as CMakeLists.txt states it.
const VERSION = /project\(heye VERSION ([0-9.]+)/.exec(readFileSync(new URL("../../CMakeLists.txt", import.meta.url), "utf8"))![1];

async function boot(page: Page, url: string) {
  await page.goto(url);
  await expect(page.locator("main.main")).toBeVisible();
}

const zoomOfRoot = (page: Page) => page.locator("#root").evaluate((el) => (el as HTMLElement).style.zoom);

test.describe("start", () => {
  test("boots into the side rail on a wide window and the tab bar on a narrow one", async ({ page, served }) => {
    await boot(page, served.url);
    await expect(page).toHaveTitle("禾页");
    const rail = page.locator("nav.rail");
    await expect(rail).toBeVisible();
    await expect(page.locator("nav.tabbar")).toBeHidden();
    for (const label of ["今日", "时光", "AI", "我的"]) await expect(rail.getByRole("button", { name: label })).toBeVisible();
    await expect(rail.getByTitle("记录（n）")).toBeVisible();
    await expect(rail.getByText(`v${VERSION}`, { exact: true })).toBeVisible();
    await expect(rail.getByRole("button", { name: "今日" })).toHaveAttribute("aria-current", "page");

    await page.setViewportSize({ width: 390, height: 800 });
    const bar = page.locator("nav.tabbar");
    await expect(bar).toBeVisible();
    await expect(rail).toBeHidden();
    await expect(bar.locator("button")).toHaveText(TAB_LABELS);
    await bar.getByRole("button", { name: "我的" }).click();
    await expect(page.getByRole("heading", { name: "我的" })).toBeVisible();
  });

  test("number keys switch tabs and n opens the capture sheet", async ({ page, served }) => {
    await boot(page, served.url);
    for (const [key, heading] of [["2", "时光"], ["3", "AI"], ["4", "我的"]] as const) {
      await page.keyboard.press(key);
      await expect(page.getByRole("heading", { name: heading, exact: true })).toBeVisible();
    }
    await page.keyboard.press("1");
    await expect(page.getByText("今日简报")).toBeVisible();
    await page.keyboard.press("n");
    await expect(page.getByRole("dialog")).toBeVisible();
  });

  test("the Today figures are asked for again when the window becomes visible", async ({ page, served }) => {
    await boot(page, served.url);
    const asked: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/bridge/todayFigures")) asked.push(r.url());
    });
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await expect.poll(() => asked.length).toBe(1);
  });

  test("a database that cannot be opened shows the error screen, and reloading tries again", async ({ page, brokenServed }) => {
    await page.goto(brokenServed.url);
    const screen = page.getByRole("alert");
    await expect(screen.getByText("数据库没能打开", { exact: true })).toBeVisible();
    await expect(screen.locator(".boot-detail")).toContainText("Not a directory");
    await expect(page.locator("nav")).toHaveCount(0);
    const loads: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/bridge/plugin")) loads.push(r.url());
    });
    await screen.getByRole("button", { name: "重新加载" }).click();
    await expect(page.getByRole("alert").getByText("数据库没能打开", { exact: true })).toBeVisible();
    await expect.poll(() => loads.length).toBeGreaterThan(0);
  });
});

test.describe("settings that outlive a reload", () => {
  test("theme and font scale are applied at once and restored at the next start", async ({ page, served }) => {
    await boot(page, served.url);
    await page.keyboard.press("4");
    await page.getByRole("button", { name: "切换到夜间" }).click();
    await expect(page.locator("html")).toHaveClass("dark");
    await expect(page.locator('meta[name="theme-color"]')).toHaveAttribute("content", "#2B2A28");

    await page.getByRole("button", { name: /字号/ }).click();
    const sheet = page.getByRole("dialog");
    await sheet.getByRole("button", { name: /特大/ }).click();
    await expect.poll(() => zoomOfRoot(page)).toBe("1.2");
    await expect(sheet.getByRole("button", { name: /特大/ })).toHaveAttribute("aria-pressed", "true");

    // A reload, and then an address without the token: the tab remembers it.
    for (const address of [served.url, served.origin + "/"]) {
      await boot(page, address);
      await expect(page.locator("html")).toHaveClass("dark");
      await expect.poll(() => zoomOfRoot(page)).toBe("1.2");
      await page.keyboard.press("4");
      await expect(page.getByRole("button", { name: "切换到日间" })).toBeVisible();
      await expect(page.getByRole("button", { name: /字号/ })).toContainText("特大");
    }

    await page.getByRole("button", { name: "切换到日间" }).click();
    await expect(page.locator("html")).toHaveClass("light");
  });

  test("a row title at the largest step renders 20 % larger", async ({ page, served }) => {
    await boot(page, served.url);
    await page.keyboard.press("4");
    const title = page.locator(".row-title", { hasText: "目标" });
    const before = await title.evaluate((el) => el.getBoundingClientRect().height);
    await page.getByRole("button", { name: /字号/ }).click();
    await page.getByRole("dialog").getByRole("button", { name: /特大/ }).click();
    await expect.poll(() => title.evaluate((el) => el.getBoundingClientRect().height)).toBeCloseTo(before * 1.2, 0);
  });
});

test("the Me page shows the build's version and where the database file is", async ({ page, served }) => {
  await boot(page, served.url);
  await page.keyboard.press("4");
  await expect(page.getByText(`SQLite 文件：${join(served.profile, "life.db")}`)).toBeVisible();
  await expect(page.getByText(`禾页 ${VERSION} · A quiet place for your days`)).toBeVisible();
  await expect(page.getByText(`禾页 · v${VERSION}`)).toBeVisible();
  // No other version number anywhere on the page.
  const numbers = await page.locator("body").evaluate((b) => (b as HTMLElement).innerText.match(/\bv?\d+\.\d+(\.\d+)?\b/g) ?? []);
  expect(new Set(numbers.map((n: string) => n.replace(/^v/, "")))).toEqual(new Set([VERSION]));
});

test.describe("appearance", () => {
  const rgb = (css: string) => css.match(/\d+(\.\d+)?/g)!.slice(0, 3).map(Number);
  const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]) <= 1);

  test("a diary line and the streak pill take the water colours of the current theme", async ({ page, served }) => {
    const yesterday = new Date();
    yesterday.setDate(yesterday.getDate() - 1);
    callCore(served.profile, "saveDiary", { dayKey: keyOf(yesterday), patch: { content: "下雨，在家看书" } });
    await boot(page, served.url);
    const row = page.locator('.entry-row[data-kind="diary"]');
    const pill = page.locator(".streak-pill");
    const cases = [
      { theme: "light", dot: [80, 101, 124], soft: [238, 242, 246] }, // 211 22% 40%, 211 30% 95%
      { theme: "dark", dot: [162, 182, 200], soft: [55, 63, 73] }, // 209 26% 71%, 211 14% 25%
    ];
    for (const { theme, dot, soft } of cases) {
      if (!(await page.locator("html").getAttribute("class"))!.includes(theme)) {
        await page.keyboard.press("4");
        await page.getByRole("button", { name: /切换到/ }).click();
        await page.keyboard.press("1");
      }
      const gotDot = await row.locator(".entry-dot").evaluate((el) => getComputedStyle(el).backgroundColor);
      const gotSoft = await pill.evaluate((el) => getComputedStyle(el).backgroundColor);
      expect(near(rgb(gotDot), dot), `${theme} dot ${gotDot}`).toBe(true);
      expect(near(rgb(gotSoft), soft), `${theme} soft ${gotSoft}`).toBe(true);
    }
  });
});

test.describe("layers and keys", () => {
  test("Escape closes a sheet before the panel under it, one layer per press", async ({ page, served }) => {
    await boot(page, served.url);
    await page.keyboard.press("4");
    await page.getByRole("button", { name: /目标/ }).click();
    const goals = page.locator('[data-layer="goals"]');
    await expect(goals).toBeVisible();
    await page.locator("body").click({ position: { x: 5, y: 700 } });
    await page.keyboard.press("n");
    const sheet = page.getByRole("dialog");
    await expect(sheet).toBeVisible();

    await page.keyboard.press("Escape");
    await expect(sheet).toBeHidden();
    await expect(goals).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(goals).toBeHidden();
    await expect(page.getByRole("heading", { name: "我的" })).toBeVisible();
  });

  test("keys typed into a text field stay there", async ({ page, served }) => {
    await boot(page, served.url);
    await page.keyboard.press("4");
    await page.locator("nav.rail").getByTitle("记录（n）").click();
    const field = page.getByRole("dialog").getByRole("textbox");
    await expect(field).toBeFocused();
    await page.keyboard.type("n1 明天 2n");
    await expect(field).toHaveValue("n1 明天 2n");
    await expect(page.getByRole("dialog")).toHaveCount(1);
    // Escape still closes the sheet from inside its field, and the tab never changed.
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expect(page.getByRole("heading", { name: "我的" })).toBeVisible();
  });

  test("a sheet is a bottom sheet on a narrow window and a centred dialog on a wide one", async ({ page, served }) => {
    await boot(page, served.url);
    for (const { width, height, bottomGap } of [
      { width: 390, height: 800, bottomGap: (gap: number) => gap <= 1 },
      { width: 1080, height: 760, bottomGap: (gap: number) => gap > 40 },
    ]) {
      await page.setViewportSize({ width, height });
      await page.keyboard.press("n");
      const box = (await page.getByRole("dialog").boundingBox())!;
      expect(bottomGap(height - (box.y + box.height))).toBe(true);
      expect(box.width).toBeLessThanOrEqual(512);
      await page.keyboard.press("Escape");
      await page.locator("body").click({ position: { x: 5, y: 5 } });
    }
  });
});

test.describe("narrow windows", () => {
  /** How many lines the text (not the icon) of each element takes. */
  const lineCounts = (page: Page, selector: string) =>
    page.locator(selector).evaluateAll((els) =>
      els.map((el) => {
        const tops = new Set<number>();
        for (const node of el.childNodes) {
          if (node.nodeType !== Node.TEXT_NODE) continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
        }
        return tops.size;
      }),
    );

  // The largest step on the narrowest windows leaves the least room; the smaller steps have more.
  test("mode and view labels stay on one line at the largest font steps from 380 px up", async ({ page, served }) => {
    for (const scale of ["lg", "xl"]) {
      callCore(served.profile, "setMeta", { key: "font_scale", value: scale });
      await page.setViewportSize({ width: 380, height: 800 });
      await boot(page, served.url);
      for (const width of [380, 390, 430]) {
        await page.setViewportSize({ width, height: 800 });
        await page.keyboard.press("2");
        await expect(page.locator(".tl-view")).toHaveCount(4);
        expect(await lineCounts(page, ".tl-view"), `时光 views at ${width} px, ${scale}`).toEqual([1, 1, 1, 1]);
        await page.keyboard.press("n");
        await expect(page.locator(".mode-btn")).toHaveCount(3);
        expect(await lineCounts(page, ".mode-btn"), `capture modes at ${width} px, ${scale}`).toEqual([1, 1, 1]);
        await page.keyboard.press("Escape");
        await expect(page.getByRole("dialog")).toBeHidden();
      }
    }
  });
});
