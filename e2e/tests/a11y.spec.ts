import AxeBuilder from "@axe-core/playwright";
import type { Page } from "@playwright/test";
import { callCore } from "./cli";
import { expect, test } from "./fixtures";

// Every screen, sheet and panel, reached as a user reaches it. Each step leaves the page on the view it names;
// the audit runs after each one.
type Step = [name: string, go: (page: Page) => Promise<void>];

const dialog = (page: Page) => page.getByRole("dialog").last();
const escape = async (page: Page, layer?: string) => {
  await page.keyboard.press("Escape");
  if (layer) await expect(page.locator(`[data-layer="${layer}"]`)).toHaveCount(0);
};
const route = (key: string, heading: string) => async (page: Page) => {
  await page.keyboard.press(key);
  await expect(page.getByRole("heading", { name: heading, exact: true })).toBeVisible();
};

const STEPS: Step[] = [
  ["今日", async (page) => void (await expect(page.locator(".diary-card")).toBeVisible())],
  ["命令面板", async (page) => {
    await page.keyboard.press("Control+k");
    await page.getByRole("combobox").fill("rj");
    await expect(page.getByRole("option").first()).toBeVisible();
  }],
  ["日程日历 · 周", async (page) => {
    await escape(page);
    await page.getByRole("button", { name: "打开日程日历" }).click();
    await expect(page.locator('[data-layer="schedule-calendar"]')).toBeVisible();
  }],
  ["日程日历 · 月", async (page) => {
    await page.getByRole("group", { name: "视图" }).getByRole("button", { name: "月" }).click();
  }],
  ["记一笔", async (page) => {
    await escape(page, "schedule-calendar");
    await page.keyboard.press("n");
    await expect(dialog(page).getByRole("textbox")).toBeFocused();
  }],
  ["写日程", async (page) => {
    await dialog(page).getByRole("tab", { name: "写日程" }).click();
    await dialog(page).getByRole("textbox").first().fill("每周一 9:00 晨会");
    await expect(dialog(page).getByText(/已识别/)).toBeVisible();
  }],
  ["日期选择", async (page) => {
    await dialog(page).getByRole("button", { name: "打开日历" }).click();
    await expect(dialog(page).getByRole("group", { name: "日历" })).toBeVisible();
  }],
  ["时间选择", async (page) => {
    await page.keyboard.press("Escape");
    await dialog(page).getByRole("button", { name: "打开时刻表" }).click();
    await expect(dialog(page).getByRole("group", { name: "时刻表" })).toBeVisible();
  }],
  ["新笔记", async (page) => {
    await page.keyboard.press("Escape");
    await dialog(page).getByRole("tab", { name: "新笔记" }).click();
  }],
  ["笔记编辑器", async (page) => {
    await dialog(page).getByText(/用块编辑器写/).click();
    await expect(page.locator('[data-layer="note-editor"] .ProseMirror')).toBeVisible();
  }],
  ["日记编辑器", async (page) => {
    await escape(page, "note-editor");
    await page.keyboard.press("1");
    await page.locator(".diary-card").click();
    await expect(page.getByRole("radiogroup", { name: "心情" })).toBeVisible();
  }],
  ["记录查看", async (page) => {
    await escape(page, "diary-editor");
    await page.locator(".entry-row", { hasText: "桂花" }).first().click();
    await expect(dialog(page)).toBeVisible();
  }],
  ["时光 · 时间轴", async (page) => {
    await escape(page);
    await route("2", "时光")(page);
  }],
  ...["日记本", "日历", "笔记本"].map((view): Step => [`时光 · ${view}`, async (page) => {
    await page.getByRole("tab", { name: view, exact: true }).click();
  }]),
  ["AI", route("3", "AI")],
  ["我的", route("4", "我的")],
  ["字号", async (page) => {
    await page.getByRole("button", { name: /字号/ }).click();
    await expect(dialog(page)).toBeVisible();
  }],
  ["目标", async (page) => {
    await escape(page);
    await page.getByRole("button", { name: /^目标/ }).click();
    await expect(page.locator('[data-layer="goals"]')).toBeVisible();
  }],
  ["新目标", async (page) => {
    await page.locator(".gp-new").click();
    await expect(dialog(page)).toBeVisible();
  }],
  ["回顾", async (page) => {
    await escape(page);
    await escape(page, "goals");
    await page.getByRole("button", { name: /^回顾/ }).click();
    await expect(page.locator('[data-layer="review"]')).toBeVisible();
  }],
  ["云同步", async (page) => {
    await escape(page, "review");
    await page.getByRole("button", { name: /^云同步/ }).click();
    await expect(page.locator('[data-layer="sync"]')).toBeVisible();
  }],
  ["AI 设置", async (page) => {
    await escape(page, "sync");
    await page.getByRole("button", { name: /^AI 设置/ }).click();
    await expect(dialog(page)).toBeVisible();
  }],
];

async function seed(profile: string) {
  callCore(profile, "createEntry", { kind: "moment", content: "楼下的桂花开了 #散步" });
  callCore(profile, "createEntry", { kind: "note", title: "读书笔记", content: "第一章" });
  const now = new Date();
  const key = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
  callCore(profile, "saveDiary", { dayKey: key, patch: { content: "今天很好", mood: 4, energy: 3 } });
}

for (const theme of ["light", "dark"] as const) {
  test(`no serious or critical accessibility violation on any screen (${theme})`, async ({ page, served }) => {
    seed(served.profile);
    await page.emulateMedia({ colorScheme: theme });
    await page.goto(served.url);
    await expect(page.locator("main.main")).toBeVisible();
    await expect(page.locator("html")).toHaveClass(new RegExp(theme));
    // One line per failing element, with the first view it failed on.
    const found = new Map<string, string>();
    for (const [name, go] of STEPS) {
      await go(page);
      // Audit what has finished sliding in: axe reads computed colours, and a half-faded sheet blends them.
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
      const result = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]).analyze();
      for (const v of result.violations) {
        if (v.impact !== "serious" && v.impact !== "critical") continue;
        for (const node of v.nodes) {
          const key = `${v.id} ${node.target.join(" ")}`;
          if (!found.has(key)) found.set(key, `${name}: ${key} — ${node.failureSummary?.split("\n")[1]?.trim()}`);
        }
      }
    }
    expect([...found.values()]).toEqual([]);
  });
}
