// Which picture an app's logo tile shows: a shipped logo file, a drawn icon,
// or a letter on a coloured tile.
import { APP_LOGO_SLUGS, hasAppLogo } from "../apps/logos";
import { normalize } from "../backend/connections";

export interface IconEntry {
  color: string;
  path?: string;
  glyph?: string;
}

// The built-in icon table's entries whose mark reads best as a letter; its
// drawn entries are `ICON_PATHS` (iconPaths.ts), loaded when a tile needs them.
export const GLYPH_ICONS: Record<string, IconEntry> = {
  canva: { color: "#00c4cc", glyph: "C" },
  dynamics365: { color: "#0b53ce", glyph: "D" },
  googlesuper: { color: "#4285f4", glyph: "G" },
  linkedin: { color: "#0a66c2", glyph: "in" },
  microsoft_excel: { color: "#217346", glyph: "X" },
  microsoft_onedrive: { color: "#0078d4", glyph: "OD" },
  microsoft_outlook: { color: "#0078d4", glyph: "O" },
  microsoft_sharepoint: { color: "#038387", glyph: "S" },
  microsoft_teams: { color: "#6264a7", glyph: "T" },
  microsoft_word: { color: "#2b579a", glyph: "W" },
  monday: { color: "#ff3d57", glyph: "m" },
  salesforce: { color: "#00a1e0", glyph: "SF" },
  slack: { color: "#4a154b", glyph: "#" },
  slackbot: { color: "#4a154b", glyph: "#" },
};

const EXTRA_NAMES: Record<string, string> = {
  digitalocean: "digital_ocean",
  huggingface: "hugging_face",
  saps4hana: "sap_s4hana",
  monday: "monday",
  mondaycom: "monday",
  microsoftword: "microsoft_word",
  word: "microsoft_word",
  excel: "microsoft_excel",
  outlook: "microsoft_outlook",
  onedrive: "microsoft_onedrive",
  sharepoint: "microsoft_sharepoint",
  teams: "microsoft_teams",
  googlemeet: "googlemeet",
  googleads: "googleads",
  bigquery: "googlebigquery",
  googlephotos: "googlephotos",
  googletasks: "googletasks",
  notebooklm: "notebook_lm",
  stackexchange: "stack_exchange",
  pinterestads: "pinterest_ads",
  redditads: "reddit_ads",
  tiktokads: "tiktok_ads",
};

// Normalized app name → slug.
export const NAMES: Record<string, string> = Object.fromEntries([
  ...APP_LOGO_SLUGS.map((s) => [normalize(s), s] as const),
  ...Object.keys(GLYPH_ICONS).map((s) => [normalize(s), s] as const),
  ...Object.entries(EXTRA_NAMES),
]);

export type LogoPick =
  | { kind: "file"; url: string }
  | { kind: "path"; path: string; color: string }
  | { kind: "glyph"; glyph: string; color: string; fontScale: number };

// The same colour on every run for the same text.
export function tileHue(text: string): number {
  let h = 0;
  for (const ch of text) h = (h * 31 + ch.codePointAt(0)!) % 360;
  return h;
}

// `drawn` is the table's drawn entries, null while they are not loaded (the
// tile then shows its letter).
export function pickLogo(slug: string, name: string, drawn: Record<string, IconEntry> | null = null): LogoPick {
  const norm = normalize(name);
  const named = Object.hasOwn(NAMES, norm) ? NAMES[norm] : undefined;
  const fileSlug = hasAppLogo(slug) ? slug : named;
  if (fileSlug && hasAppLogo(fileSlug)) return { kind: "file", url: `/app-logos/${fileSlug}.svg` };
  const entryOf = (key: string | undefined) =>
    key === undefined ? undefined : Object.hasOwn(GLYPH_ICONS, key) ? GLYPH_ICONS[key] : drawn && Object.hasOwn(drawn, key) ? drawn[key] : undefined;
  const entry = entryOf(slug) ?? entryOf(named);
  if (entry?.path) return { kind: "path", path: entry.path, color: entry.color };
  const glyph = entry?.glyph ?? (name.trim() ? name.trim()[0].toUpperCase() : "?");
  const color = entry?.color ?? `hsl(${tileHue(slug || norm)} 45% 52%)`;
  return { kind: "glyph", glyph, color, fontScale: [...glyph].length >= 2 ? 0.36 : 0.44 };
}

// The drawn entries, fetched once on first need; `onIconPaths` wakes the tiles
// that showed a letter meanwhile.
let paths: Record<string, IconEntry> | null = null;
let loading: Promise<void> | null = null;
const waiting = new Set<() => void>();

export function loadIconPaths(): Promise<void> {
  loading ??= import("./iconPaths").then(
    (m) => {
      paths = m.ICON_PATHS;
      for (const wake of waiting) wake();
    },
    () => {
      // A later tile asks again.
      loading = null;
    },
  );
  return loading;
}
export const iconPaths = (): Record<string, IconEntry> | null => paths;
export function onIconPaths(wake: () => void): () => void {
  waiting.add(wake);
  return () => waiting.delete(wake);
}
