import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// Reads the tokens straight from the style sheet, so a retuned colour is checked as it ships.
const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../src/app/styles.css"), "utf8");

function tokens(selector: string): Record<string, string> {
  const start = css.indexOf(selector + " {");
  const block = css.slice(start, css.indexOf("}", start));
  const out: Record<string, string> = {};
  for (const m of block.matchAll(/--([a-z-]+):\s*(\d+ \d+% \d+%);/g)) out[m[1]] = m[2];
  return out;
}

const THEMES = { light: tokens(":root.light"), dark: tokens(":root.dark") };

function rgb(hsl: string): number[] {
  const [h, s, l] = hsl.replace(/%/g, "").split(" ").map(Number);
  const a = (s / 100) * Math.min(l / 100, 1 - l / 100);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return l / 100 - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0), f(8), f(4)];
}

function luminance(hsl: string): number {
  const [r, g, b] = rgb(hsl).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const SURFACES = ["background", "card", "popover", "muted", "secondary", "accent", "paper"];
const TEXT = 4.5;
const CONTROL = 3;

// Every pair the style sheets draw text or a control boundary with: [foreground token, surfaces, minimum].
const PAIRS: [string, string[], number][] = [
  ...["foreground", "card-foreground", "popover-foreground", "secondary-foreground", "accent-foreground"].map(
    (t) => [t, SURFACES, TEXT] as [string, string[], number],
  ),
  ["muted-foreground", SURFACES, TEXT],
  ...["water", "wood", "earth", "fire", "destructive"].map((t) => [t, SURFACES, TEXT] as [string, string[], number]),
  // Kind chips: the element colour on its own soft fill.
  ["water", ["water-soft"], TEXT],
  ["wood", ["wood-soft"], TEXT],
  ["earth", ["earth-soft"], TEXT],
  ["fire", ["fire-soft"], TEXT],
  // Filled buttons, chips and toasts.
  ["primary-foreground", ["primary", "wood", "water"], TEXT],
  ["destructive-foreground", ["destructive"], TEXT],
  ["background", ["foreground"], TEXT],
  // Input borders, unfilled score dots and the focus ring against what they sit on.
  ["input", ["background", "card", "popover", "paper"], CONTROL],
  ["ring", SURFACES, CONTROL],
];

describe("palette", () => {
  it("has the same token names in both themes", () => {
    expect(Object.keys(THEMES.dark).sort()).toEqual(Object.keys(THEMES.light).sort());
  });

  describe.each(Object.entries(THEMES))("%s theme", (_name, t) => {
    it.each(PAIRS)("%s on %j reaches %d:1", (fg, surfaces, min) => {
      for (const bg of surfaces) {
        expect({ fg, bg, ratio: Number(contrast(t[fg], t[bg]).toFixed(2)) }).toEqual({
          fg,
          bg,
          ratio: expect.toSatisfy((r: number) => r >= min),
        });
      }
    });

    it("keeps the primary, ring and water colours one value", () => {
      expect(t.ring).toBe(t.primary);
      expect(t.water).toBe(t.primary);
    });
  });

  // Only lightness moves: the hues that give the kinds their character stay.
  it.each([
    ["water", "211", "209"],
    ["wood", "110", "108"],
    ["earth", "40", "40"],
    ["fire", "0", "0"],
    ["destructive", "0", "0"],
    ["muted-foreground", "35", "40"],
  ])("keeps the hue of %s", (token, light, dark) => {
    expect([THEMES.light[token].split(" ")[0], THEMES.dark[token].split(" ")[0]]).toEqual([light, dark]);
  });

  it("computes the reference ratios", () => {
    expect(contrast("0 0% 0%", "0 0% 100%")).toBeCloseTo(21, 5);
    expect(contrast("0 0% 50%", "0 0% 50%")).toBeCloseTo(1, 5);
    // #777 on white is the well-known borderline grey.
    expect(contrast("0 0% 46.7%", "0 0% 100%")).toBeCloseTo(4.48, 1);
  });
});
