// The connect flow: opens an app's new connection in the platform window and
// watches until the connection shows up, the window closes or time runs out.
import { matchesApp, normalize } from "../backend/connections";
import type { Connection } from "../backend/types";

export interface Goal {
  org?: string | null;
  slug: string;
  name: string;
}

export type ResultState = "connected" | "unconfirmed" | "closed" | "moved" | "not_offered" | "timeout";
export interface ConnectResult {
  state: ResultState;
  connection?: Connection;
}

export interface FlowDeps {
  openConnect(goal: Goal): Promise<unknown>;
  closeConnect(): Promise<unknown>;
  stage(): Promise<string>;
  connections(org: string): Promise<Connection[]>;
  cached(org: string): Connection[];
  // Caches the list and sends it to the Hub; never fails.
  store(org: string, list: Connection[]): Promise<void>;
  sleep(ms: number): Promise<void>;
  now(): number;
}

export interface FlowCallbacks {
  opened?: () => void;
  browser?: () => void;
}

export const WATCH_MS = 900_000;
export const TICK_MS = 1_000;
export const BROWSER_READ_MS = 3_000;
export const RETURN_GRACE_MS = 1_500;

export const connectionKey = (c: Connection): string =>
  c.uuid === "private" ? `app:${c.tool || normalize(c.application)}` : c.uuid;

interface Running {
  browsers: (() => void)[];
  inBrowser: boolean;
  result: Promise<ConnectResult>;
}

export function connectFlows(deps: FlowDeps) {
  const running = new Map<string, Running>();

  async function run(goal: Goal, flow: Running, cb: FlowCallbacks): Promise<ConnectResult> {
    const org = goal.org ?? "";
    const read = () => deps.connections(org);
    const [before] = await Promise.all([
      read().catch(() => deps.cached(org)),
      deps.openConnect(goal).then(() => cb.opened?.()),
    ]);
    const known = new Set(before.map(connectionKey));
    const fresh = (list: Connection[]) => list.find((c) => matchesApp(c, goal.slug, goal.name) && !known.has(connectionKey(c)));
    const start = deps.now();
    let lastBrowserRead = -Infinity;
    while (deps.now() - start < WATCH_MS) {
      await deps.sleep(TICK_MS);
      const stage = await deps.stage().catch(() => "started");
      if (stage === "moved" || stage === "not_offered") return { state: stage };
      if (stage === "browser") {
        if (!flow.inBrowser) {
          flow.inBrowser = true;
          for (const b of flow.browsers) b();
        }
        if (deps.now() - lastBrowserRead < BROWSER_READ_MS) continue;
        lastBrowserRead = deps.now();
        const list = await read().catch(() => null);
        const found = list && fresh(list);
        if (list && found) {
          await deps.store(org, list);
          await deps.closeConnect().catch(() => {});
          return { state: "connected", connection: found };
        }
        continue;
      }
      if (stage === "returned" || stage === "closed") {
        const list = await read().catch(() => null);
        const found = list ? fresh(list) : undefined;
        if (stage === "returned" && !found) continue;
        if (list) await deps.store(org, list);
        if (stage === "returned") await deps.sleep(RETURN_GRACE_MS);
        await deps.closeConnect().catch(() => {});
        if (!found) return { state: "closed" };
        return { state: stage === "returned" ? "connected" : "unconfirmed", connection: found };
      }
    }
    return { state: "timeout" };
  }

  return function connect(goal: Goal, cb: FlowCallbacks = {}): Promise<ConnectResult> {
    const key = `${goal.org ?? ""}\n${goal.slug}`;
    const same = running.get(key);
    if (same) {
      void deps.openConnect(goal).then(() => cb.opened?.(), () => {});
      if (cb.browser) {
        same.browsers.push(cb.browser);
        if (same.inBrowser) cb.browser();
      }
      return same.result;
    }
    const flow: Running = { browsers: cb.browser ? [cb.browser] : [], inBrowser: false, result: Promise.resolve({ state: "timeout" }) };
    flow.result = run(goal, flow, cb).finally(() => {
      if (running.get(key) === flow) running.delete(key);
    });
    running.set(key, flow);
    return flow.result;
  };
}

export const browserNote = (name: string): string =>
  `Finish connecting ${name} in your browser: it opened there. Pellora sees it once Tessel lists it, even if you close the Vantorel window.`;

export function resultMessage(state: "moved" | "not_offered", name: string): string {
  return state === "moved"
    ? `Pellora couldn't open Tessel's Connections page: Tessel sent the Vantorel window somewhere else, so it may have moved the page. In that window, connect ${name} from Tools & Integrations › Connections › Browse Agent Apps.`
    : `Tessel doesn't offer ${name} to connect in this organization, or it's connected already. The Vantorel window shows the apps Tessel offers: pick it there if it's listed under another name.`;
}

// The connect banner's text at the end of a flow started by a link.
export function linkResultMessage(r: ResultState, name: string, org: string): string {
  switch (r) {
    case "moved":
    case "not_offered":
      return resultMessage(r, name);
    case "connected":
      return `${name} is connected in ${org}.`;
    case "unconfirmed":
      return `${name} was added in ${org}, but the Vantorel window closed before the authorization finished: if it didn't, connect it again.`;
    case "closed":
      return `The Vantorel window closed before ${name} was connected.`;
    case "timeout":
      return `No connection to ${name} came through yet.`;
  }
}
