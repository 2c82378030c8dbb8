import type { Page } from "@playwright/test";
import { callCore } from "./cli";
import { expect, test } from "./fixtures";

interface Row {
  id: string;
  kind: string;
  title: string | null;
  content: string | null;
  occurred_at: number;
}

// The page of `heye --capture`; in the desktop window it closes itself after saving, in a browser tab the
// tab stays, showing what was done.
async function open(page: Page, url: string) {
  const u = new URL(url);
  u.hash = "capture";
  await page.goto(u.toString());
  await expect(page).toHaveTitle("禾页 速记");
  const line = page.getByRole("textbox", { name: "禾页 速记" });
  await expect(line).toBeFocused();
  return line;
}

test.describe("quick capture page", () => {
  test("a line with a time becomes a schedule, any other line a tagged moment", async ({ page, served }) => {
    // Wednesday 6 January 2027, 10:00: 明天下午三点 is Thursday 15:00.
    await page.clock.setFixedTime(new Date(2027, 0, 6, 10, 0));
    let line = await open(page, served.url);
    await line.fill("明天下午三点和张总开会");
    await expect(page.getByText(/回车排成日程：1月7日 周四 15:00/)).toBeVisible();
    await line.press("Enter");
    await expect(page.getByText("已加入日程")).toBeVisible();

    line = await open(page, served.url);
    await line.fill("楼下的桂花开了 #秋天");
    await expect(page.getByText("回车记成瞬间")).toBeVisible();
    await line.press("Enter");
    await expect(page.getByText("记下了")).toBeVisible();

    const rows = callCore<Row[]>(served.profile, "listTimeline", { limit: 10 });
    const schedule = rows.find((r) => r.kind === "schedule")!;
    expect(schedule.title).toBe("和张总开会");
    expect(new Date(schedule.occurred_at).getHours()).toBe(15);
    expect(rows.find((r) => r.kind === "moment")?.content).toBe("楼下的桂花开了 #秋天");
    const tags = callCore<{ name: string }[]>(served.profile, "listEntryTags", { entryId: rows.find((r) => r.kind === "moment")!.id });
    expect(tags.map((t) => t.name)).toEqual(["秋天"]);
  });

  test("an empty line is refused in Chinese and nothing is saved", async ({ page, served }) => {
    const line = await open(page, served.url);
    await line.fill("   ");
    await line.press("Enter");
    await expect(page.getByRole("alert")).toHaveText("写点什么再回车");
    expect(callCore<Row[]>(served.profile, "listTimeline", { limit: 10 })).toEqual([]);
  });
});
