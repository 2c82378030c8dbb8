import { describe, expect, it } from "vitest";
import { snippet } from "../src/app/snippet";

describe("snippet", () => {
  const sixtyOne = "一二三四五六七八九十".repeat(6) + "末";
  it.each([
    ["", 60, ""],
    [null, 60, ""],
    ["  第一行\n\n第二行  ", 60, "第一行 第二行"],
    [sixtyOne, 60, sixtyOne.slice(0, 60) + "…"],
    [sixtyOne.slice(0, 60), 60, sixtyOne.slice(0, 60)],
    ["a\t b  c", 3, "a b…"],
  ])("%j (limit %i) → %j", (text, limit, expected) => {
    expect(snippet(text, limit)).toBe(expected);
  });
});
