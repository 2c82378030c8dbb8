import { callCore } from "./cli";
import { expect, test } from "./fixtures";

test.describe("command palette", () => {
  test("Ctrl+K finds screens, sheets and records by characters, pinyin and initials; Enter opens", async ({ page, served }) => {
    callCore(served.profile, "createEntry", { kind: "moment", content: "和老王爬山" });
    await page.goto(served.url);
    await expect(page.locator("main.main")).toBeVisible();
    const palette = page.getByRole("dialog", { name: "命令面板" });
    const box = palette.getByRole("combobox");
    const first = palette.getByRole("option").first();

    // Opens from inside a text field too, where the other keys stay with the field.
    await page.keyboard.press("n");
    await page.getByRole("dialog").getByRole("textbox", { name: "正文" }).focus();
    await page.keyboard.press("Control+k");
    await expect(box).toBeFocused();
    for (const [query, label] of [["rj", "写今天的日记"], ["riji", "写今天的日记"], ["日历", "日程日历"], ["ytb", "云同步"], ["pashan", "和老王爬山"]]) {
      await box.fill(query);
      await expect(first, query).toContainText(label);
      await expect(first).toHaveAttribute("aria-selected", "true");
    }
    await box.fill("zzzq");
    await expect(palette.getByText("没有找到")).toBeVisible();

    await box.fill("mubiao");
    await page.keyboard.press("Enter");
    await expect(palette).toBeHidden();
    await expect(page.locator('[data-layer="goals"]')).toBeVisible();

    // Arrows move the highlighted line; the record opens in its viewer.
    await page.keyboard.press("Control+k");
    await box.fill("lw");
    await expect(first).toContainText("和老王爬山");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowUp");
    await expect(first).toHaveAttribute("aria-selected", "true");
    await expect(box).toHaveAttribute("aria-activedescendant", (await first.getAttribute("id"))!);
    await page.keyboard.press("Enter");
    await expect(page.locator(".viewer")).toContainText("和老王爬山");
  });
});
