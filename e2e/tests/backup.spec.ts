import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32 } from "node:zlib";
import type { Page } from "@playwright/test";
import { expect, startServe, test, type Served, toast } from "./fixtures";
import { core, dayKey, PNG_1PX } from "./timeline-support";

async function openMe(page: Page, served: Served) {
  await page.goto(served.url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.keyboard.press("4");
  await expect(page.getByRole("heading", { name: "我的" })).toBeVisible();
}

/** A zip of stored members, as another program would write it. */
function storedZip(members: Record<string, string>): Buffer {
  const locals: Buffer[] = [];
  const centrals: Buffer[] = [];
  let offset = 0;
  for (const [name, text] of Object.entries(members)) {
    const data = Buffer.from(text);
    const nameBytes = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(members).length, 8);
  end.writeUInt16LE(Object.keys(members).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

/** Chooses `file` through the import row's file chooser and waits for the import sheet. */
async function chooseArchive(page: Page, file: string) {
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: /^导入数据/ }).click();
  await (await chooser).setFiles(file);
  await expect(page.getByRole("dialog").getByText("即将导入")).toBeVisible();
}

test.describe("export and import", () => {
  test.describe.configure({ timeout: 120_000 });

  test("an export downloaded from the Me page restores every record and photo in a fresh profile", async ({ page, served }) => {
    const dir = mkdtempSync(join(tmpdir(), "heye-e2e-zip-"));
    const fresh = await startServe(mkdtempSync(join(tmpdir(), "heye-e2e-")));
    try {
      const call = core(page.request, served);
      const diary = await call<{ id: string }>("saveDiary", { dayKey: dayKey(new Date()), patch: { content: "去了海边", mood: 4 } });
      const photo = await call<{ id: string }>("addImage", { entryId: diary.id, fileName: "sea.png", base64: PNG_1PX.toString("base64") });
      await call("createEntry", { kind: "moment", content: "私密的一句", is_private: 1 });
      await call("createEntry", { kind: "note", title: "读书", content: "[[去了海边]]" });

      await openMe(page, served);
      const download = page.waitForEvent("download");
      await page.getByRole("button", { name: /^导出全部数据/ }).click();
      const archive = await download;
      expect(archive.suggestedFilename()).toBe(`heye-life-${dayKey(new Date())}.zip`);
      await expect(toast(page, "已导出 3 条记录 / 1 张图")).toBeVisible();
      await expect(page.getByRole("button", { name: /^导出全部数据/ })).toBeVisible();
      const file = join(dir, archive.suggestedFilename());
      await archive.saveAs(file);
      const bytes = readFileSync(file);
      expect(bytes.subarray(0, 2).toString()).toBe("PK");
      expect(bytes.includes(Buffer.from(`attachments/${photo.id}.jpg`))).toBe(true);

      // The fresh profile has a record of its own, which the import replaces.
      const other = core(page.request, fresh.served);
      await other("createEntry", { kind: "moment", content: "换机前的一条" });
      await openMe(page, fresh.served);
      await expect(page.locator(".totals-num").first()).toHaveText("1");
      await chooseArchive(page, file);
      const sheet = page.getByRole("dialog");
      await expect(sheet).toContainText(`即将导入 ${archive.suggestedFilename()}（${Math.max(1, Math.round(statSync(file).size / 1024))} KB）。`);
      await expect(sheet).toContainText("当前 1 条记录");
      await expect(sheet.getByTestId("import-check")).toHaveText(/^里面有 3 条记录、1 张图，.* 导出，整库还原。$/);

      const backup = page.waitForEvent("download");
      await sheet.getByRole("button", { name: "确认导入" }).click();
      expect((await backup).suggestedFilename()).toBe(`heye-life-${dayKey(new Date())}-导入前备份.zip`);
      await expect(toast(page, "导入完成（整库还原）：3 条 / 1 张图")).toBeVisible();
      await expect(sheet).toBeHidden();
      await expect(page.locator(".totals-num").first()).toHaveText("3");

      const restored = await other<{ content: string }[]>("listTimeline", { limit: 40 });
      expect(restored.map((e) => e.content).sort()).toEqual(["[[去了海边]]", "去了海边", "私密的一句"]);
      const token = new URL(fresh.served.url).searchParams.get("token")!;
      const [before, after] = await Promise.all(
        [served, fresh.served].map(async (s) => {
          const t = s === served ? new URL(served.url).searchParams.get("token")! : token;
          const res = await page.request.get(`${s.origin}/media/${photo.id}`, { headers: { "X-Heye-Token": t } });
          expect(res.status()).toBe(200);
          return res.body();
        }),
      );
      expect(after.equals(before)).toBe(true);
    } finally {
      await fresh.stop();
      rmSync(fresh.served.profile, { recursive: true, force: true });
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a damaged or foreign archive is refused with its reason before any backup is made, and nothing changes", async ({ page, served }) => {
    const dir = mkdtempSync(join(tmpdir(), "heye-e2e-zip-"));
    try {
      const call = core(page.request, served);
      await call("createEntry", { kind: "moment", content: "留着" });
      await openMe(page, served);

      const exported = page.waitForEvent("download");
      await page.getByRole("button", { name: /^导出全部数据/ }).click();
      const good = join(dir, "good.zip");
      await (await exported).saveAs(good);
      await expect(toast(page, "已导出")).toBeVisible();
      const whole = readFileSync(good);

      const cases: { label: string; name: string; bytes: Buffer; reason: RegExp }[] = [
        { label: "a cut-off archive", name: "cut.zip", bytes: whole.subarray(0, Math.floor(whole.length / 2)), reason: /无法读取这个 zip/ },
        { label: "a text file named .zip", name: "notes.zip", bytes: Buffer.from("这不是 zip"), reason: /无法读取这个 zip/ },
        { label: "a zip of another program", name: "other.zip", bytes: storedZip({ "readme.txt": "hello" }), reason: /既没有 db\.sqlite 也没有 data\.json/ },
        { label: "data.json that is not JSON", name: "json.zip", bytes: storedZip({ "data.json": "{not json" }), reason: /data\.json 不是有效的 JSON/ },
        { label: "another program's data.json", name: "foreign.zip", bytes: storedZip({ "data.json": '{"app":"other","entries":[]}' }), reason: /不是禾页导出的备份/ },
      ];
      let downloads = 0;
      page.on("download", () => downloads++);
      for (const c of cases) {
        await test.step(c.label, async () => {
          // The last case's toast has gone, so the one awaited below is this case's.
          await expect(page.getByRole("status")).toHaveCount(0);
          const file = join(dir, c.name);
          writeFileSync(file, c.bytes);
          await chooseArchive(page, file);
          const sheet = page.getByRole("dialog");
          await expect(toast(page, c.reason)).toBeVisible();
          await expect(sheet.getByRole("alert")).toHaveText(c.reason);
          // The reason is known before confirming: no pre-import backup is made for an archive that fails.
          await expect(sheet.getByRole("button", { name: "确认导入" })).toBeDisabled();
          expect(downloads).toBe(0);
          await expect(sheet).toContainText(c.name);
          const rows = await call<{ content: string }[]>("listTimeline", { limit: 40 });
          expect(rows.map((e) => e.content)).toEqual(["留着"]);
          await sheet.getByRole("button", { name: "关闭" }).click();
          await expect(sheet).toBeHidden();
        });
      }
      // The chooser was reset: the same file again opens the sheet again.
      await chooseArchive(page, join(dir, "notes.zip"));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
