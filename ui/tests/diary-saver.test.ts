import { describe, expect, it, vi } from "vitest";
import type { DiaryPatch, Entry } from "../src/api";
import { DiarySaver, EMPTY_FIELDS, type DiaryFields } from "../src/records/diary/session";

vi.mock("../src/app/toast", () => ({ toast: vi.fn() }));
import { toast } from "../src/app/toast";

/** A diary store that, like the core, refuses a second diary for a day. */
function fakeCore() {
  const rows = new Map<string, Entry>();
  const calls: DiaryPatch[] = [];
  let failNext = false;
  const save = async (day: string, patch: DiaryPatch): Promise<Entry> => {
    calls.push(patch);
    const had = rows.has(day);
    await new Promise((r) => setTimeout(r, 5));
    if (failNext) {
      failNext = false;
      throw new Error("disk full");
    }
    if (!had && rows.has(day)) throw new Error("UNIQUE constraint failed");
    const row = { id: "d1", day_key: day, updated_at: calls.length, ...patch } as unknown as Entry;
    rows.set(day, row);
    return row;
  };
  return { rows, calls, save, failOnce: () => (failNext = true) };
}

function editor(core: ReturnType<typeof fakeCore>) {
  let fields: DiaryFields = { ...EMPTY_FIELDS };
  const states: Record<string, unknown>[] = [];
  const saver = new DiarySaver("2026-03-05", () => fields, (s) => states.push(s), core.save, async () => {});
  const type = (patch: Partial<DiaryFields>) => {
    fields = { ...fields, ...patch };
    saver.touch();
  };
  return { saver, type, states };
}

describe("diary saving", () => {
  it("links the diary to the #tags of its title and text on every save, and a failed tagging keeps the save", async () => {
    const core = fakeCore();
    let fields: DiaryFields = { ...EMPTY_FIELDS, title: "周末 #散步", content: "读完了 #读书\n下午 #读书" };
    const tagged: [string, string][] = [];
    let failTags = false;
    const saver = new DiarySaver("2026-03-05", () => fields, () => {}, core.save, async (id, text) => {
      if (failTags) throw new Error("tags down");
      tagged.push([id, text]);
    });
    saver.touch();
    expect(await saver.run()).toBe("saved");
    expect(tagged).toEqual([["d1", "周末 #散步\n读完了 #读书\n下午 #读书"]]);
    fields = { ...fields, title: "", content: "没有标签了" };
    saver.touch();
    failTags = true;
    expect(await saver.run()).toBe("saved");
    expect(saver.dirty).toBe(false);
    failTags = false;
    fields = { ...fields, content: "还是没有" };
    saver.touch();
    await saver.run();
    expect(tagged[1]).toEqual(["d1", "\n还是没有"]);
  });

  it("runs two quick saves of an empty day one after the other: one diary, no failure", async () => {
    const core = fakeCore();
    const { saver, type } = editor(core);
    type({ content: "晴" });
    const first = saver.run();
    await new Promise((r) => setTimeout(r, 1));
    type({ content: "晴，风大" });
    const second = saver.run();
    expect(await Promise.all([first, second])).toEqual(["saved", "saved"]);
    expect(core.rows.get("2026-03-05")?.content).toBe("晴，风大");
    expect(saver.dirty).toBe(false);
  });

  it("keeps the dirty mark for a change that arrives while a save runs", async () => {
    const core = fakeCore();
    const { saver, type } = editor(core);
    type({ content: "a" });
    const running = saver.run();
    await new Promise((r) => setTimeout(r, 1)); // the save is under way
    type({ content: "ab" });
    await running;
    expect(saver.dirty).toBe(true);
  });

  it.each([
    ["blank title and text", { title: "  ", content: " \n " }],
    ["nothing changed", null],
  ])("writes nothing for %s", async (_name, patch) => {
    const core = fakeCore();
    const { saver, type } = editor(core);
    if (patch) type(patch);
    expect(await saver.run()).toBe("skipped");
    expect(core.calls).toHaveLength(0);
    expect(saver.dirty).toBe(patch != null);
  });

  it("sends an empty title as null and the text exactly as typed", async () => {
    const core = fakeCore();
    const { saver, type } = editor(core);
    type({ content: "  两个空格开头\n", mood: 3, private: true });
    await saver.run();
    expect(core.calls[0]).toEqual({ title: null, content: "  两个空格开头\n", mood: 3, energy: null, is_private: 1 });
  });

  it("a failed save warns, keeps dirty, and the next save writes the same fields", async () => {
    const core = fakeCore();
    const { saver, type, states } = editor(core);
    type({ title: "标题", content: "正文", energy: 2 });
    core.failOnce();
    expect(await saver.run()).toBe("failed");
    expect(toast).toHaveBeenCalledWith("保存失败", "warn");
    expect(saver.dirty).toBe(true);
    expect(states.at(-1)).toEqual({ saving: false, dirty: true });
    expect(await saver.run()).toBe("saved");
    expect(core.rows.get("2026-03-05")).toMatchObject({ title: "标题", content: "正文", energy: 2 });
  });
});

describe("leaving the page", () => {
  it("sends the latest fields at once on a keep-alive request, without waiting for a save in flight", async () => {
    const core = fakeCore();
    const sent: unknown[] = [];
    let fields: DiaryFields = { ...EMPTY_FIELDS, content: "早" };
    const saver = new DiarySaver("2026-03-05", () => fields, () => {}, (day, patch, options) => {
      sent.push([patch.content, options?.keepalive ?? false]);
      return core.save(day, patch);
    });
    saver.touch();
    const running = saver.run();
    await new Promise((r) => setTimeout(r, 1)); // the first save is under way
    fields = { ...fields, content: "早起跑步" };
    saver.touch();
    saver.flush(true);
    expect(sent).toEqual([
      ["早", false],
      ["早起跑步", true],
    ]);
    await running;
    // Nothing confirmed the last change to this page, so an ordinary save still follows if it stays.
    expect(saver.dirty).toBe(true);
  });

  it("sends nothing when nothing changed or the text is blank", () => {
    const save = vi.fn();
    let fields: DiaryFields = { ...EMPTY_FIELDS };
    const saver = new DiarySaver("2026-03-05", () => fields, () => {}, save);
    saver.flush(true);
    fields = { ...fields, content: "  " };
    saver.touch();
    saver.flush(true);
    expect(save).not.toHaveBeenCalled();
  });
});
