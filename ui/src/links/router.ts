// Where a link clicked in a reply goes: a platform page to the Tessel window,
// a fragment nowhere, a local page to the page panel, another local file to
// the system through the folder, a contact link (mailto:, irc:, ircs:,
// xmpp:) to the system's handler for it, anything else to the browser.

export const TESSEL_HOST = "tessel.vantorel.com";

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const CONTACT = /^(mailto|irc|ircs|xmpp):/i;

export type Route =
  | { kind: "nothing" }
  | { kind: "tessel"; path: string }
  | { kind: "page"; href: string }
  | { kind: "local"; href: string }
  | { kind: "contact"; href: string }
  | { kind: "browser"; href: string };

export function isLocal(href: string): boolean {
  const h = href.trim();
  if (!h || h.startsWith("#")) return false;
  return /^file:/i.test(h) || !SCHEME.test(h);
}

// The part of a link before any "?" or "#" ends in .htm or .html.
export function isPageLink(href: string): boolean {
  return /\.html?$/i.test(href.trim().split(/[?#]/)[0]);
}

function tesselPath(href: string): string | null {
  let u: URL;
  try {
    u = new URL(href.trim());
  } catch {
    return null;
  }
  if (u.protocol !== "https:" || u.hostname !== TESSEL_HOST || u.port !== "") return null;
  return `${u.pathname}${u.search}${u.hash}`;
}

export function route(href: string): Route {
  const h = href.trim();
  const tessel = tesselPath(h);
  if (tessel !== null) return { kind: "tessel", path: tessel };
  if (!h || h.startsWith("#")) return { kind: "nothing" };
  if (isLocal(h)) return isPageLink(h) ? { kind: "page", href } : { kind: "local", href };
  if (CONTACT.test(h)) return { kind: "contact", href: h };
  return { kind: "browser", href: h };
}

export interface LinkOps {
  openTessel(path: string): Promise<unknown>;
  openUrl(url: string): Promise<unknown>;
  openContactLink(url: string): Promise<unknown>;
  openWorkspaceLink(workspaceId: string, href: string): Promise<unknown>;
  showPage(workspaceId: string, href: string): void;
}

// Follows a link; answers the error text to show, or null.
export async function follow(
  ops: LinkOps,
  href: string,
  folderId: string | null,
  errorText: (err: unknown) => string,
): Promise<string | null> {
  const r = route(href);
  try {
    switch (r.kind) {
      case "nothing":
        return null;
      case "tessel":
        await ops.openTessel(r.path);
        return null;
      case "page":
      case "local":
        if (!folderId) return `Couldn't open ${href}: open the chat's folder first.`;
        if (r.kind === "page") ops.showPage(folderId, href);
        else await ops.openWorkspaceLink(folderId, href);
        return null;
      case "contact":
        await ops.openContactLink(r.href);
        return null;
      case "browser":
        await ops.openUrl(r.href);
        return null;
    }
  } catch (err) {
    // The native refusals begin with the path they refuse: said once.
    const why = errorText(err);
    return `Couldn't open ${href}: ${why.startsWith(`${href}: `) ? why.slice(href.length + 2) : why}`;
  }
}

// A link inside an approval card: the same rules without a folder, and a
// failure is dropped (the card has no place to show it).
export async function followCard(ops: LinkOps, href: string): Promise<void> {
  await follow(ops, href, null, () => "");
}

// The local page links a reply's text ends on: Markdown link targets
// "](target)" with optional angle brackets and an optional quoted title.
export function pagesNamed(text: string): string[] {
  const out: string[] = [];
  const re = /\]\(\s*(?:<([^>\n]*)>|([^\s)]+))(?:\s+(?:"[^"\n]*"|'[^'\n]*'))?\s*\)/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const target = m[1] ?? m[2] ?? "";
    if (isLocal(target) && isPageLink(target)) out.push(target);
  }
  return out;
}

export function lastPageNamed(text: string): string | null {
  const pages = pagesNamed(text);
  return pages.length ? pages[pages.length - 1] : null;
}
