import { existsSync, readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { APP_LOGO_SLUGS, appLogoUrl, hasAppLogo } from "../src/apps/logos";
import { displayName, escapeXml, generateLogos } from "./app-logos";

const logos = generateLogos(APP_LOGO_SLUGS);
const bySlug = new Map(logos.map((l) => [l.slug, l]));
const dist = fileURLToPath(new URL("../dist/app-logos/", import.meta.url));

describe("the app logo list", () => {
  it("has the 113 slugs once each", () => {
    expect(APP_LOGO_SLUGS).toHaveLength(113);
    expect(new Set(APP_LOGO_SLUGS).size).toBe(113);
    for (const slug of APP_LOGO_SLUGS) expect(slug).toMatch(/^[a-z0-9_]+$/);
  });

  it("gives a URL only for listed slugs", () => {
    expect(appLogoUrl("google_calendar")).toBe("/app-logos/google_calendar.svg");
    expect(appLogoUrl("myspace")).toBeNull();
    expect(hasAppLogo("Slack")).toBe(false);
  });
});

describe("generated logos", () => {
  it("are one well-formed SVG file per listed slug", () => {
    expect(logos.map((l) => l.fileName)).toEqual(APP_LOGO_SLUGS.map((s) => `app-logos/${s}.svg`));
    for (const { svg, slug } of logos) {
      expect(svg, slug).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="[-\d. ]+" role="img"><title>[^<]+<\/title>/);
      expect(svg.trimEnd().endsWith("</svg>"), slug).toBe(true);
      expect(svg, slug).not.toContain("undefined");
    }
  });

  it("use brand artwork where an icon set has the brand, else a lettered tile", () => {
    const kinds = (slugs: string[]) => slugs.map((s) => bySlug.get(s)!.source.kind);
    expect(kinds(["github", "google_calendar", "stack_exchange", "reddit_ads", "zoho_mail"])).toEqual(
      Array(5).fill("simple-icons"),
    );
    expect(kinds(["slack", "salesforce", "microsoft_teams", "linkedin"])).toEqual(Array(4).fill("logos"));
    expect(kinds(["attio", "servicem8", "ynab"])).toEqual(["tile", "tile", "tile"]);
    expect(bySlug.get("github")!.svg).toContain("<title>GitHub</title>");
    expect(bySlug.get("servicem8")!.svg).toContain(">S</text>");
    const artwork = logos.filter((l) => l.source.kind !== "tile").length;
    expect(artwork).toBeGreaterThanOrEqual(85);
  });

  it("centre wide artwork in a square view", () => {
    // The Yandex mark is 512 x 201.
    expect(bySlug.get("yandex")!.svg).toContain('viewBox="0 -155.5 512 512"');
  });

  it("escape names and read slugs as words", () => {
    expect(escapeXml(`a<b>&"c'`)).toBe("a&#60;b&#62;&#38;&#34;c&#39;");
    expect(displayName("zoho_books")).toBe("Zoho Books");
  });

  it.skipIf(!existsSync(dist))("are exactly the files of the built UI", () => {
    const files = readdirSync(dist).sort();
    expect(files).toEqual(APP_LOGO_SLUGS.map((s) => `${s}.svg`).sort());
    for (const logo of logos) expect(readFileSync(dist + `${logo.slug}.svg`, "utf8")).toBe(logo.svg);
  });
});
