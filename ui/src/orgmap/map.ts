// The organization map's model: automation states, groups, runs and the run graph.
import { relativeTime } from "../activity/time";

export interface Automation {
  uuid: string;
  name: string;
  online?: boolean;
  status?: string | null;
  error?: string | null;
  run?: { state?: string; started_at?: string | null; finished_at?: string | null } | null;
}

export interface OrgMap {
  at?: number;
  automations?: Automation[];
  agents?: { name: string; role?: string }[];
  apps?: { slug: string; name: string }[];
  tools?: { handle: string; name: string }[];
  notes?: string[];
}

export type AutomationState = "running" | "failed" | "idle";

export function automationState(a: Automation): AutomationState {
  if (a.run?.state === "running") return "running";
  if (a.run?.state === "failed" || a.error) return "failed";
  return "idle";
}

export function statusLine(a: Automation, now: number): string {
  if (!a.online) return a.status || "Offline";
  if (!a.run) return "Online, never ran";
  if (a.run.state === "running") {
    const r = relativeTime(a.run.started_at, now);
    return r ? `Running, started ${r}` : "Running";
  }
  const r = relativeTime(a.run.finished_at || a.run.started_at, now);
  return `${a.run.state === "failed" ? "Failed" : "Finished"}${r ? ` ${r}` : ""}`;
}

export const GROUP_SHOWN = 6;

// The entries shown, and what follows them: "See all N", "Show fewer", "and N more" or nothing.
export function groupView<T>(items: T[], seeAll: boolean | null) {
  if (items.length <= GROUP_SHOWN) return { shown: items, more: null as string | null };
  if (seeAll === null) return { shown: items.slice(0, GROUP_SHOWN), more: `and ${items.length - GROUP_SHOWN} more` };
  return seeAll ? { shown: items, more: "Show fewer" } : { shown: items.slice(0, GROUP_SHOWN), more: `See all ${items.length}` };
}

export function latestRuns(list: Automation[]) {
  const out: { name: string; at: string; what: "started" | "failed" | "finished"; uuid: string }[] = [];
  for (const a of list) {
    const at = a.run ? a.run.finished_at || a.run.started_at : null;
    if (!a.run || !at || !Number.isFinite(Date.parse(at))) continue;
    out.push({ name: a.name, at, uuid: a.uuid, what: a.run.state === "running" ? "started" : a.run.state === "failed" ? "failed" : "finished" });
  }
  return out.sort((x, y) => Date.parse(y.at) - Date.parse(x.at)).slice(0, 5);
}

export function sphereLabel(list: Automation[]): string {
  const states = list.map(automationState);
  return `${list.length} automations: ${states.filter((s) => s === "running").length} running, ${states.filter((s) => s === "failed").length} failed`;
}

// The run graph: columns of unique nodes, edges once each, the live step highlighted.
export interface GraphInput {
  graph?: { agents?: { role: string; tasks?: { name: string; tools?: { name: string; app?: string | null }[] }[] }[] } | null;
  live?: { agent?: string; task?: string; tool?: string } | null;
}

export function runGraph(d: GraphInput) {
  const columns: Record<"Agents" | "Tasks" | "Tools" | "Apps", { key: string; label: string; live: boolean }[]> = {
    Agents: [],
    Tasks: [],
    Tools: [],
    Apps: [],
  };
  const seen = new Set<string>();
  const edges: { from: string; to: string; live: boolean }[] = [];
  const edgeSeen = new Set<string>();
  const live = new Set<string>();
  if (d.live?.agent) live.add(`agent:${d.live.agent}`);
  if (d.live?.agent && d.live.task) live.add(`task:${d.live.agent}/${d.live.task}`);
  if (d.live?.tool) live.add(`tool:${d.live.tool}`);
  const node = (col: keyof typeof columns, key: string, label: string) => {
    if (seen.has(key)) return;
    seen.add(key);
    columns[col].push({ key, label, live: live.has(key) });
  };
  const edge = (from: string, to: string) => {
    const k = `${from}\n${to}`;
    if (edgeSeen.has(k)) return;
    edgeSeen.add(k);
    edges.push({ from, to, live: live.has(from) && live.has(to) });
  };
  for (const agent of d.graph?.agents ?? []) {
    const a = `agent:${agent.role}`;
    node("Agents", a, agent.role);
    for (const task of agent.tasks ?? []) {
      const t = `task:${agent.role}/${task.name}`;
      node("Tasks", t, task.name);
      edge(a, t);
      for (const tool of task.tools ?? []) {
        const tk = `tool:${tool.name}`;
        node("Tools", tk, tool.name);
        edge(t, tk);
        if (tool.app) {
          const ak = `app:${tool.app}`;
          node("Apps", ak, tool.app);
          edge(tk, ak);
        }
      }
    }
  }
  const cols = (Object.keys(columns) as (keyof typeof columns)[])
    .filter((c) => columns[c].length)
    .map((c) => ({ title: c, nodes: columns[c] }));
  return { columns: cols, edges };
}

// An edge from the middle of one box's right side to the middle of the other's left side.
export function edgePath(a: { right: number; midY: number }, b: { left: number; midY: number }): string {
  const h = (b.left - a.right) / 2;
  return `M ${a.right} ${a.midY} C ${a.right + h} ${a.midY}, ${b.left - h} ${b.midY}, ${b.left} ${b.midY}`;
}

// A wire from a card's edge to the sphere's circle.
export function wirePath(card: { left: number; right: number; top: number; bottom: number }, box: { left: number; top: number; width: number; height: number }): string {
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  const sx = (card.left + card.right) / 2 < cx ? card.right : card.left;
  const sy = (card.top + card.bottom) / 2;
  const r = 0.36 * Math.min(box.width, box.height);
  const angle = Math.atan2(sy - cy, sx - cx);
  const ex = cx + r * Math.cos(angle);
  const ey = cy + r * Math.sin(angle);
  const k = 0.55 * (ex - sx);
  return `M ${sx} ${sy} C ${sx + k} ${sy}, ${ex - 0.4 * k} ${ey}, ${ex} ${ey}`;
}
