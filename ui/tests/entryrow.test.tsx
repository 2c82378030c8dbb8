import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { Entry } from "../src/api";
import { EntryRow, ScheduleRow } from "../src/records/EntryRow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const at = new Date(2024, 2, 5, 15, 30).getTime();
function entry(patch: Partial<Entry>): Entry {
  return {
    id: "e1", kind: "moment", title: null, content: null, day_key: "2024-03-05", occurred_at: at, end_at: null,
    all_day: 0, status: "none", mood: null, energy: null, is_private: 0, series_id: null, rrule: null,
    created_at: at, updated_at: at, deleted_at: null, ...patch,
  };
}

function render(node: React.ReactNode): HTMLElement {
  const host = document.createElement("div");
  document.body.appendChild(host);
  act(() => createRoot(host).render(node));
  return host;
}

afterEach(() => {
  document.body.innerHTML = "";
});

const long = "一二三四五六七八九十".repeat(8);

describe("entry row", () => {
  it.each([
    // entry, showDay, dense, first line, preview
    [entry({ content: "  刚到家 " }), false, false, "瞬间", "刚到家"],
    [entry({ kind: "note", title: " 读书笔记 ", content: long }), false, true, "读书笔记", long.slice(0, 42) + "…"],
    [entry({ kind: "note", title: "读书笔记", content: long }), false, false, "读书笔记", long.slice(0, 68) + "…"],
    [entry({ kind: "schedule", title: "开会" }), true, false, "15:30开会", ""],
    [entry({ kind: "diary", day_key: "2000-01-02" }), true, false, "2000年1月2日日记", ""],
  ])("%#: first line and preview", (e, showDay, dense, line, preview) => {
    const host = render(<EntryRow entry={e} showDay={showDay} dense={dense} />);
    expect(host.querySelector(".entry-line")!.textContent).toBe(line);
    expect(host.querySelector(".entry-preview")?.textContent ?? "").toBe(preview);
  });

  it("marks done schedules, private records and diary text, and is a button only with a click action", () => {
    const done = render(<EntryRow entry={entry({ kind: "schedule", title: "跑步", status: "done", is_private: 1 })} />);
    expect(done.querySelector(".entry-title")!.classList.contains("is-done")).toBe(true);
    expect((done.querySelector(".entry-dot") as HTMLElement).style.opacity).toBe("0.4");
    expect(done.querySelector(".entry-lock")).not.toBeNull();
    expect(done.querySelector("button")).toBeNull();
    const diary = render(<EntryRow entry={entry({ kind: "diary", content: "晴" })} onClick={() => {}} />);
    expect(diary.querySelector(".entry-preview")!.classList.contains("font-serif")).toBe(true);
    expect(diary.querySelector("button.entry-row")).not.toBeNull();
  });
});

describe("schedule row", () => {
  it.each([
    [entry({ kind: "schedule", title: "开会", content: "带报表" }), "15:30开会", "带报表"],
    [entry({ kind: "schedule", title: "开会", content: "   " }), "15:30开会", ""],
    [entry({ kind: "schedule", content: long, all_day: 1 }), "全天" + long.slice(0, 30) + "…", ""],
    [entry({ kind: "schedule", title: " " }), "15:30未命名日程", ""],
  ])("%#: lines", (e, line, second) => {
    const host = render(<ScheduleRow entry={e} onToggle={() => {}} onOpen={() => {}} />);
    expect(host.querySelector(".schedule-open .entry-line")!.textContent).toBe(line);
    expect(host.querySelector(".entry-preview")?.textContent ?? "").toBe(second);
  });

  it("the tick toggles without opening the record", () => {
    const calls: string[] = [];
    const host = render(<ScheduleRow entry={entry({ kind: "schedule", status: "done" })} onToggle={() => calls.push("toggle")} onOpen={() => calls.push("open")} />);
    const tick = host.querySelector<HTMLButtonElement>(".check-circle")!;
    expect(tick.getAttribute("aria-label")).toBe("标记为未完成");
    act(() => tick.click());
    expect(calls).toEqual(["toggle"]);
  });
});
