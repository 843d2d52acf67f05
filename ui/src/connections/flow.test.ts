import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Connection } from "../backend/types";
import { connectFlows, linkResultMessage, type FlowDeps } from "./flow";

const gmail: Connection = { uuid: "u-new", name: "Mail", application: "Gmail", type: "Shared", createdBy: "" };
const old: Connection = { uuid: "u-old", name: "Old", application: "Gmail", type: "Shared", createdBy: "" };

function rig(stages: string[], lists: Connection[][]) {
  const calls: string[] = [];
  let reads = 0;
  const deps: FlowDeps = {
    openConnect: async () => void calls.push("open"),
    closeConnect: async () => void calls.push("close"),
    stage: async () => {
      const s = stages.length > 1 ? stages.shift()! : stages[0];
      if (s === "fail") throw new Error("gone");
      return s;
    },
    connections: async () => {
      calls.push("read");
      const l = lists[Math.min(reads, lists.length - 1)];
      reads++;
      return l;
    },
    cached: () => [],
    store: async (_org, list) => void calls.push(`store ${list.length}`),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    now: () => Date.now(),
  };
  return { deps, calls };
}

describe("the connect flow", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const goal = { org: "Acme", slug: "gmail", name: "Gmail" };

  it("ends connected once the window returns with a new connection, after the grace time", async () => {
    const { deps, calls } = rig(["started", "fail", "returned"], [[old], [old, gmail]]);
    const opened = vi.fn();
    const p = connectFlows(deps)(goal, { opened });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(opened).toHaveBeenCalledOnce();
    expect(calls).toEqual(["read", "open", "read", "store 2"]);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(calls.at(-1)).toBe("store 2");
    await vi.advanceTimersByTimeAsync(1);
    expect(await p).toEqual({ state: "connected", connection: gmail });
    expect(calls.at(-1)).toBe("close");
  });

  it("keeps watching after a return with nothing new; a close then reads closed", async () => {
    const { deps } = rig(["returned", "closed"], [[old]]);
    const p = connectFlows(deps)(goal);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await p).toEqual({ state: "closed" });
  });

  it("in the browser, reads at most every 3 s and calls the browser note once", async () => {
    const { deps, calls } = rig(["browser"], [[old]]);
    const browser = vi.fn();
    const p = connectFlows(deps)(goal, { browser });
    await vi.advanceTimersByTimeAsync(6_000);
    expect(browser).toHaveBeenCalledOnce();
    expect(calls.filter((c) => c === "read").length).toBe(1 + 2);
    await vi.advanceTimersByTimeAsync(900_000);
    expect(await p).toEqual({ state: "timeout" });
  });

  it("a second start for the same goal shares the flow", async () => {
    const { deps, calls } = rig(["started", "closed"], [[], [gmail]]);
    const connect = connectFlows(deps);
    const a = connect(goal);
    const b = connect(goal);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await a).toBe(await b);
    expect(await a).toEqual({ state: "unconfirmed", connection: gmail });
    expect(calls.filter((c) => c === "open").length).toBe(2);
    expect(calls.filter((c) => c === "close").length).toBe(1);
  });

  it.each(["moved", "not_offered"])("%s ends the flow at once", async (stage) => {
    const { deps } = rig([stage], [[]]);
    const p = connectFlows(deps)(goal);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await p).toEqual({ state: stage });
  });

  it("names each result", () => {
    expect(linkResultMessage("connected", "Gmail", "Acme")).toBe("Gmail is connected in Acme.");
    expect(linkResultMessage("timeout", "Gmail", "Acme")).toBe("No connection to Gmail came through yet.");
    expect(linkResultMessage("closed", "Gmail", "Acme")).toBe("The Vantorel window closed before Gmail was connected.");
  });
});
