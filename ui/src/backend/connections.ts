// The user's app connections, read from the platform's two connection pages.
import type { Connection, ConnectionPages } from "./types";

export const normalize = (name: string): string => name.toLowerCase().replace(/[^a-z0-9]/g, "");

const cellText = (el: Element) => (el.textContent ?? "").replace(/\s+/g, " ").trim();
const lastPart = (id: string) => id.split(":").at(-1) ?? "";

function parse(html: string): Document | null {
  if (typeof DOMParser === "undefined") return null;
  return new DOMParser().parseFromString(html, "text/html");
}

function olderPage(html: string): Connection[] {
  const doc = parse(html);
  if (!doc) return [];
  const out: Connection[] = [];
  const seen = new Set<string>();
  for (const link of Array.from(doc.querySelectorAll("a[href]"))) {
    const href = link.getAttribute("href") ?? "";
    if (!href.endsWith("/edit") || link.getAttribute("data-turbo-frame") !== "connections_side_panel") continue;
    const m = /\/connections\/([0-9a-fA-F-]{36})\/edit$/.exec(href);
    if (!m || seen.has(m[1])) continue;
    let row: Element | null = link.parentElement;
    while (row && row.children.length < 11) row = row.parentElement;
    if (!row) continue;
    seen.add(m[1]);
    const cells = Array.from(row.children).map(cellText);
    out.push({
      uuid: m[1],
      name: cells[0] || cellText(link),
      application: cells[4],
      createdBy: cells[5],
      type: cells[9],
    });
  }
  return out;
}

function agentApps(html: string, status: ConnectionPages["connectionStatus"]): Connection[] {
  const doc = parse(html);
  if (!doc) return [];
  const out: Connection[] = [];
  const seen = new Set<string>();
  for (const el of Array.from(doc.querySelectorAll('[data-tool-type="agent_app"][data-tool-id]'))) {
    const id = el.getAttribute("data-tool-id") ?? "";
    const connected = el.getAttribute("data-status") === "connected" || status?.[id]?.connected === true;
    if (!connected || !id || seen.has(id)) continue;
    seen.add(id);
    const application = (el.getAttribute("data-search-name") || el.getAttribute("data-sort-name") || lastPart(id)).trim();
    if (application) out.push({ uuid: "private", name: "", application, type: "", createdBy: "", tool: id });
  }
  return out;
}

// Whether a connection is one of the app (slug, name).
export function matchesApp(c: Connection, slug: string, name: string): boolean {
  const candidates = [c.application, c.tool ? lastPart(c.tool) : ""].map(normalize).filter(Boolean);
  const forms = [normalize(slug), normalize(name)];
  const slugParts = slug.split("_");
  if (slugParts.length > 1) forms.push(normalize(slugParts.slice(1).join("")));
  const words = name.trim().split(/\s+/);
  if (words.length > 1) forms.push(normalize(words.slice(1).join("")));
  return candidates.some((x) => forms.filter(Boolean).includes(x));
}

export function connectionsFromPages(pages: ConnectionPages): Connection[] {
  const older = pages.connections ? olderPage(pages.connections) : [];
  const apps = pages.agentApps ? agentApps(pages.agentApps, pages.connectionStatus) : [];
  const extra = apps.filter((a) => !older.some((c) => matchesApp(c, lastPart(a.tool ?? ""), a.application)));
  return [...older, ...extra];
}
