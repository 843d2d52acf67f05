import { renderToStaticMarkup } from "react-dom/server";
import { beforeAll, describe, expect, it } from "vitest";
import { loadMarkdown, Markdown } from "./Markdown";
import { route } from "../links/router";
import { blockEnds, flowOf, grownFrom, plainPieces, type Flow } from "./markdown";

const html = (text: string) => renderToStaticMarkup(<Markdown text={text} />);
// The renderer is a chunk of its own: these cases draw with it loaded.
beforeAll(() => loadMarkdown());

describe("Markdown of replies", () => {
  it("shows raw HTML as text", () => {
    const out = html('Hi <img src=x onerror="alert(1)"> and <script>alert(2)</script>');
    expect(out).not.toContain("<img");
    expect(out).not.toContain("<script");
    expect(out).toContain("&lt;img src=x");
  });
  it("drops script links and keeps web and relative ones", () => {
    expect(html("[x](javascript:alert(1))")).not.toContain("javascript:");
    expect(html("[x](https://a.example/)")).toContain('href="https://a.example/"');
    expect(html("[x](docs/page.html#a)")).toContain('href="docs/page.html#a"');
  });
  it("draws tables and highlights known languages only", () => {
    expect(html("| a | b |\n|---|---|\n| 1 | 2 |")).toContain("<table>");
    expect(html("```js\nconst a = 1;\n```")).toContain('class="hljs-keyword"');
    expect(html("```nosuchlang\nconst a = 1;\n```")).not.toContain("hljs-keyword");
  });
  it("routes links", () => {
    expect(["#top", "docs/a.html#x", "README.md", "file:///tmp/a", "https://x.example", "mailto:a@b"].map((h) => route(h).kind)).toEqual([
      "nothing",
      "page",
      "local",
      "local",
      "browser",
      "contact",
    ]);
  });
});

describe("plain pieces", () => {
  it("cut after white space, and join to the text", () => {
    const text = "aaaa bbbb cccc dddd";
    expect(plainPieces(text, 8)).toEqual(["aaaa ", "bbbb ", "cccc ", "dddd"]);
    expect(plainPieces("x".repeat(20), 8)).toEqual(["xxxxxxxx", "xxxxxxxx", "xxxx"]);
    expect(plainPieces(text, 8).join("")).toBe(text);
  });
});

// A reply streamed in tokens of a few characters, its open part drawn after
// each token as the thread draws it: a block once finished is never changed,
// and the finished blocks drawn one by one are the start of the whole reply
// drawn at once.
describe("a reply drawn as it streams", () => {
  const flat = (h: string) => h.replace(/>\n</g, "><");
  const run = (text: string, onBlocks?: (s: number[]) => void) => flat(renderToStaticMarkup(<Markdown run text={text} onBlocks={onBlocks} />));
  const whole = (text: string) => flat(renderToStaticMarkup(<Markdown text={text} />)).replace(/^<div class="markdown">|<\/div>$/g, "");
  const texts = [
    "Intro with **bold**.\n\n> Note: quoted\n> still quoted\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\n1. one\n\n2. two\n   more of two\n\n- x\n- y\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n## Heading\n\nSetext\n---\n\nLast words.",
    "one paragraph\nover lines\nwith no blank line",
    "Code:\n\n~~~\nnever closed\n\nstill code",
    "a\n\n    indented code\n\n    more code\n\nb\n\n* * *\n\n- item\n\n  continued item\n\nend",
    "1. one\n\n   more of one\n\n2. two\n\nafter the list\n\n- a\n\n      code in an item\n\n- b\n\n\tcode by a tab\n\nend",
    "> one quote\n\n> another\n\nplain\n\n***\n\n+ plus\n\n10) ten\n\n2",
    "````\n```\n\nstill code\n````\n\nafter\n\n``` a ` b\n\nnot code\n\n```\ncode\n\n```\n\n| a |\n|---|\n| 1 |\n\nTitle\n=====\n\nbody\n---\n\nx",
  ];
  // Cut where blocks surely end too (from 1 character on), the text coming
  // in small steps or all at once.
  const ways: [string, number | undefined, number[]][] = [
    ["parsed", undefined, [2, 7]],
    ["cut", 1, [2, 7, 1e9]],
  ];
  it.each(ways.flatMap(([way, cutFrom, steps]) => texts.map((t) => [way, t, cutFrom, steps] as const)))("%s: keeps every finished block as it is drawn at the end: %j", (_, text, cutFrom, steps) => {
    const end = whole(text);
    const drawnOnce = new Map<string, string>();
    const block = (b: string) => drawnOnce.get(b) ?? (drawnOnce.set(b, run(b)), drawnOnce.get(b)!);
    for (const step of steps.map((s) => Math.min(s, text.length))) {
      let f: Flow | null = null;
      let kept: string[] = [];
      for (let at = step; ; at = Math.min(text.length, at + step)) {
        const part = text.slice(0, at);
        // Read from the appends, as the thread does.
        const appends = [text.slice(0, Math.max(0, at - step)), text.slice(Math.max(0, at - step), at)];
        f = flowOf(part, 0, f, undefined, (from) => grownFrom(appends, 2, at, from), undefined, cutFrom);
        expect(f.done.slice(0, kept.length)).toEqual(kept);
        kept = f.done;
        const open = f.open;
        expect(f.done.join("") + open).toBe(part);
        expect(open).toBe(part.slice(f.rest));
        const g = f;
        const drawn = f.done.map(block).join("");
        expect(end.startsWith(drawn)).toBe(true);
        run(open, (starts) => (g.parsed = { rest: g.rest, length: open.length, starts }));
        if (at === text.length) {
          expect(drawn + run(open)).toBe(end);
          break;
        }
      }
    }
  }, 60_000);
});

describe("where blocks surely end", () => {
  const cases: [string, number[]][] = [
    ["a\n\nb\n", [3]],
    // The last line may still become a list item, or more of the block.
    ["a\n\n2", []],
    ["a\n\nlong enough to tell", [3]],
    ["a\n\n\n\nb\n", [5]],
    ["- a\n\n- b\n\nc\n", [10]],
    ["a\n\n- b\n\n- c\n\n* * *\n", [3]],
    ["1. a\n\n   b\n\n2) c\n\nd\n", [18]],
    ["a\n\n    code\n\nb\n", [13]],
    ["a\n\n\tcode\n\nb\n", [10]],
    ["```\na\n\nb\n```\n\nc\n", [14]],
    ["````\n```\n\nx\n````\n\ny\n", [18]],
    ["~~~\n```\n\n~~~\n\nz\n", [14]],
    ["``` a ` b\n\nc\n", [11]],
    // A block begun by a tag may hold blank lines: not cut after.
    ["<div>\n\nx\n", []],
    ["a\n\n<!--\n\nb -->\n\nc\n", [3]],
    ["> q\n\n> r\n\ns\n", [5, 10]],
  ];
  it.each(cases)("%j: %j", (text, ends) => {
    expect(blockEnds(text)).toEqual(ends);
  });
  it("cuts an open part that came at once, past its length, where its blocks end", () => {
    const text = "one **a**\n\n- x\n\n- y\n\nthree\n\nfour\n";
    expect(flowOf(text, 0, null, undefined, undefined, undefined, 10).done).toEqual(["one **a**\n\n", "- x\n\n- y\n\n", "three\n\n"]);
    expect(flowOf(text, 0, null, undefined, undefined, undefined, text.length).done).toEqual([]);
  });
});

// Past the length it parses, the open part is plain text in pieces, cut at
// blank lines and closed fences as the text comes, whatever the steps.
describe("a long open part", () => {
  const text = "aaaa bbbb cccc dddd eeee ffff gggg hhhh\niiii jjjj\n\n```\ncode code code code code code code code\n\ncode\n```\nkkkk llll mmmm nnnn oooo pppp qqqq rrrr ssss tttt\n   \nuuuu";
  it.each([1, 3, 11, text.length])("in steps of %i", (step) => {
    let f: Flow | null = null;
    for (let at = 0; at < text.length; ) {
      at = Math.min(text.length, at + step);
      const part = text.slice(0, at);
      f = flowOf(part, 0, f, 20);
      expect(f.done.join("") + f.open).toBe(part);
      if (f.open.length > 20) expect(f.pieces.join("") + f.tail).toBe(f.open);
      if (f.open.length > 20) expect([...f.pieces, f.tail]).toEqual(plainPieces(f.open));
    }
    expect(f!.done).toEqual([
      "aaaa bbbb cccc dddd eeee ffff gggg hhhh\niiii jjjj\n\n",
      "```\ncode code code code code code code code\n\ncode\n```\n",
      "kkkk llll mmmm nnnn oooo pppp qqqq rrrr ssss tttt\n   \n",
    ]);
    expect(f!.open).toBe("uuuu");
  });
  it("takes in at most its budget a drawing, the same text in the end, and never half a character", () => {
    const text = "aaaa bbbb\n\ncccc 😀 dddd eeee ffff\n\n```\ncode code code\n```\ngggg hhhh iiii jjjj kkkk";
    const whole = flowOf(text, 0, null, 20);
    for (const budget of [1, 4, 13, 14, 15]) {
      let f: Flow | null = null;
      const lengths: number[] = [];
      for (let i = 0; i < text.length + 2 && (f?.length ?? -1) < text.length; i++) {
        const was = f?.length ?? 0;
        f = flowOf(text, 0, f, 20, undefined, budget);
        lengths.push(f.length);
        // A character of two code units goes whole, even past a budget of one.
        expect(f.length - was).toBeLessThanOrEqual(Math.max(budget, 2));
        expect(f.length - was).toBeGreaterThanOrEqual(1);
        expect(f.done.join("") + f.open).toBe(text.slice(0, f.length));
        expect(/[\uD800-\uDBFF]$/.test(f.done.join("") + f.open)).toBe(false);
      }
      expect([budget, f!.length, f!.done]).toEqual([budget, text.length, whole.done]);
      expect(f!.open).toBe(whole.open);
    }
  });
  it("reads the appends between two offsets", () => {
    const chunks = ["abc", "", "defg", "hi", "jklmn"];
    const all = chunks.join("");
    for (const [from, to] of [[0, 16], [2, 5], [3, 7], [7, 9], [8, 16], [16, 16], [0, 3], [5, 6]])
      expect([from, to, grownFrom(chunks, chunks.length, all.length, from, to)]).toEqual([from, to, all.slice(from, to)]);
    // What a state sees: its first appends only.
    expect(grownFrom(chunks, 3, 7, 1, 6)).toBe("bcdef");
  });
  it("starts again when the text was replaced", () => {
    const f = flowOf("one\n\ntwo", 0, null, 2);
    expect(flowOf("other text\n\nmore", 1, f, 2).done).toEqual(["other text\n\n"]);
  });
});
