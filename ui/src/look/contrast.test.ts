import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { contrast, over, parseColor, rulesOf, schemesOf, type Rgba } from "./contrast";

const src = fileURLToPath(new URL("..", import.meta.url));
const schemes = schemesOf(readFileSync(join(src, "styles.css"), "utf8"));

function cssFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? cssFiles(join(dir, e.name)) : e.name.endsWith(".css") ? [join(dir, e.name)] : [],
  );
}

describe("contrast", () => {
  it.each([
    ["#ffffff", "#ff5a50", 3.07],
    ["#1a0d0c", "#ff5a50", 6.17],
    ["#000", "#fff", 21],
    ["#777777", "#777777", 1],
  ])("of %s on %s is %s : 1", (fg, bg, ratio) => {
    expect(contrast(parseColor(fg)!, parseColor(bg)!)).toBeCloseTo(ratio, 2);
  });

  it("composites a translucent ground over the one beneath", () => {
    expect(over(parseColor("rgba(255, 0, 0, 0.5)")!, parseColor("#0000ff")!)).toEqual({ r: 127.5, g: 0, b: 127.5, a: 1 });
  });
});

// Text token, then the grounds it is drawn on; "a/b" is token a painted over token b.
const PAIRS: [string, string[]][] = [
  ["on-accent", ["accent", "accent-hover"]],
  ["accent-text", ["bg", "surface", "sidebar", "accent-soft/bg", "accent-soft/surface", "accent-soft/sidebar"]],
  ["muted", ["bg", "surface", "sidebar"]],
  ["text", ["bg", "surface", "sidebar", "code-bg", "accent-soft/surface"]],
];

describe.each(["light", "dark"] as const)("the %s scheme's tokens", (scheme) => {
  const tokens = schemes[scheme];
  const color = (name: string): Rgba => {
    const [top, under] = name.split("/");
    const c = parseColor(tokens[`--${top}`] ?? "");
    expect(c, `--${top} in ${scheme}`).not.toBeNull();
    return under ? over(c!, color(under)) : c!;
  };
  const cases = PAIRS.flatMap(([fg, grounds]) => grounds.map((bg) => [fg, bg] as const));
  it.each(cases)("--%s on --%s reaches 4.5 : 1", (fg, bg) => {
    expect(contrast(color(fg), color(bg))).toBeGreaterThanOrEqual(4.5);
  });

  it("keeps the accent fill the brand's colour", () => {
    expect(tokens["--accent"]).toBe("#ff5a50");
  });
});

describe("the style sheets", () => {
  const rules = cssFiles(src).flatMap((file) => rulesOf(readFileSync(file, "utf8")).map((r) => ({ file: file.slice(src.length), ...r })));
  const accentFill = /var\(--accent(-hover)?\)/;

  it("draw accent-hued text with --accent-text, never with the fill", () => {
    const wrong = rules.filter((r) => accentFill.test(r.decls.color ?? "")).map((r) => `${r.file}: ${r.selector}`);
    expect(wrong).toEqual([]);
  });

  it("draw text on an accent fill with --on-accent", () => {
    const filled = rules.filter((r) => accentFill.test(r.decls.background ?? r.decls["background-color"] ?? ""));
    const wrong = filled.filter((r) => r.decls.color !== undefined && r.decls.color !== "var(--on-accent)").map((r) => `${r.file}: ${r.selector}`);
    expect(wrong).toEqual([]);
    expect(filled.some((r) => r.selector.includes("button.primary"))).toBe(true);
  });
});
