import { expect, test } from "./fixtures";

async function bridge(origin: string, url: string, name: string, args: Record<string, unknown>) {
  const token = new URL(url).searchParams.get("token")!;
  const res = await fetch(`${origin}/bridge/${name}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Heye-Token": token },
    body: JSON.stringify(args),
  });
  const answer = (await res.json()) as { ok: boolean; result?: unknown; error?: unknown };
  if (!answer.ok) throw new Error(`${name}: ${JSON.stringify(answer.error)}`);
  return answer.result;
}

test.describe("reminders", () => {
  test("a reminder due at start shows as an info toast, once", async ({ page, served }) => {
    await bridge(served.origin, served.url, "plugin:sql|load", { db: "sqlite:life.db" });
    const entry = (await bridge(served.origin, served.url, "createEntry", {
      kind: "schedule",
      title: "和张总开会",
      content: "带上合同",
      occurred_at: Date.now() + 10 * 60_000,
    })) as { id: string };
    await bridge(served.origin, served.url, "createReminder", { entryId: entry.id, remindAt: Date.now() - 1000 });

    await page.goto(served.url);
    // serve has no system notifications, so the toast says the reminder stayed in the page.
    await expect(page.locator(".toast-info")).toHaveText("和张总开会 · 带上合同（仅应用内提示）");

    const due = (await bridge(served.origin, served.url, "listDueReminders", {})) as unknown[];
    expect(due).toHaveLength(0);
    await page.reload();
    await expect(page.locator("main.main")).toBeVisible();
    await expect(page.locator(".toast-info")).toHaveCount(0);
  });
});
