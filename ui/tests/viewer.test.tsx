import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useTransport, type Transport } from "../src/api";
import { entrySelection } from "../src/app/selection";
import { RecordViewer } from "../src/records/RecordViewer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Thumbnails scroll into view only when the test says so.
const observers: { cb: IntersectionObserverCallback; el: Element | null }[] = [];
class FakeObserver {
  constructor(private cb: IntersectionObserverCallback) {}
  observe(el: Element) {
    observers.push({ cb: this.cb, el });
  }
  disconnect() {}
}

const calls: string[] = [];
const records: Record<string, unknown> = {
  d1: { id: "d1", kind: "diary", title: null, content: "雨", day_key: "2024-03-05", occurred_at: 0, end_at: null, all_day: 0, status: "none", is_private: 0 },
};

function core(): Transport {
  return {
    name: "serve",
    async invoke(command, args) {
      calls.push(`${command}:${String(args.id ?? args.entryId)}`);
      switch (command) {
        case "getEntry":
          return records[args.id as string] ?? null;
        case "listAttachments":
          return [{ id: "a1", entry_id: "d1" }, { id: "a2", entry_id: "d1" }];
        case "listEntryTags":
          throw new Error("标签表坏了");
        case "listBacklinks":
          return [];
        case "attachmentUrl":
          return `/attachments/${args.id as string}`;
      }
      throw new Error(command);
    },
    on: () => () => {},
  };
}

let host: HTMLElement;
let root: ReturnType<typeof createRoot>;
beforeEach(() => {
  (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = FakeObserver;
  useTransport(core());
  host = document.createElement("div");
  host.id = "root";
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(<RecordViewer />));
});
afterEach(() => {
  act(() => entrySelection.close());
  act(() => root.unmount());
  document.body.innerHTML = "";
  observers.length = 0;
  calls.length = 0;
  useTransport(null);
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe("record viewer", () => {
  it("a missing record keeps the loading sheet", async () => {
    act(() => entrySelection.open("nope"));
    await settle();
    expect(document.querySelector(".sheet-title")!.textContent).toBe("记录");
    expect(document.body.textContent).toContain("加载中…");
  });

  it("shows the record though its tags cannot be read, and asks for a photo only once it is in view", async () => {
    act(() => entrySelection.open("d1"));
    await settle();
    expect(document.querySelector(".viewer-content")!.classList.contains("font-serif")).toBe(true);
    expect(document.querySelectorAll(".viewer-photo")).toHaveLength(2);
    expect(calls.filter((c) => c.startsWith("attachmentUrl"))).toEqual([]);
    await act(async () => observers[1].cb([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));
    await settle();
    expect(calls.filter((c) => c.startsWith("attachmentUrl"))).toEqual(["attachmentUrl:a2"]);
    expect(document.querySelectorAll(".viewer-photo img")).toHaveLength(1);
  });
});
