import { beforeEach, describe, expect, it } from "vitest";
import { handleShortcut, isTextTarget } from "../src/app/keyboard";
import { closeTopOverlay, registerOverlay, resetOverlays } from "../src/app/overlay";
import { appStore, resetAppForTests } from "../src/app/store";

function el(html: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = html;
  document.body.appendChild(host);
  return host.querySelector("[data-t]") as HTMLElement;
}

beforeEach(() => {
  window.scrollTo = () => {};
  document.body.innerHTML = "";
  resetAppForTests();
  resetOverlays();
});

describe("text targets", () => {
  it.each([
    ['<input data-t type="text">', true],
    ['<input data-t>', true],
    ['<input data-t type="search">', true],
    ['<input data-t type="checkbox">', false],
    ['<textarea data-t></textarea>', true],
    ['<div contenteditable="true"><p data-t>x</p></div>', true],
    ['<button data-t>x</button>', false],
    ['<div data-t></div>', false],
  ])("%s → %s", (html, expected) => {
    expect(isTextTarget(el(html))).toBe(expected);
  });
});

describe("shortcuts", () => {
  const press = (key: string, target: EventTarget = document.body, mods: Partial<KeyboardEvent> = {}) =>
    handleShortcut({ key, target, metaKey: false, ctrlKey: false, altKey: false, preventDefault: () => {}, ...mods });

  it.each([
    ["1", "today"],
    ["2", "timeline"],
    ["3", "ai"],
    ["4", "me"],
  ])("%s switches to %s", (key, route) => {
    appStore.set({ route: "me" === route ? "today" : "me" });
    press(key);
    expect(appStore.get().route).toBe(route);
  });

  it("n opens the capture sheet in moment mode", () => {
    appStore.set({ captureMode: "note" });
    press("n");
    expect(appStore.get()).toMatchObject({ captureOpen: true, captureMode: "moment" });
  });

  it.each([
    { name: "inside a text field", target: () => el("<input data-t>"), mods: {} },
    { name: "inside the note body", target: () => el('<div contenteditable="true" data-t></div>'), mods: {} },
    { name: "with Ctrl", target: () => document.body, mods: { ctrlKey: true } },
    { name: "with Meta", target: () => document.body, mods: { metaKey: true } },
    { name: "with Alt", target: () => document.body, mods: { altKey: true } },
  ])("keys are left alone $name", ({ target, mods }) => {
    const t = target();
    press("n", t, mods);
    press("2", t, mods);
    expect(appStore.get()).toMatchObject({ captureOpen: false, route: "today" });
  });

  it("Escape closes one layer per press, the sheet first", () => {
    const closed: string[] = [];
    registerOverlay("goals", () => closed.push("goals"));
    registerOverlay("sheet", () => closed.push("sheet"), 200);
    press("Escape");
    expect(closed).toEqual(["sheet"]);
    press("Escape");
    expect(closed).toEqual(["sheet", "goals"]);
    expect(closeTopOverlay()).toBe(false);
  });
});
