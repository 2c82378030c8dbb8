import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BridgeError, useTransport, type Entry, type Transport } from "../src/api";
import { entrySelection, selectionStore } from "../src/app/selection";
import { EntryRow } from "../src/records/EntryRow";
import { RecordViewer } from "../src/records/RecordViewer";
import { ConflictList } from "../src/sync/ConflictList";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const OWN = "aaaa1111-0000-4000-8000-000000000000";
const OTHER = "3f9a2222-0000-4000-8000-000000000000";
const at = new Date(2027, 2, 5, 9, 0).getTime();

function entry(patch: Partial<Entry>): Entry {
  return {
    id: "e1", kind: "note", title: null, content: null, day_key: "2027-03-05", occurred_at: at, end_at: null, all_day: 0,
    status: "none", mood: null, energy: null, is_private: 0, series_id: null, rrule: null, created_at: at, updated_at: at,
    deleted_at: null, conflictOf: null, ...patch,
  };
}

const records: Record<string, Entry> = {
  orig: entry({ id: "orig", title: "周末计划", content: "去爬山" }),
  copy: entry({ id: "copy", title: "周末计划", content: "去看展", conflictOf: "orig", device_id: OTHER }),
  gone: entry({ id: "gone", kind: "moment", content: "早就删了", deleted_at: at }),
  c2: entry({ id: "c2", kind: "moment", content: "  周末去看展，\n约了小林  ", conflictOf: "orig" }),
  c3: entry({ id: "c3", kind: "diary", content: "", conflictOf: "orig" }),
};
let conflicts: { id: string; kind: string; title: string | null; conflictOf: string; createdAt: number; device: string }[] = [];
const calls: string[] = [];

function core(): Transport {
  return {
    name: "serve",
    async invoke(command, args) {
      calls.push(`${command}:${String(args.id ?? "")}`);
      switch (command) {
        case "getEntry":
          return records[args.id as string] ?? null;
        case "getDeviceId":
          return OWN;
        case "listConflicts":
          return { items: conflicts };
        case "dismissConflict":
          conflicts = conflicts.filter((c) => c.id !== args.id);
          records[args.id as string] = { ...records[args.id as string], conflictOf: null };
          return { ok: true };
        case "deleteEntry":
          conflicts = conflicts.filter((c) => c.id !== args.id);
          return { id: args.id, deleted: 1 };
        case "todayFigures":
          return null;
        case "listAttachments":
        case "listEntryTags":
        case "listBacklinks":
          return [];
      }
      throw new BridgeError(command, { message: `unknown command: ${command}`, kind: "unknown-command" });
    },
    on: () => () => {},
  };
}

let host: HTMLElement;
let root: ReturnType<typeof createRoot>;
beforeEach(() => {
  useTransport(core());
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => entrySelection.close());
  act(() => root.unmount());
  document.body.innerHTML = "";
  calls.length = 0;
  useTransport(null);
});

const settle = async () => {
  for (let i = 0; i < 3; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
const button = (name: string, within: ParentNode = document) =>
  [...within.querySelectorAll("button")].find((b) => b.textContent === name)!;

describe("conflict copies", () => {
  it("a row carries the mark with the record it copies; an ordinary row carries none", async () => {
    act(() =>
      root.render(
        <>
          <EntryRow entry={records.copy} />
          <EntryRow entry={entry({ id: "plain", content: "平常的一条", conflict_of: "gone" } as Partial<Entry>)} />
          <EntryRow entry={records.orig} />
        </>,
      ),
    );
    await settle();
    const [copy, fromColumn, plain] = [...host.querySelectorAll(".entry-row")];
    const mark = (row: Element) => [".conflict-badge", ".conflict-of"].map((c) => row.querySelector(c)?.textContent);
    expect(mark(copy)).toEqual(["冲突副本", "「周末计划」的副本"]);
    // The column's own name is read as well; an original that is gone is said to be.
    expect(mark(fromColumn)).toEqual(["冲突副本", "「已删除的记录」的副本"]);
    expect(mark(plain)).toEqual([undefined, undefined]);
  });

  it("the list names each copy, its kind, device and original; 保留两份 and 删除副本 settle one each", async () => {
    conflicts = [
      { id: "copy", kind: "note", title: "周末计划", conflictOf: "orig", createdAt: at, device: OTHER },
      { id: "c2", kind: "moment", title: null, conflictOf: "orig", createdAt: at, device: OWN },
      { id: "c3", kind: "diary", title: null, conflictOf: "orig", createdAt: at, device: OTHER },
    ];
    act(() => root.render(<ConflictList />));
    await settle();
    const items = [...host.querySelectorAll(".conflict-item")];
    // Untitled copies are named by their own text, else by their kind.
    expect(items.map((i) => i.querySelector(".conflict-title")!.textContent)).toEqual(["周末计划", "周末去看展， 约了小林", "日记"]);
    expect(items[0].querySelector(".conflict-meta")!.textContent).toMatch(/^笔记 · .+ · 另一台设备 3F9A · 「周末计划」的副本$/);
    expect(items[1].querySelector(".conflict-meta")!.textContent).toMatch(/^瞬间 · .+ · 本机 · /);
    expect(host.querySelector(".conflicts-count")!.textContent).toBe("3 份待处理");

    act(() => button("打开", items[0]).click());
    expect(selectionStore.get().id).toBe("copy");
    act(() => button("保留两份", items[1]).click());
    await settle();
    act(() => button("删除副本", host.querySelectorAll(".conflict-item")[1]).click());
    await settle();
    expect(calls.filter((c) => /^(dismissConflict|deleteEntry)/.test(c))).toEqual(["dismissConflict:c2", "deleteEntry:c3"]);
    expect([...host.querySelectorAll(".conflict-item")].map((i) => i.getAttribute("data-entry-id"))).toEqual(["copy"]);
  });

  it("the viewer says what a copy copies, opens the original, and 保留两份 takes the mark away", async () => {
    act(() => root.render(<RecordViewer />));
    act(() => entrySelection.open("copy"));
    await settle();
    const note = document.querySelector('[role="note"]')!;
    expect(note.querySelector(".conflict-title")!.textContent).toBe("这是「周末计划」的冲突副本");
    expect(note.querySelector(".conflict-meta")!.textContent).toContain("这份是另一台设备 3F9A 的改动");
    act(() => button("保留两份", note).click());
    await settle();
    expect(document.querySelector('[role="note"]')).toBeNull();
    expect(document.querySelector(".viewer-heading")!.textContent).toBe("周末计划");

    records.copy = { ...records.copy, conflictOf: "orig" };
    act(() => entrySelection.close());
    act(() => entrySelection.open("copy"));
    await settle();
    act(() => button("打开原记录").click());
    await settle();
    expect(selectionStore.get().id).toBe("orig");
    expect(document.querySelector('[role="note"]')).toBeNull();
  });
});
