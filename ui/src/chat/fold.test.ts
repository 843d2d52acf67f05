import { describe, expect, it } from "vitest";
import { FOLD_CHARS, foldedStart } from "./fold";

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join("\n");

describe("folding a long message", () => {
  it.each<[string, string, string | null]>([
    ["a short message whole", "Hello, can you look at this?", null],
    ["twelve lines whole", lines(12), null],
    ["a few lines past the fold whole", lines(14), null],
    ["many lines at the twelfth", lines(200), lines(12)],
    ["one long line at its size", "x".repeat(5_000_000), "x".repeat(FOLD_CHARS)],
    ["a little past the size whole", "y".repeat(FOLD_CHARS + 100), null],
    ["without a character cut in two", "a".repeat(FOLD_CHARS - 1) + "😀".repeat(2000), "a".repeat(FOLD_CHARS - 1)],
    ["without the blanks at the cut", lines(11) + "\n   \n" + lines(100), lines(11)],
  ])("shows %s", (_, text, want) => {
    expect(foldedStart(text)).toBe(want);
  });
});
