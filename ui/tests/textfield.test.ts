import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FieldSync, POLL_MS } from "../src/app/TextField";

function setup(initial = "") {
  const el = document.createElement("input");
  document.body.appendChild(el);
  const reports: string[] = [];
  const sync = new FieldSync(el, initial, (t) => reports.push(t));
  const detach = sync.attach();
  return { el, sync, reports, detach };
}

function type(el: HTMLInputElement, text: string, event = "input") {
  el.value = text;
  el.dispatchEvent(new Event(event));
}

describe("text field reporting", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it.each(["input", "change", "keyup", "compositionend"])("reports after %s, once per distinct text", (event) => {
    const { el, reports } = setup();
    type(el, "明", event);
    type(el, "明", event);
    expect(reports).toEqual(["明"]);
  });

  it("reports a paste once it has settled", () => {
    const { el, reports } = setup();
    el.dispatchEvent(new Event("paste"));
    el.value = "粘贴的字";
    expect(reports).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(reports).toEqual(["粘贴的字"]);
  });

  it("notices text that arrived without events only while focused", () => {
    const { el, reports } = setup();
    el.value = "悄悄";
    vi.advanceTimersByTime(POLL_MS * 3);
    expect(reports).toEqual([]);
    el.focus();
    vi.advanceTimersByTime(POLL_MS);
    expect(reports).toEqual(["悄悄"]);
    el.blur();
    el.value = "之后";
    vi.advanceTimersByTime(POLL_MS * 3);
    expect(reports).toEqual(["悄悄"]);
  });

  it("holds the owner's text back during a composition and applies it afterwards", () => {
    const { el, sync, reports } = setup("旧");
    el.dispatchEvent(new Event("compositionstart"));
    type(el, "旧zhang");
    sync.ownerText("");
    expect(el.value).toBe("旧zhang");
    el.value = "旧张";
    el.dispatchEvent(new Event("compositionend"));
    expect(el.value).toBe("");
    // The composed text is reported first, then the owner's text the field now shows.
    expect(reports).toEqual(["旧zhang", "旧张", ""]);
  });

  it("a held owner text that matches the composed text changes nothing", () => {
    const { el, sync, reports } = setup();
    el.dispatchEvent(new Event("compositionstart"));
    sync.ownerText("好");
    el.value = "好";
    el.dispatchEvent(new Event("compositionend"));
    expect(el.value).toBe("好");
    expect(reports).toEqual(["好"]);
  });

  it.each([
    // owner text, field shows afterwards, what the poll reports afterwards
    ["新的", "新的", []],
    ["已打字", "已打字", []],
    // The owner echoes the last report while the field has moved on without an event: the field keeps its text.
    ["已打", "已打字", ["已打字"]],
  ])("owner text %j outside a composition → field %j", (owner, shown, polled) => {
    const { el, sync, reports } = setup();
    type(el, "已打");
    el.value = "已打字";
    reports.length = 0;
    sync.ownerText(owner);
    expect(el.value).toBe(shown);
    el.focus();
    vi.advanceTimersByTime(POLL_MS);
    expect(reports).toEqual(polled);
  });
});
