import { beforeEach, describe, expect, it, vi } from "vitest";
import { handleBack, resetBackForTests } from "../src/app/back";
import { registerOverlay, resetOverlays } from "../src/app/overlay";
import { appStore, resetAppForTests } from "../src/app/store";
import { toastStore } from "../src/app/toast";

beforeEach(() => {
  window.scrollTo = () => {};
  resetAppForTests();
  resetOverlays();
  resetBackForTests();
  toastStore.set({ items: [] });
});

describe("back action", () => {
  it("closes the top layer first, then goes to Today", () => {
    const exit = vi.fn();
    const close = vi.fn();
    appStore.set({ route: "me" });
    registerOverlay("goals", close);
    handleBack(exit, 0);
    expect(close).toHaveBeenCalledOnce();
    expect(appStore.get().route).toBe("me");
    handleBack(exit, 10);
    expect(appStore.get().route).toBe("today");
    expect(exit).not.toHaveBeenCalled();
  });

  it.each([
    { name: "a second press within two seconds leaves", second: 1500, exits: true, toasts: 1 },
    { name: "a second press after three seconds warns again", second: 3000, exits: false, toasts: 2 },
  ])("on Today: $name", ({ second, exits, toasts }) => {
    const exit = vi.fn();
    handleBack(exit, 10_000);
    handleBack(exit, 10_000 + second);
    expect(exit).toHaveBeenCalledTimes(exits ? 1 : 0);
    expect(toastStore.get().items.map((t) => [t.text, t.tone])).toEqual(Array(toasts).fill(["再按一次退出", "info"]));
  });
});
