import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Markdown } from "./Markdown";
import { route } from "../links/router";
import { plainPieces, streamBlocks } from "./markdown";

const html = (text: string) => renderToStaticMarkup(<Markdown text={text} />);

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

describe("streaming blocks", () => {
  it("cuts at blank lines outside fences, and the blocks join to the text", () => {
    const text = "# A\n\npara one\nstill one\n\n```js\nx\n\ny\n```\n\nlast";
    const blocks = streamBlocks(text);
    expect(blocks).toEqual(["# A\n\n", "para one\nstill one\n\n", "```js\nx\n\ny\n```\n", "\nlast"]);
    expect(blocks.join("")).toBe(text);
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
