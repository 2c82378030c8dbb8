import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, test, type Served, toast } from "./fixtures";
import { core, dayKey } from "./timeline-support";

async function openMe(page: Page, served: Served) {
  await page.goto(served.url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.keyboard.press("4");
  await expect(page.getByRole("heading", { name: "我的" })).toBeVisible();
}

const FLOMO_PAGE = `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><div class="memos">
<div class="memo"><div class="time">2023-05-06 21:15:09</div><div class="content"><p>读完一本书 #读书</p></div><div class="files"></div></div>
<div class="memo"><div class="time">2023-05-07 08:00:00</div><div class="content"><p>早起</p></div><div class="files"></div></div>
</div></body></html>`;

test.describe("other programs' formats", () => {
  test.describe.configure({ timeout: 120_000 });

  test("a flomo page is previewed, imported once and reported; the vault and the calendar download", async ({ page, served }) => {
    const dir = mkdtempSync(join(tmpdir(), "heye-e2e-other-"));
    try {
      const call = core(page.request, served);
      await call("createEntry", { kind: "note", title: "读书", content: "见 [[早起]]" });
      await openMe(page, served);

      const file = join(dir, "我的笔记.html");
      writeFileSync(file, FLOMO_PAGE);
      for (const round of ["first", "again"]) {
        await test.step(round, async () => {
          await page.getByRole("button", { name: /^从其他应用导入/ }).click();
          const sheet = page.getByRole("dialog");
          const chooser = page.waitForEvent("filechooser");
          await sheet.getByRole("button", { name: /^flomo/ }).click();
          await (await chooser).setFiles(file);
          await expect(sheet.getByTestId("other-preview")).toHaveText("里面有 2 条瞬间，2023-05-06 至 2023-05-07。");
          await sheet.getByRole("button", { name: "导入" }).click();
          const expected = round === "first" ? "2 条瞬间，2023-05-06 至 2023-05-07" : "都已导入过，这次没有新增";
          await expect(sheet.getByTestId("other-report")).toHaveText(`导入完成：${expected}。`);
          if (round === "again") await expect(sheet.getByTestId("other-skipped")).toContainText("之前已导入");
          await sheet.getByRole("button", { name: "完成" }).click();
          await expect(sheet).toBeHidden();
        });
      }
      expect(await call<number>("countEntries")).toBe(3);

      const vault = page.waitForEvent("download");
      await page.getByRole("button", { name: /^导出为 Obsidian 库/ }).click();
      const zip = await vault;
      expect(zip.suggestedFilename()).toBe(`heye-vault-${dayKey(new Date())}.zip`);
      await expect(toast(page, /^已导出 3 个文件 \/ 0 张图$/)).toBeVisible();
      await zip.saveAs(join(dir, "vault.zip"));
      expect(readFileSync(join(dir, "vault.zip")).includes(Buffer.from("笔记/读书.md"))).toBe(true);

      const calendar = page.waitForEvent("download");
      await page.getByRole("button", { name: /^导出日程/ }).click();
      const ics = await calendar;
      expect(ics.suggestedFilename()).toBe(`heye-schedules-${dayKey(new Date())}.ics`);
      await ics.saveAs(join(dir, "out.ics"));
      expect(readFileSync(join(dir, "out.ics"), "utf8")).toContain("BEGIN:VCALENDAR");
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a page that is not flomo's is refused with its reason and adds nothing", async ({ page, served }) => {
    const dir = mkdtempSync(join(tmpdir(), "heye-e2e-other-"));
    try {
      await openMe(page, served);
      const file = join(dir, "index.html");
      writeFileSync(file, "<html><body><p>hello</p></body></html>");
      await page.getByRole("button", { name: /^从其他应用导入/ }).click();
      const sheet = page.getByRole("dialog");
      const chooser = page.waitForEvent("filechooser");
      await sheet.getByRole("button", { name: /^flomo/ }).click();
      await (await chooser).setFiles(file);
      await expect(sheet.getByRole("alert")).toHaveText("这不是 flomo 导出的网页：里面没有任何 memo");
      expect(await core(page.request, served)<number>("countEntries")).toBe(0);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
