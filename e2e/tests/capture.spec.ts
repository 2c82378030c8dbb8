import type { Locator, Page } from "@playwright/test";
import { callCore, keyOf } from "./cli";
import { expect, test } from "./fixtures";

async function openCapture(page: Page, url: string, mode: "记一笔" | "写日程" | "新笔记"): Promise<Locator> {
  await page.goto(url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.keyboard.press("n");
  const sheet = page.getByRole("dialog");
  await sheet.getByRole("tab", { name: mode }).click();
  return sheet;
}

const toast = (page: Page, text: string) => page.getByRole("status").filter({ hasText: text });

test.describe("capture: schedules", () => {
  test("a phrase fills the form; saving writes one schedule", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url, "写日程");
    await sheet.getByLabel("一句话日程").pressSequentially("明天下午三点和张总开会一小时");
    const tomorrow = new Date();
    tomorrow.setDate(tomorrow.getDate() + 1);
    await expect(sheet.getByLabel("日程标题")).toHaveValue("和张总开会");
    await expect(sheet.getByLabel("日期")).toHaveValue(keyOf(tomorrow));
    await expect(sheet.getByLabel("时间")).toHaveValue("15:00");
    await expect(sheet.getByRole("button", { name: "1 小时" })).toHaveAttribute("aria-pressed", "true");
    await expect(sheet.getByRole("button", { name: "不重复" })).toHaveAttribute("aria-pressed", "true");
    await expect(sheet.getByRole("button", { name: "提前 15 分" })).toHaveAttribute("aria-pressed", "true");
    await expect(sheet.locator(".form-caption")).toHaveText(/^周. · 到 16:00$/);
    await expect(sheet.locator(".form-status")).toContainText("已识别：");

    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "已加入日程")).toBeVisible();
    await expect(sheet).toBeHidden();
    const rows = callCore<{ title: string; day_key: string }[]>(served.profile, "listByDay", { dayKey: keyOf(tomorrow) });
    expect(rows.map((r) => [r.title, r.day_key])).toEqual([["和张总开会", keyOf(tomorrow)]]);
  });

  test("a weekly phrase saves a series and the toast counts its rows", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url, "写日程");
    await sheet.getByLabel("一句话日程").fill("每周一 9:00 晨会");
    await expect(sheet.getByRole("button", { name: "每周", exact: true })).toHaveAttribute("aria-pressed", "true");
    await expect(sheet.getByLabel("时间")).toHaveValue("09:00");
    await expect(sheet.locator(".rule-text")).toHaveText("每周一");
    await expect(sheet.locator(".form-caption")).toHaveText(/^周一 · 到 10:00$/);
    await sheet.getByRole("button", { name: "保存" }).click();
    const written = await toast(page, "已创建，往后排了").textContent();
    const count = callCore<number>(served.profile, "countEntries");
    expect(count).toBeGreaterThan(1);
    expect(written).toBe(`已创建，往后排了 ${count} 次`);
  });

  test("a phrase naming several weekdays saves a series on exactly those days", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url, "写日程");
    await sheet.getByLabel("一句话日程").fill("每周一三五 健身 7点");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("健身");
    await expect(sheet.getByLabel("时间")).toHaveValue("07:00");
    await expect(sheet.getByRole("button", { name: "每周", exact: true })).toHaveAttribute("aria-pressed", "true");
    await expect(sheet.locator(".rule-text")).toHaveText("每周一、三、五");
    await expect(sheet.locator(".form-caption")).toHaveText(/^周[一三五] · 到 08:00$/);
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "已创建，往后排了")).toBeVisible();

    // The fortnight from today: 健身 at 07:00 on every Monday, Wednesday and Friday, and on no other day.
    const days: string[] = [];
    for (let i = 0; i < 14; i++) {
      const day = new Date();
      day.setDate(day.getDate() + i);
      const rows = callCore<{ title: string; kind: string; occurred_at: number; series_id: string | null }[]>(
        served.profile,
        "listByDay",
        { dayKey: keyOf(day) },
      ).filter((r) => r.kind === "schedule" && r.series_id);
      for (const r of rows) {
        expect(r.title).toBe("健身");
        const at = new Date(r.occurred_at);
        expect([at.getHours(), at.getMinutes()]).toEqual([7, 0]);
      }
      if (rows.length) days.push("日一二三四五六"[day.getDay()]);
    }
    expect(days.length).toBeGreaterThanOrEqual(5);
    expect(new Set(days)).toEqual(new Set(["一", "三", "五"]));
  });

  test("a hand-edited time holds until one more character is typed into the phrase", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url, "写日程");
    const phrase = sheet.getByLabel("一句话日程");
    await phrase.fill("后天上午十点体检");
    const time = sheet.getByLabel("时间");
    await expect(time).toHaveValue("10:00");
    await time.fill("07:30");
    await sheet.getByRole("button", { name: "2 小时" }).click();
    await sheet.getByRole("button", { name: "提前 5 分" }).click();
    await expect(time).toHaveValue("07:30");
    // Typing into the phrase hands the form back to it, hand edits included: the phrase names no length,
    // so the form shows the default hour again.
    await phrase.press("End");
    await phrase.pressSequentially("吧");
    await expect(time).toHaveValue("10:00");
    await expect(sheet.getByRole("button", { name: "1 小时" })).toHaveAttribute("aria-pressed", "true");
  });

  test("text composed with an input method reaches the parser", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url, "写日程");
    await sheet.getByLabel("一句话日程").focus();
    const cdp = await page.context().newCDPSession(page);
    for (const step of ["hou", "houtian", "后天"]) {
      await cdp.send("Input.imeSetComposition", { text: step, selectionStart: step.length, selectionEnd: step.length });
    }
    await cdp.send("Input.insertText", { text: "后天" });
    await cdp.send("Input.imeSetComposition", { text: "wanshang", selectionStart: 8, selectionEnd: 8 });
    await cdp.send("Input.insertText", { text: "晚上八点吃饭" });
    await expect(sheet.getByLabel("一句话日程")).toHaveValue("后天晚上八点吃饭");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("吃饭");
    await expect(sheet.getByLabel("时间")).toHaveValue("20:00");
  });

  test("an empty save is refused; a failed save keeps every field", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url, "写日程");
    await sheet.getByLabel("一句话日程").fill("   ");
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "先说一件事，比如「明天下午三点开会」")).toBeVisible();
    await expect(sheet).toBeVisible();

    await page.route("**/bridge/createSchedule**", (route) =>
      route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, error: { message: "磁盘满了" } }) }),
    );
    await sheet.getByLabel("一句话日程").fill("周五晚上八点看电影");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("看电影");
    await sheet.getByRole("button", { name: "每天" }).click();
    await sheet.getByRole("checkbox", { name: /私密/ }).click();
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "保存失败，请重试")).toBeVisible();
    await expect(sheet.getByLabel("一句话日程")).toHaveValue("周五晚上八点看电影");
    await expect(sheet.getByLabel("日程标题")).toHaveValue("看电影");
    await expect(sheet.getByLabel("时间")).toHaveValue("20:00");
    await expect(sheet.getByRole("button", { name: "每天" })).toHaveAttribute("aria-pressed", "true");
    await expect(sheet.getByRole("checkbox", { name: /私密/ })).toHaveAttribute("aria-checked", "true");
    await expect(sheet.getByRole("button", { name: "保存" })).toBeEnabled();
  });

  test("保存 clicked before the phrase is parsed saves what the phrase says", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url, "写日程");
    // A busy core: the parse answers only after 保存 has been clicked.
    let clicked!: () => void;
    const saveClicked = new Promise<void>((r) => (clicked = r));
    await page.route("**/bridge/parseSchedulePhrase", async (route) => {
      await saveClicked;
      await route.continue();
    });
    await sheet.getByLabel("一句话日程").pressSequentially("大后天上午十点体检");
    await sheet.getByRole("button", { name: "保存" }).click();
    clicked();
    await expect(toast(page, "已加入日程")).toBeVisible();
    const day = new Date();
    day.setDate(day.getDate() + 3);
    const rows = callCore<{ title: string; occurred_at: number }[]>(served.profile, "listByDay", { dayKey: keyOf(day) });
    expect(rows.map((r) => [r.title, new Date(r.occurred_at).getHours()])).toEqual([["体检", 10]]);
  });

  test("closing keeps the typed phrase as a draft; once cleared, reopening keeps only the last date and time", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url, "写日程");
    await sheet.getByLabel("一句话日程").fill("大后天晚上七点半聚餐 每天");
    await sheet.getByRole("button", { name: "1.5 小时" }).click();
    await sheet.getByRole("button", { name: "不提醒" }).click();
    const date = await sheet.getByLabel("日期").inputValue();
    await page.keyboard.press("Escape");
    await expect(sheet).toBeHidden();
    await page.keyboard.press("n");
    await sheet.getByRole("tab", { name: "写日程" }).click();
    await expect(sheet.getByLabel("一句话日程")).toHaveValue("大后天晚上七点半聚餐 每天");
    await expect(sheet.getByRole("button", { name: "每天", exact: true })).toHaveAttribute("aria-pressed", "true");

    // A reload keeps it too; a phrase emptied by hand is no draft.
    await page.reload();
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    await page.keyboard.press("n");
    await sheet.getByRole("tab", { name: "写日程" }).click();
    await expect(sheet.getByLabel("一句话日程")).toHaveValue("大后天晚上七点半聚餐 每天");
    await sheet.getByLabel("一句话日程").fill("");
    await page.locator(".sheet-backdrop").click({ position: { x: 5, y: 5 } });
    await expect(sheet).toBeHidden();
    await page.keyboard.press("n");
    await sheet.getByRole("tab", { name: "写日程" }).click();
    await expect(sheet.getByLabel("一句话日程")).toHaveValue("");
    await expect(sheet.getByLabel("日期")).toHaveValue(date);
    await expect(sheet.getByLabel("时间")).toHaveValue("19:30");
    for (const on of ["1 小时", "不重复", "提前 15 分"]) await expect(sheet.getByRole("button", { name: on })).toHaveAttribute("aria-pressed", "true");
  });
});

test.describe("capture: moments and notes", () => {
  test("a moment with the same tag twice keeps it once, and the viewer shows it", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url, "记一笔");
    await sheet.getByLabel("正文").fill("  #读书 读完了《长安的荔枝》 #读书，很喜欢  ");
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "记下了")).toBeVisible();
    const recent = page.getByRole("region", { name: "最近" });
    await recent.getByText("瞬间").click();
    const viewer = page.getByRole("dialog");
    await expect(viewer.locator(".viewer-content")).toHaveText("#读书 读完了《长安的荔枝》 #读书，很喜欢");
    await expect(viewer.locator(".viewer-tag")).toHaveText(["#读书"]);
    // A moment can be changed and removed from here.
    await expect(viewer.getByRole("button", { name: "编辑" })).toBeVisible();
    await expect(viewer.getByRole("button", { name: "删除" })).toBeVisible();
  });

  test("saving nothing is refused with a warning", async ({ page, served }) => {
    const sheet = await openCapture(page, served.url, "新笔记");
    await sheet.getByLabel("正文").fill(" \n ");
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "写点什么再保存")).toBeVisible();
    expect(callCore<number>(served.profile, "countEntries")).toBe(0);
  });

  test("a note goes into the notes notebook and its link shows on the linked record", async ({ page, served }) => {
    callCore(served.profile, "createEntry", { kind: "moment", title: "荔枝", content: "买了一箱荔枝" });
    const sheet = await openCapture(page, served.url, "新笔记");
    await sheet.getByLabel("笔记标题").fill("读后感");
    await sheet.getByLabel("正文").fill("说到[[荔枝]]，#读书");
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "笔记已保存")).toBeVisible();
    const books = callCore<{ id: string; kind: string }[]>(served.profile, "listBooks", { kind: "note" });
    const note = callCore<{ id: string; title: string }[]>(served.profile, "listByBook", { bookId: books[0].id });
    expect(note.map((n) => n.title)).toEqual(["读后感"]);

    await page.getByRole("region", { name: "最近" }).getByText("荔枝", { exact: true }).click();
    const viewer = page.getByRole("dialog");
    await expect(viewer.getByText("被 1 条记录引用")).toBeVisible();
    await viewer.getByRole("button", { name: /读后感/ }).click();
    await expect(viewer.locator(".viewer-heading")).toHaveText("读后感");
    await expect(viewer.getByRole("button", { name: "编辑" })).toBeVisible();
  });
});
