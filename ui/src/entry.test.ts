import { existsSync, readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// PELLORA_UI_DIST points the checks at another build (the skip-count test points it at none).
const dist = process.env.PELLORA_UI_DIST ?? fileURLToPath(new URL("../dist/", import.meta.url));

const built = existsSync(dist + "index.html");

// The suite's body runs even when skipped: read the build only when there is one.
describe.skipIf(!built)("the built entry page", () => {
  const html = built ? readFileSync(dist + "index.html", "utf8") : "";
  const assets = built ? readdirSync(dist + "assets") : [];

  it("has the fixed shape: one module script, one style sheet, an empty root", () => {
    const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toMatch(/^<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js">$/);
    expect(html).not.toMatch(/<script\b[^>]*>[^<]+<\/script>/);
    const links = [...html.matchAll(/<link\b[^>]*>/g)].map((m) => m[0]);
    expect(links).toEqual([expect.stringMatching(/^<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">$/)]);
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain("<title>Pellora</title>");
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it("ships the Inter and Newsreader subsets as woff2 files", () => {
    const fonts = assets.filter((f) => f.endsWith(".woff2")).map((f) => f.replace(/-[\w-]{8}\.woff2$/, ""));
    expect(fonts.sort()).toEqual(
      [
        ...["cyrillic", "cyrillic-ext", "greek", "greek-ext", "latin", "latin-ext", "vietnamese"].map(
          (s) => `inter-${s}-wght-normal`,
        ),
        ...["latin", "latin-ext", "vietnamese"].map((s) => `newsreader-${s}-wght-normal`),
      ].sort(),
    );
  });
});
