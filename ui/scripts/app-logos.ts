// Generates the /app-logos/<slug>.svg files at build time: brand artwork from the
// icon packages where they have the brand, else a lettered tile.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import * as simpleIcons from "simple-icons";

type Source =
  | { kind: "simple-icons"; slug: string }
  | { kind: "logos"; name: string }
  | { kind: "tile" };

export interface AppLogo {
  slug: string;
  fileName: string; // "app-logos/slack.svg"
  source: Source;
  svg: string;
}

// Apps the icon packages know under another name, or only through their maker.
const SIMPLE_ICONS_ALIASES: Record<string, string> = {
  discordbot: "discord",
  googlesuper: "google",
  pinterest_ads: "pinterest",
  reddit_ads: "reddit",
  roam: "roamresearch",
  tiktok_ads: "tiktok",
  zoho_bigin: "zoho",
  zoho_books: "zoho",
  zoho_desk: "zoho",
  zoho_mail: "zoho",
};

// Full-colour marks for brands that the monochrome set does not carry.
const LOGOS_NAMES: Record<string, string> = {
  dynamics365: "microsoft-icon",
  eventbrite: "eventbrite-icon",
  linkedin: "linkedin-icon",
  microsoft_excel: "microsoft-icon",
  microsoft_onedrive: "microsoft-onedrive",
  microsoft_outlook: "microsoft-icon",
  microsoft_sharepoint: "microsoft-icon",
  microsoft_teams: "microsoft-teams",
  productboard: "productboard-icon",
  salesforce: "salesforce",
  slack: "slack-icon",
  slackbot: "slack-icon",
  yandex: "yandex-ru",
  zeplin: "zeplin",
};

interface SimpleIcon {
  title: string;
  slug: string;
  hex: string;
  path: string;
}

interface IconifySet {
  width?: number;
  height?: number;
  icons: Record<string, { body: string; width?: number; height?: number; left?: number; top?: number }>;
}

let simpleBySlug: Map<string, SimpleIcon> | undefined;
function simpleIcon(slug: string): SimpleIcon | undefined {
  if (!simpleBySlug) {
    simpleBySlug = new Map();
    for (const value of Object.values(simpleIcons) as unknown[]) {
      const icon = value as Partial<SimpleIcon> | null;
      if (icon && typeof icon.slug === "string" && typeof icon.path === "string") {
        simpleBySlug.set(icon.slug, icon as SimpleIcon);
      }
    }
  }
  return simpleBySlug.get(slug);
}

let logoSet: IconifySet | undefined;
function logosSet(): IconifySet {
  if (!logoSet) {
    const require = createRequire(import.meta.url);
    const file = require.resolve("@iconify-json/logos/icons.json");
    logoSet = JSON.parse(readFileSync(file, "utf8")) as IconifySet;
  }
  return logoSet;
}

export function escapeXml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function sourceFor(slug: string): Source {
  const logo = LOGOS_NAMES[slug];
  if (logo) return { kind: "logos", name: logo };
  const simple = SIMPLE_ICONS_ALIASES[slug] ?? slug.replace(/_/g, "");
  if (simpleIcon(simple)) return { kind: "simple-icons", slug: simple };
  return { kind: "tile" };
}

// A readable name from a slug: "zoho_books" -> "Zoho Books".
export function displayName(slug: string): string {
  return slug
    .split("_")
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(" ");
}

function simpleSvg(slug: string, iconSlug: string): string {
  const icon = simpleIcon(iconSlug)!;
  // The set's own title ("Google Calendar") unless the app is a product of that brand.
  const title = iconSlug === slug.replace(/_/g, "") ? icon.title : displayName(slug);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" role="img">` +
    `<title>${escapeXml(title)}</title>` +
    `<path fill="#${icon.hex}" d="${icon.path}"/></svg>\n`
  );
}

// Non-square artwork is centred in a square view so every logo fills the same box.
function logosSvg(slug: string, name: string): string {
  const set = logosSet();
  const icon = set.icons[name];
  if (!icon) throw new Error(`icon ${name} is missing from the logo set`);
  const width = icon.width ?? set.width ?? 16;
  const height = icon.height ?? set.height ?? 16;
  const side = Math.max(width, height);
  const left = (icon.left ?? 0) - (side - width) / 2;
  const top = (icon.top ?? 0) - (side - height) / 2;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${left} ${top} ${side} ${side}" role="img">` +
    `<title>${escapeXml(displayName(slug))}</title>${icon.body}</svg>\n`
  );
}

// A stable colour per slug, so tiles tell apps apart.
function tileHue(slug: string): number {
  let h = 2166136261;
  for (let i = 0; i < slug.length; i++) {
    h ^= slug.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h % 360;
}

function tileSvg(slug: string): string {
  const name = displayName(slug);
  const letter = escapeXml(name.charAt(0));
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" role="img">` +
    `<title>${escapeXml(name)}</title>` +
    `<rect width="24" height="24" rx="5" fill="hsl(${tileHue(slug)}, 55%, 45%)"/>` +
    `<text x="12" y="16.5" text-anchor="middle" font-family="Inter, system-ui, sans-serif" ` +
    `font-size="13" font-weight="600" fill="#fff">${letter}</text></svg>\n`
  );
}

export function generateLogos(slugs: readonly string[]): AppLogo[] {
  return slugs.map((slug) => {
    const source = sourceFor(slug);
    const svg =
      source.kind === "simple-icons"
        ? simpleSvg(slug, source.slug)
        : source.kind === "logos"
          ? logosSvg(slug, source.name)
          : tileSvg(slug);
    return { slug, fileName: `app-logos/${slug}.svg`, source, svg };
  });
}
