import type { Locator, Page } from "@playwright/test";
import { callBridge } from "./bridge";
import { keyOf } from "./cli";
import { expect, test, type Served, toast } from "./fixtures";

interface Goal {
  id: string;
  title: string;
  target_value: number | null;
  current_value: number;
  cadence: string;
  status: string;
}

function daysAgo(n: number): string {
  const d = new Date();
  d.setDate(d.getDate() - n);
  return keyOf(d);
}

async function openGoals(page: Page, served: Served) {
  await page.goto(served.url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.keyboard.press("4");
  await page.getByRole("button", { name: /^目标/ }).click();
  const panel = page.locator('[data-layer="goals"]');
  await expect(panel).toBeVisible();
  return panel;
}

/** The ring's number and the share of its circumference the arc covers. */
async function ringOf(card: Locator) {
  return card.locator("svg.ring").evaluate((svg) => {
    const arc = svg.querySelector<SVGCircleElement>(".ring-arc");
    const text = svg.querySelector("text")!.textContent;
    if (!arc) return { text, share: 0 };
    const r = Number(arc.getAttribute("r"));
    const length = Number(arc.getAttribute("stroke-dasharray")!.split(" ")[0]);
    return { text, share: Math.round((length / (2 * Math.PI * r)) * 1000) / 1000 };
  });
}

test.describe("goals", () => {
  test.describe.configure({ timeout: 60_000 });

  test("create a goal, check in once a day, and a second check-in is refused", async ({ page, served }) => {
    const panel = await openGoals(page, served);
    await expect(panel.getByText("还没有目标")).toBeVisible();
    await expect(panel.getByText("写一个能每周看到进展的小目标，比写十个宏大的更管用")).toBeVisible();
    await panel.getByRole("button", { name: "加一个" }).click();

    const sheet = page.getByRole("dialog");
    await expect(sheet.getByText("新建目标")).toBeVisible();
    await expect(sheet.getByPlaceholder("目标，例如：每周跑三次")).toBeFocused();
    await expect(sheet.getByRole("button", { name: "累计" })).toHaveAttribute("aria-pressed", "true");

    // Blanks are no title; the sheet stays and keeps the rest.
    await sheet.getByPlaceholder("目标，例如：每周跑三次").fill("   ");
    await sheet.getByPlaceholder("目标次数（可留空）").fill("3");
    await sheet.getByRole("button", { name: "创建" }).click();
    await expect(toast(page, "先写个目标")).toHaveClass(/toast-warn/);
    await expect(sheet).toBeVisible();
    expect(await callBridge<Goal[]>(served, "listGoals")).toHaveLength(0);

    await sheet.getByPlaceholder("目标，例如：每周跑三次").fill("  每周跑三次 ");
    await sheet.getByPlaceholder("为什么想做成这件事？（可留空，但写了更容易坚持）").fill("体检说要多运动");
    await sheet.getByRole("button", { name: "每周" }).click();
    await sheet.getByRole("button", { name: "创建" }).click();
    await expect(toast(page, "目标已创建")).toBeVisible();
    await expect(sheet).toHaveCount(0);

    const [goal] = await callBridge<Goal[]>(served, "listGoals");
    expect(goal).toMatchObject({ title: "每周跑三次", target_value: 3, cadence: "weekly", status: "active", current_value: 0 });
    const card = panel.locator(`[data-goal-id="${goal.id}"]`);
    await expect(card.locator(".gp-card-info")).toHaveText(/^0 \/ 3 · 每周\s*还没打卡$/);
    await expect(card.getByText("体检说要多运动")).toBeVisible();
    expect(await ringOf(card)).toEqual({ text: "0", share: 0 });

    await card.getByRole("button", { name: "打卡" }).click();
    await expect(toast(page, "已打卡")).toBeVisible();
    const today = keyOf(new Date());
    await expect(card.locator(".gp-card-info")).toHaveText(new RegExp(`^1 / 3 · 每周\\s*上次 ${today.slice(5)}$`));
    expect(await ringOf(card)).toEqual({ text: "33", share: 0.333 });

    await card.getByRole("button", { name: "打卡" }).click();
    await expect(toast(page, "今天已经打过卡了")).toBeVisible();
    const checkins = await callBridge<{ date: string }[]>(served, "listCheckins", { goalId: goal.id });
    expect(checkins.map((c) => c.date)).toEqual([today]);
    expect((await callBridge<Goal>(served, "getGoal", { id: goal.id })).current_value).toBe(1);
    await expect(card.locator(".gp-card-info")).toContainText("1 / 3");

    // A sheet over the panel closes first, then the panel.
    await panel.getByRole("button", { name: "新建" }).click();
    await expect(page.getByRole("dialog")).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expect(panel).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(panel).toHaveCount(0);
  });

  test("rings, stalled goals, and restoring from 已结束 / 暂停", async ({ page, served }) => {
    await callBridge(served, "plugin:sql|load", { db: "sqlite:life.db" });
    const make = (args: Record<string, unknown>) => callBridge<Goal>(served, "createGoal", args);
    const running = await make({ title: "跑步", targetValue: 3 });
    for (const d of [8, 10]) await callBridge(served, "checkinGoal", { goalId: running.id, date: daysAgo(d) });
    const over = await make({ title: "喝水", targetValue: 3, cadence: "daily" });
    for (const d of [1, 2, 3, 4]) await callBridge(served, "checkinGoal", { goalId: over.id, date: daysAgo(d) });
    const open = await make({ title: "冥想", targetValue: 0 });
    await callBridge(served, "checkinGoal", { goalId: open.id, date: daysAgo(6) });
    const statuses = ["paused", "done", "dropped"] as const;
    const others: Goal[] = [];
    for (const status of statuses) {
      const g = await make({ title: `目标-${status}` });
      await callBridge(served, "updateGoal", { id: g.id, patch: { status } });
      others.push(g);
    }

    const panel = await openGoals(page, served);
    const card = (g: Goal) => panel.locator(`.gp-card[data-goal-id="${g.id}"]`);
    await expect(panel.locator(".gp-card")).toHaveCount(3);

    expect(await ringOf(card(running))).toEqual({ text: "67", share: 0.667 });
    await expect(card(running).locator(".gp-card-info")).toHaveText(new RegExp(`^2 / 3 · 累计\\s*停 8 天\\s*上次 ${daysAgo(8).slice(5)}$`));
    await expect(card(running).locator(".gp-stalled")).toHaveText("停 8 天");
    expect(await ringOf(card(over))).toEqual({ text: "100", share: 1 });
    await expect(card(over).locator(".gp-card-info")).toContainText("4 / 3 · 每天");
    // A target of 0 is no target: full once checked in; six days is not yet stalled.
    expect(await ringOf(card(open))).toEqual({ text: "100", share: 1 });
    await expect(card(open).locator(".gp-card-info")).toHaveText(new RegExp(`^1 · 累计\\s*上次 ${daysAgo(6).slice(5)}$`));

    const section = panel.getByRole("region", { name: "已结束 / 暂停" });
    await expect(section.locator(".gp-other")).toHaveCount(3);
    await expect(section.locator(".gp-other-title")).toHaveText(["目标-paused", "目标-done", "目标-dropped"]);
    await expect(section.locator(".gp-other-status")).toHaveText(["暂停", "已完成", "暂停"]);

    await section.locator(`[data-goal-id="${others[1].id}"]`).getByRole("button", { name: "恢复" }).click();
    await expect(card(others[1])).toBeVisible();
    await expect(section.locator(".gp-other")).toHaveCount(2);
    expect((await callBridge<Goal>(served, "getGoal", { id: others[1].id })).status).toBe("active");
  });

  test("targets that are not numbers, negative targets and very long titles", async ({ page, served }) => {
    const panel = await openGoals(page, served);
    await panel.getByRole("button", { name: "新建" }).click();
    const sheet = page.getByRole("dialog");
    const title = sheet.getByPlaceholder("目标，例如：每周跑三次");
    const target = sheet.getByPlaceholder("目标次数（可留空）");

    await title.fill("负数的目标");
    await target.fill("-3");
    await sheet.getByRole("button", { name: "创建" }).click();
    await expect(toast(page, "目标次数不能是负数")).toHaveClass(/toast-warn/);
    await expect(sheet).toBeVisible();
    await expect(title).toHaveValue("负数的目标");
    expect(await callBridge<Goal[]>(served, "listGoals")).toHaveLength(0);

    // Letters give no target.
    await target.fill("三次");
    await sheet.getByRole("button", { name: "创建" }).click();
    await expect(toast(page, "目标已创建")).toBeVisible();
    let goals = await callBridge<Goal[]>(served, "listGoals");
    expect(goals.map((g) => [g.title, g.target_value])).toEqual([["负数的目标", null]]);
    await expect(panel.locator(".gp-card-info")).toHaveText(/^0 · 累计\s*还没打卡$/);

    // The fields were emptied, the cadence stays as chosen.
    await panel.getByRole("button", { name: "新建" }).click();
    await expect(title).toHaveValue("");
    await expect(target).toHaveValue("");
    const long = "很长的目标".repeat(100);
    await title.fill(long);
    await sheet.getByRole("button", { name: "创建" }).click();
    // The first goal's toast may still be up: wait for the second goal itself.
    await expect.poll(async () => (await callBridge<Goal[]>(served, "listGoals"))[0]?.title).toBe(long);
    const shown = panel.locator(".gp-card-title").first();
    await expect(shown).toHaveText(long);
    // One line, cut on screen.
    expect(await shown.evaluate((el) => el.scrollWidth > el.clientWidth && el.getBoundingClientRect().height < 40)).toBe(true);
  });
});
