// The app connections every screen shares: reads with the organization's
// cache, storing a fresh list, the connect flow and connect links.
import type { Backend } from "../backend";
import type { Connection, TesselOrg } from "../backend/types";
import { connectFlows, linkResultMessage, browserNote, type ConnectResult, type FlowCallbacks, type Goal } from "./flow";
import { messageOf } from "../backend/status";

export interface ConnectionCache {
  connections<T>(org: string): T | undefined;
  setConnections(org: string, list: unknown): void;
}

export type AppConnections = ReturnType<typeof appConnections>;

export function appConnections(
  backend: Backend,
  cache: ConnectionCache,
  timing: { sleep?: (ms: number) => Promise<void>; now?: () => number } = {},
) {
  const cached = (org: string): Connection[] => {
    const list = cache.connections<Connection[]>(org);
    return Array.isArray(list) ? list : [];
  };
  // Caches the list under the organization and sends it for the linked account's organization.
  async function store(org: string, list: Connection[]): Promise<void> {
    cache.setConnections(org, list);
    try {
      const account = await backend.tesselAccount();
      if (account?.state === "linked" && account.org?.uuid) await backend.tesselSaveConnections(account.org.uuid, list);
    } catch {
      // The Hub's copy catches up on the next read.
    }
  }
  const connect = connectFlows({
    openConnect: (g) => backend.openTesselConnect(g),
    closeConnect: () => backend.closeTesselConnect(),
    stage: () => backend.tesselConnectStage(),
    connections: (org) => backend.tesselConnections(org),
    cached,
    store,
    sleep: timing.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms))),
    now: timing.now ?? (() => Date.now()),
  });
  return {
    cached,
    read: (org: string) => backend.tesselConnections(org),
    store,
    connect: (goal: Goal, cb?: FlowCallbacks): Promise<ConnectResult> => connect(goal, cb),
  };
}

const APP_SLUG = /^[a-z0-9_]{1,64}$/;

// The connect banners that send the person to the account section.
export const needsAccount = (text: string | null): boolean => !!text && text.includes("(Settings → Vantorel account)");

// Handles the waiting connect link, if any; `banner` shows each message in turn.
export async function takeConnectLink(backend: Backend, apps: AppConnections, banner: (text: string) => void): Promise<void> {
  let link;
  try {
    link = await backend.takeConnectLink();
  } catch {
    return;
  }
  if (!link) return;
  const app = typeof link.app === "string" ? link.app : "";
  if (!APP_SLUG.test(app)) return banner("Pellora ignored a connect link: it didn't name an app.");
  let org: TesselOrg;
  let name = app;
  try {
    const account = await backend.tesselAccount();
    if (account?.state !== "linked")
      return banner("Link your Vantorel account in Pellora first (Settings → Vantorel account), then connect the app again.");
    if (link.org) {
      const orgs = await backend.tesselOrgs();
      const found = (Array.isArray(orgs) ? orgs : []).find((o) => o.uuid === link.org);
      if (!found) return banner("Pellora ignored a connect link: its organization isn't one of yours.");
      org = found;
    } else {
      if (!account.org) return banner("Choose your Vantorel organization in Pellora first (Settings → Vantorel account).");
      org = account.org;
    }
    try {
      const catalog = await backend.tesselCatalog();
      const entry = (Array.isArray(catalog) ? catalog : []).find((c) => (c as { slug?: unknown }).slug === app) as
        | { name?: unknown }
        | undefined;
      if (entry && typeof entry.name === "string" && entry.name) name = entry.name;
    } catch {
      // The slug stands in for the name.
    }
  } catch (err) {
    return banner(`Pellora couldn't start connecting ${app}: ${messageOf(err)}`);
  }
  try {
    const result = await apps.connect(
      { org: org.name, slug: app, name },
      {
        opened: () =>
          banner(`Connecting ${name} in ${org.name}: sign in and allow access in the Vantorel window. It closes by itself once it's connected.`),
        browser: () => banner(browserNote(name)),
      },
    );
    banner(linkResultMessage(result.state, name, org.name));
  } catch (err) {
    banner(`Pellora couldn't open the Vantorel window to connect ${name}: ${messageOf(err)}`);
  }
}
