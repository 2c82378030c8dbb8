import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { core, dayKey, openDiary, openTimeline } from "./timeline-support";

const search = (page: Page) => page.getByPlaceholder("搜记录、#标签");
const day = (offset: number, hour: number) => {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + offset, hour).getTime();
};

test.describe("timeline start and search", () => {
  test("opens at today with what lies ahead folded into one group that opens in place", async ({ page, served, request }) => {
    const call = core(request, served);
    for (let i = 1; i <= 30; i++) await call("createEntry", { kind: "schedule", title: `晨跑 ${i}`, occurred_at: day(i, 7) });
    await call("createEntry", { kind: "moment", content: "今天的瞬间", occurred_at: day(0, 0) + 60_000 });
    await call("saveDiary", { dayKey: dayKey(new Date()), patch: { content: "今天的日记" } });
    await call("createEntry", { kind: "moment", content: "昨天的事", occurred_at: day(-1, 12) });

    await openTimeline(page, served);
    const line = page.locator(".tl-page > .tl-days");
    await expect(line.locator(".tl-day").first()).toHaveAttribute("data-day", dayKey(new Date()));
    await expect(line.locator(".entry-row")).toHaveCount(3);
    await expect(page.getByText("今天的瞬间")).toBeInViewport();
    const group = page.getByRole("button", { name: "接下来 30 条" });
    await expect(group).toHaveAttribute("aria-expanded", "false");
    await expect(page.locator(".tl-ahead .entry-row")).toHaveCount(0);

    await group.click();
    await expect(page.locator(".tl-ahead .entry-row")).toHaveCount(30);
    // Farthest first, so that the group runs on into today below it.
    await expect(page.locator(".tl-ahead .tl-day").first()).toHaveAttribute("data-day", dayKey(new Date(day(30, 7))));
    await expect(page.locator(".tl-ahead .tl-day").last()).toHaveAttribute("data-day", dayKey(new Date(day(1, 7))));
    await group.click();
    await expect(page.locator(".tl-ahead .entry-row")).toHaveCount(0);

    // Only diaries: nothing ahead, no group.
    await page.getByRole("button", { name: "日记", exact: true }).click();
    await expect(line.locator(".entry-row")).toHaveCount(1);
    await expect(page.getByRole("button", { name: /^接下来/ })).toHaveCount(0);
  });

  test("a #tag finds tagged and written entries, all words must occur, and results are counted, marked and paged", async ({ page, served, request }) => {
    const call = core(request, served);
    for (let i = 0; i < 83; i++) await call("createEntry", { kind: "moment", content: `打卡 第${i}次 #读书`, occurred_at: day(-1, 0) + i * 60_000 });
    const linked = await call<{ id: string }>("createEntry", { kind: "note", title: "读后感", content: "第三章 写得很好", occurred_at: day(-2, 9) });
    await call("setEntryTags", { entryId: linked.id, names: ["读书"] });
    await call("createEntry", { kind: "moment", content: "读书会报名", occurred_at: day(-2, 10) });

    await openTimeline(page, served);
    await search(page).fill("#读书");
    await expect(page.getByRole("status")).toHaveText("找到 84 条");
    await expect(page.locator(".entry-row")).toHaveCount(80);
    await expect(page.locator(".entry-row mark").first()).toHaveText("#读书");
    await expect(page.locator(".entry-row", { hasText: "读后感" }).locator("mark")).toHaveCount(0);
    await page.getByRole("button", { name: "加载更多" }).click();
    await expect(page.locator(".entry-row")).toHaveCount(84);
    await expect(page.getByRole("button", { name: "加载更多" })).toBeHidden();
    await expect(page.locator(".entry-row", { hasText: "读后感" })).toHaveCount(1);
    await expect(page.getByText("读书会报名")).toHaveCount(0);

    await search(page).fill("第三章 很好");
    await expect(page.getByRole("status")).toHaveText("找到 1 条");
    await expect(page.locator(".entry-row mark")).toHaveText(["第三章", "很好"]);

    // The box works in the views without a list of their own: the results take the view's place.
    await page.getByRole("tab", { name: "日历" }).click();
    await search(page).fill("读后感");
    await expect(page.locator(".entry-row")).toHaveCount(1);
    await expect(page.locator(".entry-row mark")).toHaveText(["读后感"]);
    await page.getByRole("tab", { name: "笔记本" }).click();
    await search(page).fill("读书会");
    await expect(page.locator(".entry-row mark")).toHaveText(["读书会"]);
  });

  test("pinyin still being composed is not searched; the composed text is", async ({ page, served, request }) => {
    const call = core(request, served);
    await call("createEntry", { kind: "moment", content: "贵州的山" });
    await page.clock.install({ time: Date.now() });
    await openTimeline(page, served);
    const searched: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/bridge/searchEntries")) searched.push(r.postDataJSON().text);
    });
    await search(page).focus();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Input.imeSetComposition", { text: "gui", selectionStart: 3, selectionEnd: 3 });
    await expect(search(page)).toHaveValue("gui");
    // Well past the search's delay and several field polls.
    await page.clock.runFor(2_000);
    await expect(page.getByText("没有找到相关记录")).toHaveCount(0);
    await cdp.send("Input.insertText", { text: "贵" });
    await expect(search(page)).toHaveValue("贵");
    await page.clock.runFor(500);
    await expect(page.locator(".entry-row mark")).toHaveText(["贵"]);
    // Requests are reported in the order they were sent: a search of "gui" would come first.
    expect(searched).toEqual(["贵"]);
  });

  test("the diary book pages on, and the diary notebook counts diaries", async ({ page, served, request }) => {
    const call = core(request, served);
    for (let i = 1; i <= 45; i++) await call("saveDiary", { dayKey: dayKey(new Date(day(-i, 12))), patch: { content: `第${i}篇` } });
    await openTimeline(page, served);
    await page.getByRole("tab", { name: "日记本" }).click();
    await expect(page.locator(".tl-diary")).toHaveCount(40);
    await page.getByRole("button", { name: "加载更早的记录" }).click();
    await expect(page.locator(".tl-diary")).toHaveCount(45);
    await expect(page.getByRole("button", { name: "加载更早的记录" })).toBeHidden();

    await page.getByRole("tab", { name: "笔记本" }).click();
    const chip = page.locator(".tl-chip", { hasText: "我的日记" });
    await expect(chip.locator(".tl-chip-count")).toHaveText("45");
    await chip.click();
    await expect(page.locator(".tl-note")).toHaveCount(45);
  });

  test("a diary's #tags are stored on save and follow its text", async ({ page, served, request }) => {
    const call = core(request, served);
    const today = dayKey(new Date());
    await openDiary(page, served);
    const editor = page.locator('[data-layer="diary-editor"]');
    await editor.getByPlaceholder("今天过得怎么样？").fill("读完一本 #读书 #散步");
    await editor.getByRole("button", { name: "完成" }).click();
    await expect(editor).toBeHidden();
    const diary = await call<{ id: string }>("getDiary", { dayKey: today });
    const names = async () => (await call<{ name: string }[]>("listEntryTags", { entryId: diary.id })).map((t) => t.name);
    expect(await names()).toEqual(["读书", "散步"]);

    await openDiary(page, served);
    // Replace the stored text once it is shown (typing before it arrives is kept after it, by design).
    const text = editor.getByPlaceholder("今天过得怎么样？");
    await expect(text).toHaveValue("读完一本 #读书 #散步");
    await text.fill("只剩 #散步");
    await editor.getByRole("button", { name: "完成" }).click();
    await expect(editor).toBeHidden();
    expect(await names()).toEqual(["散步"]);
  });
});
