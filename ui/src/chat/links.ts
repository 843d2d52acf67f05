// Where a link clicked in a reply goes: a fragment does nothing; a local link
// opens through the chat's folder (which must be open); any other link goes
// to the system browser. Answers the error text to show, or null.
import { messageOf } from "../app/status";

export interface LinkOps {
  openUrl(url: string): Promise<unknown>;
  openWorkspaceLink(workspaceId: string, href: string): Promise<unknown>;
}

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

export type LinkRoute = "nothing" | "local" | "browser";

export function linkRoute(href: string): LinkRoute {
  const h = href.trim();
  if (!h || h.startsWith("#")) return "nothing";
  if (/^file:/i.test(h) || !SCHEME.test(h)) return "local";
  return "browser";
}

export async function routeLink(ops: LinkOps, href: string, folderId: string | null): Promise<string | null> {
  const route = linkRoute(href);
  if (route === "nothing") return null;
  try {
    if (route === "local") {
      if (!folderId) return `Couldn't open ${href}: open the chat's folder first.`;
      await ops.openWorkspaceLink(folderId, href);
    } else await ops.openUrl(href);
    return null;
  } catch (err) {
    return `Couldn't open ${href}: ${messageOf(err)}`;
  }
}
