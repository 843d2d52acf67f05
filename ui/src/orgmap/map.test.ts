import { describe, expect, it } from "vitest";
import { relativeTime } from "../activity/time";
import { stopButtons, stopQuestion, stopSentence } from "../activity/stop";
import { automationState, groupView, latestRuns, runGraph, sphereLabel, statusLine, wirePath } from "./map";
import { automationBallCount, BACKGROUND_BALLS, CAMERA_DISTANCE, fitFov, pulse, SPHERE_EXTENT, SPHERE_FOV, spherePoint, spherePoints } from "./sphereMath";

const NOW = Date.parse("2026-06-01T12:00:00Z");
const ago = (s: number) => new Date(NOW - s * 1000).toISOString();

describe("relative times", () => {
  it.each([
    [ago(0), "just now"],
    [ago(59), "just now"],
    [ago(60), "1 min ago"],
    [ago(3599), "59 min ago"],
    [ago(3600), "1 h ago"],
    [ago(86400 * 2 + 5), "2 d ago"],
    [ago(-30), "just now"],
    ["not a date", ""],
    [null, ""],
  ])("%s", (when, text) => expect(relativeTime(when, NOW)).toBe(text));
});

describe("Stop all", () => {
  it.each([
    [null, "Stop all: off."],
    [{ stopped: false, user: { said: "x" } }, "Stop all: off."],
    [{ stopped: true, user: { said: "until Monday" } }, "Stop all is on — schedules paused, no write runs: yours (until Monday)."],
    [
      { stopped: true, user: { said: "a" }, org: { said: "audit" } },
      "Stop all is on — schedules paused, no write runs: yours (a); your organization's (audit): an admin of it lifts it.",
    ],
    [{ stopped: true, org: { said: "audit" }, org_admin: true }, "Stop all is on — schedules paused, no write runs: your organization's (audit)."],
  ])("%j", (s, text) => expect(stopSentence(s)).toBe(text));

  it("asks differently for the organization; an operator's stop can't be resumed here", () => {
    expect(stopQuestion(false)).toMatch(/^Stop everything\?/);
    expect(stopQuestion(true)).toMatch(/^Stop Pellora for your whole organization\?/);
    expect(stopButtons({ stopped: true, user: { by: "operator" } })).toEqual({ resume: true, resumeDisabled: true, org: null });
    expect(stopButtons({ stopped: true, org: { said: "x" }, org_admin: true })).toEqual({ resume: false, resumeDisabled: false, org: "resume" });
    expect(stopButtons({ stopped: false, org_admin: true }).org).toBe("stop");
  });
});

describe("the map", () => {
  it.each([
    [{ uuid: "a", name: "A", online: true, run: { state: "failed" } }, "failed"],
    [{ uuid: "a", name: "A", error: "boom" }, "failed"],
    [{ uuid: "a", name: "A", run: { state: "running" }, error: "boom" }, "running"],
    [{ uuid: "a", name: "A", online: true }, "idle"],
  ])("state %j", (a, s) => expect(automationState(a)).toBe(s));

  it.each([
    [{ uuid: "a", name: "A" }, "Offline"],
    [{ uuid: "a", name: "A", status: "Paused" }, "Paused"],
    [{ uuid: "a", name: "A", online: true }, "Online, never ran"],
    [{ uuid: "a", name: "A", online: true, run: { state: "running", started_at: ago(120) } }, "Running, started 2 min ago"],
    [{ uuid: "a", name: "A", online: true, run: { state: "running" } }, "Running"],
    [{ uuid: "a", name: "A", online: true, run: { state: "failed", started_at: ago(7200), finished_at: ago(30) } }, "Failed just now"],
    [{ uuid: "a", name: "A", online: true, run: { state: "done" } }, "Finished"],
  ])("status line %j", (a, text) => expect(statusLine(a, NOW)).toBe(text));

  it("groups: 6 shown, See all 7, Show fewer, and 1 more", () => {
    const seven = [1, 2, 3, 4, 5, 6, 7];
    expect(groupView(seven, false)).toEqual({ shown: seven.slice(0, 6), more: "See all 7" });
    expect(groupView(seven, true)).toEqual({ shown: seven, more: "Show fewer" });
    expect(groupView(seven, null)).toEqual({ shown: seven.slice(0, 6), more: "and 1 more" });
    expect(groupView(seven.slice(0, 6), false).more).toBeNull();
  });

  it("latest runs: newest five", () => {
    const list = Array.from({ length: 7 }, (_, i) => ({
      uuid: `u${i}`,
      name: `A${i}`,
      run: { state: i === 0 ? "running" : i === 1 ? "failed" : "ok", started_at: ago(1000 - i) },
    }));
    list.push({ uuid: "x", name: "never", run: null as never });
    const runs = latestRuns(list);
    expect(runs.map((r) => r.name)).toEqual(["A6", "A5", "A4", "A3", "A2"]);
    expect(latestRuns(list.slice(0, 2)).map((r) => r.what)).toEqual(["failed", "started"]);
  });

  it("the graph: unique nodes, single edges, the live step", () => {
    const g = runGraph({
      graph: {
        agents: [
          { role: "writer", tasks: [{ name: "draft", tools: [{ name: "gmail_send", app: "gmail" }, { name: "search" }] }] },
          { role: "checker", tasks: [{ name: "draft", tools: [{ name: "search" }] }] },
        ],
      },
      live: { agent: "writer", task: "draft", tool: "gmail_send" },
    });
    expect(g.columns.map((c) => [c.title, c.nodes.map((n) => n.label)])).toEqual([
      ["Agents", ["writer", "checker"]],
      ["Tasks", ["draft", "draft"]],
      ["Tools", ["gmail_send", "search"]],
      ["Apps", ["gmail"]],
    ]);
    expect(g.edges.length).toBe(6);
    expect(g.edges.filter((e) => e.live).map((e) => e.to)).toEqual(["task:writer/draft", "tool:gmail_send"]);
    expect(runGraph({ graph: null }).columns).toEqual([]);
  });

  it("a wire leaves a card left of the sphere from its right edge", () => {
    const nums = wirePath({ left: 0, right: 100, top: 40, bottom: 60 }, { left: 200, top: 0, width: 200, height: 100 })
      .match(/-?[\d.e-]+/g)!
      .map(Number);
    const k = 0.55 * (264 - 100);
    [100, 50, 100 + k, 50, 264 - 0.4 * k, 50, 264, 50].forEach((v, i) => expect(nums[i]).toBeCloseTo(v));
  });
});

describe("the sphere's arithmetic", () => {
  // The share of the box's half-width and half-height the sphere's outline takes.
  const filled = (w: number, h: number) => {
    const outline = Math.tan(Math.asin(SPHERE_EXTENT / CAMERA_DISTANCE));
    const halfHeight = Math.tan(((fitFov(w / h) / 2) * Math.PI) / 180);
    return { across: outline / (halfHeight * (w / h)), down: outline / halfHeight };
  };
  it.each([
    [1000, 500],
    [520, 520],
    [420, 600],
    [280, 560],
    [240, 760],
  ])("fits whole in a box of %i x %i px", (w, h) => {
    const f = filled(w, h);
    expect(f.across).toBeLessThanOrEqual(1);
    expect(f.down).toBeLessThanOrEqual(1);
    // And is drawn large: it fills the box's shorter side as the base view does.
    expect(Math.max(f.across, f.down)).toBeCloseTo(filled(600, 600).down, 5);
  });
  it("keeps the base view in a box wider than tall", () => {
    expect(fitFov(1.6)).toBe(SPHERE_FOV);
    expect(fitFov(1)).toBe(SPHERE_FOV);
    expect(fitFov(0)).toBe(SPHERE_FOV);
  });

  it("spreads points by the golden angle on the unit sphere", () => {
    expect(spherePoint(0, 1)).toEqual([1, 0, 0]);
    expect(spherePoint(0, 5)[1]).toBe(1);
    expect(spherePoint(4, 5)[1]).toBe(-1);
    const [x, y, z] = spherePoint(1, 5);
    expect(y).toBeCloseTo(0.5);
    expect(Math.atan2(z, x)).toBeCloseTo(Math.PI * (3 - Math.sqrt(5)));
    for (const p of spherePoints(BACKGROUND_BALLS, 1.6)) expect(Math.hypot(...p)).toBeCloseTo(1.6);
    expect(spherePoints(BACKGROUND_BALLS, 1.6).length).toBe(420);
  });

  it("draws at most 240 automation balls, naming them all", () => {
    expect(automationBallCount(300)).toBe(240);
    expect(automationBallCount(12)).toBe(12);
    const list = Array.from({ length: 300 }, (_, i) => ({ uuid: `${i}`, name: "x", run: { state: i < 3 ? "running" : "ok" } }));
    expect(sphereLabel(list)).toBe("300 automations: 3 running, 0 failed");
    expect(pulse(123, true)).toBeCloseTo(1.55);
  });
});
