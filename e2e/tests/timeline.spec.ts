import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { core, dayKey, openTimeline } from "./timeline-support";

const rows = (page: Page) => page.locator(".entry-row");
const search = (page: Page) => page.getByPlaceholder("搜记录、#标签");

test.describe("timeline", () => {
  test("search narrows by kind, and the diary view only ever shows diaries", async ({ page, served, request }) => {
    const call = core(request, served);
    await call("createEntry", { kind: "moment", content: "咖啡店 楼下新开的" });
    await call("createEntry", { kind: "note", title: "咖啡豆笔记", content: "耶加雪菲" });
    await call("createEntry", { kind: "schedule", title: "咖啡 和阿青" });
    await call("saveDiary", { dayKey: dayKey(new Date()), patch: { content: "咖啡 喝多了，很困" } });
    await call("createEntry", { kind: "moment", content: "晚饭吃面" });

    await openTimeline(page, served);
    await expect(rows(page)).toHaveCount(5);
    await search(page).fill("咖啡");
    await expect(rows(page)).toHaveCount(4);
    await page.getByRole("button", { name: "笔记", exact: true }).click();
    await expect(rows(page)).toHaveCount(1);
    await expect(rows(page)).toContainText("咖啡豆笔记");

    // A query outlives a view switch only between the two listed views: here it is emptied.
    await page.getByRole("tab", { name: "日记本" }).click();
    await expect(search(page)).toHaveValue("");
    await expect(page.locator(".tl-diary")).toHaveCount(1);
    await page.getByRole("button", { name: "日程", exact: true }).click();
    await expect(page.locator(".tl-diary")).toHaveCount(1); // the chips leave the diary list alone
    await search(page).fill("咖啡");
    await expect(page.getByText("还没有日记")).toBeVisible();

    await search(page).fill("没有这个词");
    await expect(page.getByText("没有找到相关记录")).toBeVisible();
    await page.getByRole("button", { name: "清空搜索" }).click();
    await expect(search(page)).toHaveValue("");
    await expect(page.locator(".tl-diary")).toHaveCount(1);
  });

  test("loading older records continues past records that share the boundary instant", async ({ page, served, request }) => {
    const call = core(request, served);
    const base = Date.now() - 3 * 86_400_000;
    // 42 records, a minute apart, except that the 40th and 41st newest share one instant.
    for (let i = 0; i < 42; i++) {
      const at = base - (i === 40 ? 39 : i) * 60_000;
      await call("createEntry", { kind: "moment", title: `第${i + 1}条`, occurred_at: at });
    }
    await openTimeline(page, served);
    await expect(rows(page)).toHaveCount(40);
    await page.getByRole("button", { name: "加载更早的记录" }).click();
    await expect(rows(page)).toHaveCount(42);
    for (const title of ["第40条", "第41条", "第42条"]) await expect(page.getByText(title, { exact: true })).toHaveCount(1);
    await expect(page.getByRole("button", { name: "加载更早的记录" })).toBeHidden();
  });

  test("the calendar shades a day of 4 records at 65 % and one of 5 at 85 %", async ({ page, served, request }) => {
    const call = core(request, served);
    const now = new Date();
    const day = (d: number) => new Date(now.getFullYear(), now.getMonth(), d, 10).getTime();
    for (let i = 0; i < 4; i++) await call("createEntry", { kind: "moment", content: `四${i}`, occurred_at: day(2) });
    for (let i = 0; i < 5; i++) await call("createEntry", { kind: "moment", content: `五${i}`, occurred_at: day(3) });
    await openTimeline(page, served);
    await page.getByRole("tab", { name: "日历" }).click();
    const cell = (d: number) => page.locator(`.tl-cal-cell[data-day="${dayKey(new Date(day(d)))}"]`);
    await expect(cell(2)).toHaveAttribute("title", /· 4 条$/);
    await expect(cell(2)).toHaveCSS("background-color", /, 0\.65\)$/);
    await expect(cell(3)).toHaveCSS("background-color", /, 0\.85\)$/);
    await cell(3).click();
    await expect(page.locator(".tl-cal .entry-row")).toHaveCount(5);
    await expect(page.getByRole("button", { name: "补写这天 →" })).toBeVisible();
  });

  test("a slow answer to an older search never replaces a newer one", async ({ page, served, request }) => {
    const call = core(request, served);
    await call("createEntry", { kind: "moment", content: "咖啡" });
    await call("createEntry", { kind: "moment", content: "拿铁" });
    let releaseFirst!: () => void;
    const firstHeld = new Promise<void>((r) => (releaseFirst = r));
    let firstDone!: () => void;
    const firstAnswered = new Promise<void>((r) => (firstDone = r));
    await page.route("**/bridge/searchEntries*", async (route) => {
      if (route.request().postDataJSON().text === "咖啡") {
        await firstHeld;
        await route.continue();
        firstDone();
      } else {
        await route.continue();
      }
    });

    await openTimeline(page, served);
    const sent = page.waitForRequest((r) => r.url().includes("/bridge/searchEntries"));
    await search(page).fill("咖啡");
    await sent;
    await search(page).fill("拿铁");
    await expect(rows(page)).toHaveCount(1);
    await expect(rows(page)).toContainText("拿铁");
    const stale = page.waitForResponse((r) => r.url().includes("/bridge/searchEntries") && r.request().postDataJSON().text === "咖啡");
    releaseFirst();
    await firstAnswered;
    await (await stale).finished();
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100))); // let the page handle the late answer
    await expect(rows(page)).toHaveCount(1);
    await expect(rows(page)).toContainText("拿铁");
    await expect(page.getByText("咖啡", { exact: true })).toHaveCount(0);
  });
});
