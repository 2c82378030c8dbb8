import { describe, expect, it, vi } from "vitest";

vi.mock("../src/api", () => ({ beforeLeave: () => () => {} }));
import { flushAll, onLeave } from "../src/app/leave";

const key = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
const tick = () => new Promise((r) => setTimeout(r, 10));

describe("the last save before the page goes", () => {
  it("on pagehide every open editor sends at once, as leaving", () => {
    const flush = vi.fn();
    const off = onLeave(flush);
    window.dispatchEvent(new Event("pagehide"));
    expect(flush).toHaveBeenCalledWith(true);
    off();
  });

  it("for the window's close request, waits until the keys the window passed on have reached the page", async () => {
    const flush = vi.fn();
    const off = onLeave(flush);
    key(); // one key already seen before the request
    const done = flushAll(false, 3);
    await tick();
    expect(flush).not.toHaveBeenCalled();
    key();
    await tick();
    expect(flush).not.toHaveBeenCalled();
    key();
    await done;
    expect(flush).toHaveBeenCalledWith(false);
    off();
  });

  it("a failing flush does not keep the others from running", async () => {
    const good = vi.fn();
    const offBad = onLeave(() => Promise.reject(new Error("磁盘满了")));
    const offGood = onLeave(good);
    vi.spyOn(console, "error").mockImplementation(() => {});
    await flushAll(false);
    expect(good).toHaveBeenCalledWith(false);
    offBad();
    offGood();
  });
});
