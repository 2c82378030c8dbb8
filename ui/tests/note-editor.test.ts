import { describe, expect, it, vi } from "vitest";
import type { DocNode, NoteInput } from "../src/api";
import { restoreImageSources, withTyped } from "../src/records/note/document";
import { linkText, openLinkQuery } from "../src/records/note/picker";
import { newNoteId, NoteSaver, type NoteFields } from "../src/records/note/saver";

vi.mock("../src/app/toast", () => ({ toast: vi.fn() }));
import { toast } from "../src/app/toast";

describe("the [[ picker reads the text before the cursor", () => {
  it.each([
    { before: "见 [[", want: { query: "", back: 2 } },
    { before: "见 [[周", want: { query: "周", back: 3 } },
    { before: "[[a [[周报", want: { query: "周报", back: 4 } },
    { before: "[[[周", want: { query: "周", back: 3 } },
    // Positions count UTF-16 units, as the editor's do: the emoji is two.
    { before: "[[ 带空格 %_'\"😀", want: { query: " 带空格 %_'\"😀", back: 13 } },
    { before: "[[周报]]", want: null },
    { before: "[[周报]", want: null },
    { before: "[[周\n报", want: null },
    { before: "[周", want: null },
    { before: "", want: null },
  ])("$before", ({ before, want }) => {
    expect(openLinkQuery(before)).toEqual(want);
  });

  it.each([
    ["周报", "[[周报]] "],
    ["  周报 ", "[[周报]] "],
    ["", "[[未命名]] "],
    [null, "[[未命名]] "],
  ])("choosing %j leaves %j", (title, text) => {
    expect(linkText(title)).toBe(text);
  });
});

const para = (text: string): DocNode => ({ type: "paragraph", content: [{ type: "text", text }] });
const doc = (...content: DocNode[]): DocNode => ({ type: "doc", content });

describe("loading a document", () => {
  it("gives stored pictures their display address; missing bytes or a failed lookup leave src empty", async () => {
    const stored = doc(
      { type: "image", attrs: { src: "", alt: "猫", attId: "a1" } },
      { type: "blockquote", content: [{ type: "image", attrs: { src: "", attId: "gone" } }] },
      { type: "image", attrs: { src: "", attId: "broken" } },
      { type: "image", attrs: { src: "https://x.org/p.png", attId: null } },
    );
    const urlOf = vi.fn(async (id: string) => {
      if (id === "broken") throw new Error("bridge down");
      return id === "a1" ? "/media/a1" : null;
    });
    const out = await restoreImageSources(stored, urlOf);
    expect(out.content![0].attrs).toEqual({ src: "/media/a1", alt: "猫", attId: "a1" });
    expect(out.content![1].content![0].attrs!.src).toBe("");
    expect(out.content![2].attrs!.src).toBe("");
    expect(out.content![3].attrs!.src).toBe("https://x.org/p.png");
    expect(urlOf).toHaveBeenCalledTimes(3);
    expect(stored.content![0].attrs!.src).toBe("");
  });

  it("keeps what was typed before the note arrived after the stored text", () => {
    expect(withTyped(doc(para("存")), null)).toEqual(doc(para("存")));
    expect(withTyped(doc(para("存")), doc(para("打")))).toEqual(doc(para("存"), para("打")));
    expect(withTyped({ type: "doc" }, doc(para("打")))).toEqual(doc(para("打")));
  });
});

/** A note store like the core's: null for a blank note; a row made under the note's id on its first save. */
function fakeCore() {
  const calls: NoteInput[] = [];
  const rows = new Set<string>();
  let failNext = false;
  const save = vi.fn(async (input: NoteInput) => {
    calls.push(structuredClone(input));
    await new Promise((r) => setTimeout(r, 5));
    if (failNext) {
      failNext = false;
      throw new Error("disk full");
    }
    const text = JSON.stringify(input.doc).includes('"text"');
    if (!text && !input.title.trim()) return null;
    rows.add(input.id!);
    return { entry: { id: input.id, updated_at: calls.length } as never, backlinks: [] };
  });
  return { calls, save, failOnce: () => (failNext = true), rows };
}

function page(core: ReturnType<typeof fakeCore>, id: string | null, ready: Promise<boolean> = Promise.resolve(true)) {
  let fields: NoteFields = { title: "", private: false, bookId: "b1" };
  let body: DocNode = doc({ type: "paragraph" });
  const saver = new NoteSaver(id ?? "new-1", id != null, ready, () => ({ fields, doc: body }), () => {}, core.save);
  const type = (patch: Partial<NoteFields>, next?: DocNode) => {
    fields = { ...fields, ...patch };
    if (next) body = next;
    saver.touch();
  };
  return { saver, type };
}

describe("note saving", () => {
  it("saves of a new note run in order under the note's own id", async () => {
    const core = fakeCore();
    const { saver, type } = page(core, null);
    type({}, doc(para("第一句")));
    const first = saver.run();
    await new Promise((r) => setTimeout(r, 1)); // the first save is under way
    type({}, doc(para("第一句，第二句")));
    expect(saver.stored).toBe(false);
    expect(await Promise.all([first, saver.run()])).toEqual(["saved", "saved"]);
    expect(core.calls.map((c) => c.id)).toEqual(["new-1", "new-1"]);
    expect(saver.stored).toBe(true);
    expect(saver.dirty).toBe(false);
  });

  it("makes well-formed version-4 ids", () => {
    const ids = new Set(Array.from({ length: 50 }, () => newNoteId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("saves nothing before the stored note has arrived, then the latest state", async () => {
    const core = fakeCore();
    let arrive: (ok: boolean) => void = () => {};
    const { saver, type } = page(core, "n9", new Promise((r) => (arrive = r)));
    type({ title: "早到的字" });
    const pending = saver.run();
    await new Promise((r) => setTimeout(r, 10));
    expect(core.calls).toHaveLength(0);
    type({ private: true });
    arrive(true);
    expect(await pending).toBe("saved");
    expect(core.calls).toEqual([{ id: "n9", title: "早到的字", doc: doc({ type: "paragraph" }), is_private: true, book_id: "b1" }]);
  });

  it("never saves over a note that could not be read", async () => {
    const core = fakeCore();
    const { saver, type } = page(core, "n9", Promise.resolve(false));
    type({ title: "会覆盖" });
    expect(await saver.run()).toBe("skipped");
    expect(core.calls).toHaveLength(0);
    expect(saver.dirty).toBe(true);
  });

  it("a blank note is not stored and stays marked", async () => {
    const core = fakeCore();
    const { saver, type } = page(core, null);
    type({ title: "  " });
    expect(await saver.run()).toBe("skipped");
    expect(saver.dirty).toBe(true);
    expect(saver.stored).toBe(false);
  });

  it("a failed save warns, keeps the change, and the next save sends it again", async () => {
    const core = fakeCore();
    const { saver, type } = page(core, "n1");
    type({ title: "标题" }, doc(para("正文")));
    core.failOnce();
    expect(await saver.run()).toBe("failed");
    expect(toast).toHaveBeenCalledWith("笔记保存失败", "warn");
    expect(saver.dirty).toBe(true);
    expect(await saver.run()).toBe("saved");
    expect(core.calls[1]).toEqual(core.calls[0]);
    expect(saver.dirty).toBe(false);
  });

  it("a change during a save keeps the mark for the next one", async () => {
    const core = fakeCore();
    const { saver, type } = page(core, "n1");
    type({}, doc(para("a")));
    const running = saver.run();
    await new Promise((r) => setTimeout(r, 1));
    type({}, doc(para("ab")));
    await running;
    expect(saver.dirty).toBe(true);
  });
});

describe("leaving the page", () => {
  it("sends the latest note at once on a keep-alive request, under the note's id", async () => {
    const core = fakeCore();
    const sent: unknown[] = [];
    const save = vi.fn((input: NoteInput, options?: { keepalive?: boolean }) => {
      sent.push([input.id, JSON.stringify(input.doc), options?.keepalive ?? false]);
      return core.save(input);
    });
    let body = doc(para("草"));
    const saver = new NoteSaver("new-1", false, Promise.resolve(true), () => ({ fields: { title: "", private: false, bookId: null }, doc: body }), () => {}, save);
    saver.touch();
    const running = saver.run();
    await new Promise((r) => setTimeout(r, 1)); // the first save is under way
    body = doc(para("草稿"));
    saver.touch();
    saver.flush(true);
    expect(sent).toEqual([
      ["new-1", JSON.stringify(doc(para("草"))), false],
      ["new-1", JSON.stringify(doc(para("草稿"))), true],
    ]);
    await running;
    expect(saver.dirty).toBe(true);
  });

  it("sends nothing for an unchanged note or one that could not be read", async () => {
    const save = vi.fn();
    const unchanged = new NoteSaver("n1", true, Promise.resolve(true), () => ({ fields: { title: "t", private: false, bookId: null }, doc: doc() }), () => {}, save);
    await Promise.resolve();
    unchanged.flush(true);
    const unread = new NoteSaver("n1", true, Promise.resolve(false), () => ({ fields: { title: "t", private: false, bookId: null }, doc: doc() }), () => {}, save);
    await Promise.resolve();
    unread.touch();
    unread.flush(true);
    expect(save).not.toHaveBeenCalled();
  });
});
