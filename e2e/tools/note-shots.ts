import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import type { Page } from "@playwright/test";
import { startServe, test } from "../tests/fixtures";
import { core } from "../tests/timeline-support";

const out = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");
const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

/** A 480×270 PNG with a soft two-colour gradient, so a picture in a note looks like one. */
function gradientPng(): Buffer {
  const w = 480;
  const h = 270;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const t = (x + y) / (w + h);
      const o = y * (w * 3 + 1) + 1 + x * 3;
      raw[o] = Math.round(150 + 60 * t);
      raw[o + 1] = Math.round(180 - 30 * t);
      raw[o + 2] = Math.round(200 - 80 * t);
    }
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Buffer) => {
    let c = 0xffffffff;
    for (const v of b) c = crcTable[(c ^ v) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const t = (text: string, marks?: string[]) => ({ type: "text", text, ...(marks ? { marks: marks.map((m) => ({ type: m })) } : {}) });
const p = (...content: object[]) => ({ type: "paragraph", content });
const li = (text: string, ...more: object[]) => ({ type: "listItem", content: [p(t(text)), ...more] });
const task = (checked: boolean, text: string) => ({ type: "taskItem", attrs: { checked }, content: [p(t(text))] });

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(out, `note-${name}.png`) });
}

test("note editor screenshots", async ({ page, request }) => {
  mkdirSync(out, { recursive: true });
  let url = process.env.HEYE_E2E_URL;
  let stop = async () => {};
  const profile = mkdtempSync(join(tmpdir(), "heye-shots-"));
  const started = url ? null : await startServe(profile);
  if (started) {
    url = started.served.url;
    stop = started.stop;
  }
  const served = started?.served ?? { url: url!, origin: new URL(url!).origin, profile };
  const call = core(request, served);
  const books = await call<{ note: { id: string } }>("ensureDefaultBooks");
  const book_id = books.note.id;
  await call("createEntry", { kind: "note", title: "禾页计划", content: "目标" });
  await call("createEntry", { kind: "diary", title: "禾苗发芽的那天", content: "院子里" });
  const made = await call<{ entry: { id: string } }>("saveNote", { title: "周会记录", doc: { type: "doc", content: [p(t("草稿"))] }, book_id });
  const id = made.entry.id;
  const att = await call<{ id: string }>("addImage", { entryId: id, fileName: "白板.png", base64: gradientPng().toString("base64") });
  const doc = {
    type: "doc",
    content: [
      { type: "heading", attrs: { level: 2 }, content: [t("本周重点")] },
      p(t("新版编辑器"), t("周五上线", ["bold"]), t("，先在内部试用一周。参见 [[禾页计划]] #工作")),
      { type: "bulletList", content: [li("导出 Markdown", { type: "bulletList", content: [li("图片走附件路径")] }), li("双链补全")] },
      { type: "taskList", content: [task(true, "写周报"), task(false, "约设计评审")] },
      { type: "blockquote", content: [p(t("慢一点，写清楚。"))] },
      { type: "codeBlock", content: [t("heye-cli call docToMarkdown '{\"doc\": …}'")] },
      p(t("设计稿在 "), t("这里", ["italic"]), t("；规范见 "), { type: "text", text: "官网", marks: [{ type: "link", attrs: { href: "https://heye.app" } }] }, t("。")),
      { type: "image", attrs: { src: "", alt: "白板.png", title: null, attId: att.id } },
    ],
  };
  await call("saveNote", { id, title: "周会记录", doc, book_id });
  await call("saveNote", { title: "月度复盘", doc: { type: "doc", content: [p(t("回看 [[周会记录]]"))] }, book_id });

  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"] as const) {
      await page.goto(url!);
      await page.locator("main.main").waitFor();
      const isDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
      if (isDark !== (theme === "dark")) {
        await page.keyboard.press("4");
        await page.getByRole("button", { name: /切换到/ }).click();
      }
      const tag = `${size.name}-${theme}`;
      await page.keyboard.press("2");
      await page.getByRole("tab", { name: "笔记本" }).click();
      await page.locator(".tl-chip", { hasText: "随手笔记" }).click();
      await page.locator(".tl-note-title").getByText("周会记录", { exact: true }).click();
      const editor = page.locator('[data-layer="note-editor"]');
      await editor.locator(".note-doc img").waitFor();
      await shoot(page, `${tag}-top`);
      await editor.locator(".layer-body").evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await shoot(page, `${tag}-bottom`);
      await editor.locator(".note-doc p", { hasText: "设计稿在" }).click();
      await page.keyboard.press("End");
      await page.keyboard.type(" [[禾");
      await page.getByTestId("link-picker").getByRole("option").first().waitFor();
      await shoot(page, `${tag}-picker`);
      await page.keyboard.press("Escape");
      for (let i = 0; i < 4; i++) await page.keyboard.press("Backspace");
      await editor.getByRole("button", { name: "完成" }).click();
      await editor.waitFor({ state: "hidden" });
      await page.getByRole("button", { name: "＋ 新笔记" }).click();
      await editor.locator(".note-doc").waitFor();
      await shoot(page, `${tag}-new`);
      await editor.getByRole("button", { name: "完成" }).click();
      await editor.waitFor({ state: "hidden" });
    }
  }
  await stop();
});
