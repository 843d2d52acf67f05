// Which catalog apps the Integrations pane shows, in which order and page.
import { matchesApp } from "../../backend/connections";
import type { Connection } from "../../backend/types";

export interface CatalogApp {
  slug: string;
  name: string;
  description?: string;
  category?: string;
  connected?: boolean;
  tools?: number;
  triggers?: number;
}

export interface SearchRow {
  slug: string;
  matches?: string[];
}

export interface ShownApp extends CatalogApp {
  isConnected: boolean;
  matches?: string[];
}

export const PAGE_SIZE = 24;

export function shownApps(
  catalog: CatalogApp[],
  connections: Connection[],
  opts: { query: string; search: SearchRow[] | null; tab: "all" | "connected"; category: string },
): ShownApp[] {
  const marked: ShownApp[] = catalog.map((a) => ({
    ...a,
    isConnected: a.connected === true || connections.some((c) => matchesApp(c, a.slug, a.name)),
  }));
  const q = opts.query.trim();
  let list: ShownApp[];
  if (!q) {
    list = [...marked].sort((a, b) => Number(b.isConnected) - Number(a.isConnected) || a.name.localeCompare(b.name));
  } else {
    const bySlug = new Map(marked.map((a) => [a.slug, a]));
    const first: ShownApp[] = [];
    for (const row of opts.search ?? []) {
      const app = bySlug.get(row.slug);
      if (app && !first.includes(app)) first.push({ ...app, matches: row.matches });
    }
    const taken = new Set(first.map((a) => a.slug));
    const lower = q.toLowerCase();
    list = [...first, ...marked.filter((a) => !taken.has(a.slug) && a.name.toLowerCase().includes(lower))];
  }
  if (opts.tab === "connected") list = list.filter((a) => a.isConnected);
  if (opts.category) list = list.filter((a) => (a.category || "Other") === opts.category);
  return list;
}

// "<category> · <count>", sorted by name with "Other" last.
export function categories(catalog: CatalogApp[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const a of catalog) counts.set(a.category || "Other", (counts.get(a.category || "Other") ?? 0) + 1);
  return [...counts].sort(([a], [b]) => (a === "Other" ? 1 : b === "Other" ? -1 : a.localeCompare(b)));
}

export function page<T>(list: T[], index: number): { items: T[]; pages: number; index: number } {
  const pages = Math.max(1, Math.ceil(list.length / PAGE_SIZE));
  const i = Math.min(Math.max(0, index), pages - 1);
  return { items: list.slice(i * PAGE_SIZE, (i + 1) * PAGE_SIZE), pages, index: i };
}

export function emptyText(query: string, category: string, tab: "all" | "connected"): string {
  const q = query.trim();
  if (q) return `No app matches “${q}”${category ? ` in ${category}` : ""}.`;
  if (category) return `No connected app in ${category}.`;
  return tab === "connected" ? "You haven't connected any app in this organization yet." : "No apps.";
}

export const appCount = (n: number): string => `${n} app${n === 1 ? "" : "s"}`;

export const tokenSavable = (text: string, saving: boolean): boolean => !saving && text.trim().length >= 8;

export const tokenError = (text: string): string =>
  text.includes("invalid_token") ? "Vantorel Tessel didn't accept this token. Copy it again from Tessel." : text;

export const connectionsNote = (error: string): string | null =>
  error.includes("tessel_connections_unavailable")
    ? "Pellora couldn't read your connections: Tessel answered with a page other than its Connections, so it may have moved or changed it. Your apps still show connected as Tessel's API reports them."
    : error.includes("tessel_signed_out")
      ? "Your own connections show here once Pellora's Vantorel window is signed in."
      : error;

export function filterActions<T extends { name?: string; description?: string }>(list: T[], filter: string): T[] {
  const f = filter.trim().toLowerCase();
  if (!f) return list;
  return list.filter((a) => `${a.name ?? ""} ${a.description ?? ""}`.toLowerCase().includes(f));
}
