import type { Page } from "@playwright/test";
import { callCore } from "./cli";
import { expect, test } from "./fixtures";

async function boot(page: Page, url: string) {
  await page.goto(url);
  await expect(page.locator("main.main")).toBeVisible();
}

const focusedInside = (page: Page, selector: string) => page.evaluate((s) => !!document.activeElement?.closest(s), selector);
const focusedDay = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute("data-day") ?? null);

function addDays(key: string, n: number): string {
  const [y, m, d] = key.split("-").map(Number);
  const t = new Date(y, m - 1, d + n, 12);
  return `${t.getFullYear()}-${String(t.getMonth() + 1).padStart(2, "0")}-${String(t.getDate()).padStart(2, "0")}`;
}

test.describe("focus in layers", () => {
  test("Tab stays inside the open sheet and Escape gives focus back to what opened it", async ({ page, served }) => {
    await boot(page, served.url);
    const opener = page.getByRole("button", { name: "记录", exact: true });
    await opener.focus();
    await page.keyboard.press("Enter");
    const sheet = page.getByRole("dialog");
    await expect(sheet.getByRole("textbox", { name: "正文" })).toBeFocused();
    // More presses than the sheet has controls, both ways round: focus never leaves it.
    for (const key of ["Tab", "Shift+Tab"]) {
      for (let i = 0; i < 14; i++) {
        await page.keyboard.press(key);
        expect(await focusedInside(page, '[role="dialog"]'), `${key} ×${i + 1}`).toBe(true);
      }
    }
    await page.keyboard.press("Escape");
    await expect(sheet).toBeHidden();
    await expect(opener).toBeFocused();
  });

  test("a sheet over a panel hands focus back layer by layer", async ({ page, served }) => {
    await boot(page, served.url);
    await page.keyboard.press("4");
    const goalsRow = page.getByRole("button", { name: /^目标/ });
    await goalsRow.focus();
    await page.keyboard.press("Enter");
    const panel = page.locator('[data-layer="goals"]');
    await expect(panel).toBeVisible();
    const create = panel.getByRole("button", { name: "新建" });
    await create.focus();
    await page.keyboard.press("Enter");
    await expect(page.getByRole("dialog")).toBeVisible();
    await page.keyboard.press("Tab");
    expect(await focusedInside(page, '[role="dialog"]')).toBe(true);
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toBeHidden();
    await expect(create).toBeFocused();
    await page.keyboard.press("Escape");
    await expect(panel).toBeHidden();
    await expect(goalsRow).toBeFocused();
  });
});

test.describe("arrow keys", () => {
  test("move through the days of the month calendar, a row at a time up and down", async ({ page, served }) => {
    await boot(page, served.url);
    await page.getByRole("button", { name: "打开日程日历" }).click();
    const layer = page.locator('[data-layer="schedule-calendar"]');
    await layer.getByRole("group", { name: "视图" }).getByRole("button", { name: "月" }).click();
    const cells = layer.locator("button.sc-cell");
    const first = (await cells.first().getAttribute("data-day"))!;
    // The second row's third day: every move below has room inside a six-week grid.
    const start = addDays(first, 9);
    await layer.locator(`button.sc-cell[data-day="${start}"]`).focus();
    for (const [key, shift] of [["ArrowRight", 1], ["ArrowDown", 7], ["ArrowLeft", -1], ["ArrowUp", -7]] as const) {
      const before = (await focusedDay(page))!;
      await page.keyboard.press(key);
      expect(await focusedDay(page), key).toBe(addDays(before, shift));
    }
    await page.keyboard.press("Home");
    expect(await focusedDay(page)).toBe(addDays(first, 7));
    await page.keyboard.press("Enter");
    await expect(layer.locator(`button.sc-cell[data-day="${addDays(first, 7)}"]`)).toHaveAttribute("aria-pressed", "true");
  });

  test("choose the diary's mood as a radio group", async ({ page, served }) => {
    await boot(page, served.url);
    await page.locator(".diary-card").click();
    const mood = page.getByRole("radiogroup", { name: "心情" });
    await expect(mood.getByRole("radio")).toHaveCount(5);
    // Unscored, the first dot is the group's one stop for Tab.
    await expect(mood.locator('[tabindex="0"]')).toHaveCount(1);
    await mood.getByRole("radio", { name: "心情 1" }).focus();
    await page.keyboard.press("ArrowRight");
    await expect(mood.getByRole("radio", { name: "心情 1" })).toBeChecked();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    const three = mood.getByRole("radio", { name: "心情 3" });
    await expect(three).toBeChecked();
    await expect(three).toBeFocused();
    await expect(three).toHaveAttribute("tabindex", "0");
    await page.keyboard.press("End");
    await expect(mood.getByRole("radio", { name: "心情 5" })).toBeChecked();
    await expect(mood).toContainText("很好");
  });
});

test("a task box in a note is named in Chinese after its text", async ({ page, served }) => {
  const note = callCore<{ id: string }>(served.profile, "createEntry", { kind: "note", title: "清单" });
  const doc = {
    type: "doc",
    content: [
      { type: "taskList", content: [{ type: "taskItem", attrs: { checked: false }, content: [{ type: "paragraph", content: [{ type: "text", text: "买菜" }] }] }] },
    ],
  };
  callCore(served.profile, "updateEntry", { id: note.id, patch: { content_json: JSON.stringify(doc) } });
  await boot(page, served.url);
  await page.locator(".entry-row", { hasText: "清单" }).first().click();
  await page.getByRole("dialog").getByRole("button", { name: "编辑" }).click();
  await expect(page.locator('[data-layer="note-editor"]').getByRole("checkbox", { name: "待办：买菜" })).toBeAttached();
});
