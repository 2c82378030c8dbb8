import { afterEach, describe, expect, it, vi } from "vitest";
import { closeTopOverlay, overlayIds, registerOverlay, resetOverlays } from "../src/app/overlay";

afterEach(() => resetOverlays());

describe("overlay stack", () => {
  it.each([
    {
      name: "a sheet goes before the full-screen layer it opened over",
      open: [["goals", 100], ["sheet", 200]] as const,
      order: ["sheet", "goals"],
    },
    {
      name: "a sheet goes first even when the layer opened after it",
      open: [["sheet", 200], ["diary-editor", 100]] as const,
      order: ["sheet", "diary-editor"],
    },
    {
      name: "among equal priorities the newest goes first",
      open: [["schedule-calendar", 100], ["goals", 100], ["diary-editor", 100]] as const,
      order: ["diary-editor", "goals", "schedule-calendar"],
    },
    {
      name: "re-registering an id makes it the newest",
      open: [["goals", 100], ["review", 100], ["goals", 100]] as const,
      order: ["goals", "review"],
    },
  ])("$name", ({ open, order }) => {
    const closed: string[] = [];
    for (const [id, priority] of open) registerOverlay(id, () => closed.push(id), priority);
    while (closeTopOverlay()) {
      /* close everything */
    }
    expect(closed).toEqual(order);
  });

  it("answers false and does nothing when empty", () => {
    expect(closeTopOverlay()).toBe(false);
  });

  it("an older layer's unregister does not remove a newer layer under the same id", () => {
    const firstClose = vi.fn();
    const secondClose = vi.fn();
    const unregisterFirst = registerOverlay("sheet", firstClose, 200);
    registerOverlay("sheet", secondClose, 200);
    unregisterFirst();
    expect(overlayIds()).toEqual(["sheet"]);
    expect(closeTopOverlay()).toBe(true);
    expect(secondClose).toHaveBeenCalledOnce();
    expect(firstClose).not.toHaveBeenCalled();
  });

  it("a layer whose close fails is still removed, with a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    registerOverlay("goals", () => {
      throw new Error("boom");
    });
    registerOverlay("review", () => Promise.reject(new Error("later")));
    expect(closeTopOverlay()).toBe(true);
    expect(closeTopOverlay()).toBe(true);
    expect(overlayIds()).toEqual([]);
    await Promise.resolve();
    await Promise.resolve();
    // The synchronous failure is reported at once, the rejected one when it settles.
    expect(warn.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      ["[nav] 关闭浮层失败", "goals"],
      ["[nav] 关闭浮层失败", "review"],
    ]);
    warn.mockRestore();
  });
});
