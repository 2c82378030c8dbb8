import { describe, expect, it } from "vitest";
import { LEAD, markSegments, snippetAround } from "../src/records/timeline/marks";

describe("search marks", () => {
  it.each([
    ["今天读书很开心 #读书", ["#读书"], [["今天读书很开心 ", false], ["#读书", true]]],
    ["读书读书", ["读书"], [["读书", true], ["读书", true]]],
    ["Hello World", ["wor", "HEL"], [["Hel", true], ["lo ", false], ["Wor", true], ["ld", false]]],
    // Overlapping terms at one place: the longer one is marked.
    ["跑步机", ["跑", "跑步"], [["跑步", true], ["机", false]]],
    ["100% a_b", ["%", "_"], [["100", false], ["%", true], [" a", false], ["_", true], ["b", false]]],
    ["没有", ["有有"], [["没有", false]]],
    ["", ["a"], []],
    ["文本", [""], [["文本", false]]],
  ])("%s with %j", (text, terms, want) => {
    expect(markSegments(text, terms).map((s) => [s.text, s.hit])).toEqual(want);
  });

  it("cuts the preview around the first match only when it would fall beyond the cut", () => {
    const long = "一".repeat(100) + "读书" + "二".repeat(100);
    const around = snippetAround(long, ["读书"], 30);
    expect(around.startsWith("…" + "一".repeat(LEAD) + "读书")).toBe(true);
    expect(around.endsWith("…")).toBe(true);
    expect(around.length).toBe(32);
    expect(snippetAround("读书  \n  很好", ["读书"], 30)).toBe("读书 很好");
    expect(snippetAround("很长的开头".repeat(10), ["没有的"], 10)).toBe("很长的开头很长的开头…");
    // A match near the end: the preview ends with the text rather than running short.
    expect(snippetAround("一".repeat(50) + "尾", ["尾"], 20)).toBe("…" + "一".repeat(19) + "尾");
    expect(snippetAround(null, ["a"], 10)).toBe("");
  });
});
