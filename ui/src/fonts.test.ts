import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { FIRST_FACES, loadFirstFaces } from "./fonts";

const css = readFileSync(new URL("./styles.css", import.meta.url), "utf8");
// The first family of a font variable in :root.
const firstFamily = (name: string) => new RegExp(`${name}:\\s*"([^"]+)"`).exec(css)?.[1];

describe("the first frame's faces", () => {
  it("are the text and display faces the style sheet draws with", () => {
    const families = FIRST_FACES.map((f) => /'([^']+)'$/.exec(f)?.[1]);
    expect(families).toEqual([firstFamily("--font-text"), firstFamily("--font-display")]);
    expect(families.every(Boolean)).toBe(true);
  });

  it("are all asked for, and a refused load is no error", async () => {
    const asked: string[] = [];
    loadFirstFaces({
      load: (face: string) => {
        asked.push(face);
        return Promise.reject(new Error("no such face"));
      },
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual([...FIRST_FACES]);
    expect(() => loadFirstFaces(undefined)).not.toThrow();
  });
});
