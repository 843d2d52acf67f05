// The areas of the page are layered like the native folders: an area imports
// only the areas below it, and files import each other in no loop. What two
// areas share moves down to where both reach it.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { areaOf, importsOf, LAYERS, loopsIn, wrongWay } from "./layers";

const src = dirname(fileURLToPath(import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

// Each source file (tests left out: they may reach across) with the files it imports.
function graph(): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const file of sources(src)) {
    const rel = relative(src, file);
    if (/\.test\.tsx?$/.test(rel) || rel.includes("/testing/")) continue;
    const targets = importsOf(readFileSync(file, "utf8"))
      .filter((spec) => spec.startsWith("."))
      .map((spec) => {
        const target = resolve(dirname(file), spec);
        // A folder is imported through its index.
        const isFolder = statSync(target, { throwIfNoEntry: false })?.isDirectory() ?? false;
        return relative(src, isFolder ? join(target, "index") : target);
      });
    out.set(rel.replace(/\.tsx?$/, ""), targets);
  }
  return out;
}

describe("layers", () => {
  it("knows every area of the page", () => {
    const areas = readdirSync(src).filter((name) => statSync(join(src, name)).isDirectory());
    expect(areas.filter((a) => !LAYERS.includes(a))).toEqual([]);
  });

  it("has no import that runs up the layers", () => {
    const found: string[] = [];
    for (const [file, targets] of graph()) for (const t of targets) if (wrongWay(file, t)) found.push(`${file} -> ${t}`);
    expect(found).toEqual([]);
  });

  it("has no files that import each other in a loop", () => {
    expect(loopsIn(graph())).toEqual([]);
  });
});

describe("the layer rules", () => {
  it.each([
    ["chat/state", "app/model", false],
    ["app/model", "chat/state", true],
    ["app/model", "app/folders", false],
    ["App", "frame/Frame", false],
    ["backend/backend", "App", true],
    ["frame/Frame", "backend/backend", false],
    ["settings/Sections", "skills/texts", false],
    ["skills/texts", "settings/useLoad", true],
  ])("%s -> %s is wrong-way: %s", (from, to, wrong) => {
    expect(wrongWay(from, to)).toBe(wrong);
  });

  it("reads the import forms", () => {
    const text = [
      'import { a } from "../app/model";',
      'import type { B } from "./b";',
      'export { c } from "../c/c";',
      'import "./x.css";',
      'const lazy = import("../chat/markdown");',
      'import {\n  d,\n  e,\n} from "../d/d";',
      '// import { no } from "../no/no";',
    ].join("\n");
    expect(importsOf(text)).toEqual(["../app/model", "./b", "../c/c", "./x.css", "../chat/markdown", "../d/d"]);
  });

  it("finds a loop and names it once", () => {
    const g = new Map([
      ["a/x", ["a/y"]],
      ["a/y", ["a/z"]],
      ["a/z", ["a/x"]],
      ["a/w", ["a/x"]],
    ]);
    expect(loopsIn(g)).toEqual(["a/x -> a/y -> a/z -> a/x"]);
    expect(areaOf("chat/state")).toBe("chat");
    expect(areaOf("App")).toBe("");
  });
});
