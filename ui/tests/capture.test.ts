import { describe, expect, it } from "vitest";
import type { ParsedSchedule } from "../src/api";
import {
  durationLabel,
  formOfParse,
  keepPiece,
  keptRuleOf,
  phraseRuns,
  reminderLabel,
  repeatOfRule,
  ruleOf,
  startOf,
  statusLine,
  weeklyOfRule,
} from "../src/records/CaptureSheet";

describe("capture form rules", () => {
  it.each([
    [30, "30 分"],
    [60, "1 小时"],
    [90, "1.5 小时"],
    [120, "2 小时"],
  ])("duration %i → %s", (m, label) => expect(durationLabel(m)).toBe(label));

  it.each([
    [null, "none"],
    ["FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;DTSTART=20240304T090000", "workday"],
    ["FREQ=DAILY;DTSTART=20240304T090000", "daily"],
    ["FREQ=WEEKLY;BYDAY=MO;DTSTART=20240304T090000", "weekly"],
    ["FREQ=MONTHLY;BYMONTHDAY=15;DTSTART=20240315T090000", "monthly"],
    ["FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN;DTSTART=20240304T090000", "workday"],
    ["FREQ=YEARLY;X-LUNAR=8-15;DTSTART=20240917T090000", "lunar"],
  ])("a parsed rule %s picks the chip %s", (rule, repeat) => expect(repeatOfRule(rule)).toBe(repeat));

  // 2024-03-06 is a Wednesday; the saved rule comes from the form's date, not from the parse.
  it.each([
    ["none", null],
    ["daily", "FREQ=DAILY"],
    // The 工作日 chip keeps to the public holidays.
    ["workday", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN"],
    ["weekly", "FREQ=WEEKLY;BYDAY=WE"],
    ["monthly", "FREQ=MONTHLY;BYMONTHDAY=6"],
  ] as const)("repeat %s on 2024-03-06 saves %s", (repeat, rule) => expect(ruleOf(repeat, "2024-03-06")).toBe(rule));

  it.each([
    [null, null],
    ["FREQ=WEEKLY;BYDAY=WE;DTSTART=20240306T090000", null],
    ["FREQ=WEEKLY;BYDAY=MO,WE,FR;DTSTART=20240306T070000", "FREQ=WEEKLY;BYDAY=MO,WE,FR"],
    ["FREQ=WEEKLY;BYDAY=WE;INTERVAL=2;DTSTART=20240306T160000", "FREQ=WEEKLY;BYDAY=WE;INTERVAL=2"],
    ["FREQ=DAILY;DTSTART=20240306T090000", null],
    // 周一到周五 stays plain weekdays, 工作日 keeps its holidays, a lunar date is the phrase's own.
    ["FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;DTSTART=20240306T090000", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"],
    ["FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN;DTSTART=20240306T090000", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN"],
    ["FREQ=YEARLY;X-LUNAR=12-30;DTSTART=20250128T090000", "FREQ=YEARLY;X-LUNAR=12-30"],
  ])("the phrase's weekdays of %s are kept as %s", (rule, weekly) => expect(weeklyOfRule(rule)).toBe(weekly));

  it("saves the phrase's weekdays for a weekly choice, the date's otherwise", () => {
    expect(ruleOf("weekly", "2024-03-06", "FREQ=WEEKLY;BYDAY=MO,WE,FR")).toBe("FREQ=WEEKLY;BYDAY=MO,WE,FR");
    expect(ruleOf("daily", "2024-03-06", "FREQ=WEEKLY;BYDAY=MO,WE,FR")).toBe("FREQ=DAILY");
    expect(ruleOf("lunar", "2024-09-17", "FREQ=YEARLY;X-LUNAR=8-15")).toBe("FREQ=YEARLY;X-LUNAR=8-15");
  });

  it("builds the start in local time and refuses an incomplete date or time", () => {
    expect(startOf("2024-03-06", "15:05")).toBe(new Date(2024, 2, 6, 15, 5).getTime());
    expect(startOf("", "15:05")).toBeNaN();
    expect(startOf("2024-03-06", "")).toBeNaN();
  });

  it.each([
    [null, "还没识别到时间，直接在下面选"],
    [{ assumedTime: true, matched: ["明天"] }, "识别到日期，但没说几点 —— 先按下面这个时间，可以改"],
    [{ assumedTime: false, matched: [] }, "已识别"],
    [{ assumedTime: false, matched: ["明天", "下午三点", "一小时", "每周一"] }, "已识别：明天 / 下午三点 / 一小时"],
    [{ assumedTime: true, matched: ["农历二月三十"], problem: "农历 2026 年的二月只有二十九天，没有三十" }, "农历 2026 年的二月只有二十九天，没有三十"],
  ])("status line for %j", (parsed, text) => {
    const full = parsed && { title: "", start: 0, end: null, allDay: false, rrule: null, confidence: 1, ...parsed };
    expect(statusLine(full)).toBe(text);
  });
});

describe("capture form from the phrase as it stands", () => {
  const parsed = (over: Partial<ParsedSchedule>): ParsedSchedule => ({
    title: "取快递",
    start: new Date(2024, 2, 6, 18, 20).getTime(),
    end: null,
    allDay: false,
    rrule: null,
    assumedTime: false,
    matched: [],
    confidence: 1,
    ...over,
  });

  it("takes the duration only from the phrase: none named is the default hour", () => {
    const start = new Date(2024, 2, 6, 18, 20).getTime();
    expect(formOfParse(parsed({ end: start + 2 * 3_600_000 })).duration).toBe(120);
    expect(formOfParse(parsed({})).duration).toBe(60);
  });

  it.each([
    ["FREQ=MONTHLY;BYMONTHDAY=-1;DTSTART=20240331T090000", "FREQ=MONTHLY;BYMONTHDAY=-1"],
    ["FREQ=MONTHLY;BYMONTHDAY=15;DTSTART=20240315T090000", null],
    ["FREQ=WEEKLY;BYDAY=MO,WE,FR;DTSTART=20240306T070000", "FREQ=WEEKLY;BYDAY=MO,WE,FR"],
  ])("keeps what the form's date cannot say of %s", (rule, kept) => expect(keptRuleOf(rule)).toBe(kept));

  it("saves a month's last day as such, and a weekly choice never takes a monthly rule", () => {
    expect(ruleOf("monthly", "2024-03-31", "FREQ=MONTHLY;BYMONTHDAY=-1")).toBe("FREQ=MONTHLY;BYMONTHDAY=-1");
    expect(ruleOf("weekly", "2024-03-06", "FREQ=MONTHLY;BYMONTHDAY=-1")).toBe("FREQ=WEEKLY;BYDAY=WE");
  });

  it("quotes a dismissed piece so it stays in the title, and cuts the phrase into runs", () => {
    const piece = { kind: "time" as const, text: "下午", from: 2, to: 4 };
    expect(keepPiece("明天下午3点", piece)).toBe("明天「下午」3点");
    expect(phraseRuns("明天下午3点", [piece, { kind: "date", text: "明天", from: 0, to: 2 }]).map((r) => [r.text, r.piece?.kind ?? null])).toEqual([
      ["明天", "date"],
      ["下午", "time"],
      ["3点", null],
    ]);
  });

  it.each([
    [null, "不提醒"],
    [0, "准点"],
    [10, "提前 10 分"],
    [60, "提前 1 小时"],
    [1440, "提前 24 小时"],
  ])("reminder %s reads %s", (m, label) => expect(reminderLabel(m)).toBe(label));
});
