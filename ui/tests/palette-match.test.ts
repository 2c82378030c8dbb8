import { describe, expect, it } from "vitest";
import { matchScore, rankItems, type PaletteItem } from "../src/app/palette";

describe("matchScore", () => {
  it.each([
    ["日记", "rj", true],
    ["日记", "riji", true],
    ["日记", "rij", true],
    ["日记", "日", true],
    ["写日程", "xrc", true],
    ["云同步", "tongbu", true],
    ["云同步", "ytb", true],
    ["AI 设置", "ai", true],
    ["AI 设置", "AI", true],
    ["切换到夜间", "yejian", true],
    ["日记", "xyz", false],
    ["目标", "mubiaox", false],
  ])("%s ← %j matches: %s", (text, query, matches) => {
    expect(matchScore(text, query) != null).toBe(matches);
  });

  it("ranks characters over pinyin, a start over a middle, a run over scattered letters", () => {
    expect(matchScore("日记", "日记")!).toBeLessThan(matchScore("日记", "riji")!);
    expect(matchScore("日记本", "rj")!).toBeLessThan(matchScore("写日记", "rj")!);
    expect(matchScore("日记", "rj")!).toBeLessThan(matchScore("日程日历", "rl")!);
  });
});

describe("rankItems", () => {
  const item = (label: string, keywords?: string[]): PaletteItem => ({ id: label, label, hint: "", keywords, run: () => {} });
  const items = [item("今日"), item("时光"), item("写日记"), item("日程日历"), item("字号", ["font"])];

  it.each([
    ["rj", ["写日记"]],
    ["rl", ["日程日历"]],
    ["ri", ["今日", "写日记", "日程日历"]],
    ["font", ["字号"]],
    ["", ["今日", "时光", "写日记", "日程日历", "字号"]],
    ["qqq", []],
  ])("%j → %j", (query, labels) => {
    expect(rankItems(items, query).map((i) => i.label).sort()).toEqual([...labels].sort());
  });

  it("puts the best match first and keeps the given order on a tie", () => {
    expect(rankItems(items, "日").map((i) => i.label)).toEqual(["日程日历", "今日", "写日记"]);
  });
});
