import { afterEach, describe, expect, it } from "vitest";
import { keepTyped, landText } from "../src/app/early";
import { FieldSync } from "../src/app/TextField";

describe("text typed before the record loaded", () => {
  it.each([
    { name: "an empty record keeps the typed text", stored: "", typed: "今天", want: "今天" },
    { name: "nothing typed shows the stored text", stored: "早上跑步。", typed: "", want: "早上跑步。" },
    { name: "both: stored first, typed on a new line", stored: "早上跑步。", typed: "晚上", want: "早上跑步。\n晚上" },
    { name: "a stored text ending in a line break gets no second one", stored: "早上跑步。\n", typed: "晚上", want: "早上跑步。\n晚上" },
    { name: "typed white space adds nothing to a stored text", stored: "早上跑步。", typed: "  ", want: "早上跑步。" },
    { name: "a single-line field joins with its own joiner", stored: "周末", typed: "出游", joiner: " ", want: "周末 出游" },
  ])("$name", ({ stored, typed, joiner, want }) => {
    expect(keepTyped(stored, typed, joiner)).toBe(want);
  });
});

describe("landing the stored text in a field", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  function field() {
    const el = document.createElement("textarea");
    document.body.appendChild(el);
    const reports: string[] = [];
    const detach = new FieldSync(el, "", (t) => reports.push(t)).attach();
    return { el, reports, detach };
  }

  it("joins the typed text and reports the result", async () => {
    const { el, reports } = field();
    el.value = "晚上";
    await expect(landText(el, "早上跑步。")).resolves.toBe("晚上");
    expect(el.value).toBe("早上跑步。\n晚上");
    expect(reports.at(-1)).toBe("早上跑步。\n晚上");
  });

  it("waits for a composition in progress, so the composed characters are kept", async () => {
    const { el, reports } = field();
    el.value = "今";
    el.dispatchEvent(new Event("input"));
    el.dispatchEvent(new CompositionEvent("compositionstart"));
    el.value = "今tian";
    let landed = false;
    const typed = landText(el, "早上跑步。").then((t) => ((landed = true), t));
    await Promise.resolve();
    expect(landed).toBe(false);
    expect(el.value).toBe("今tian");
    el.value = "今天";
    el.dispatchEvent(new CompositionEvent("compositionend"));
    await expect(typed).resolves.toBe("今天");
    expect(el.value).toBe("早上跑步。\n今天");
    expect(reports).toEqual(["今", "今天", "早上跑步。\n今天"]);
  });

  it("answers nothing typed when the field is not mounted", async () => {
    await expect(landText(null, "早上")).resolves.toBe("");
  });
});
