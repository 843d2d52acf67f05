import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStore } from "../storage/storage";
import type { CallEvent } from "./asks";
import { ClientCalls, nested, type CallContext, type CallDeps, type Outcome } from "./calls";
import { HandledCalls } from "./handled";

interface Rig {
  calls: ClientCalls;
  log: string[];
  posts: unknown[];
  finish: Map<string, (v: unknown) => void>;
  deps: CallDeps;
}

// A native side whose calls end when the test says so (or at once, with `auto`).
function rig(opts: { auto?: boolean; answers?: Record<string, unknown[]>; postOne?: CallDeps["postOne"]; postMany?: CallDeps["postMany"]; handled?: HandledCalls } = {}): Rig {
  const log: string[] = [];
  const posts: unknown[] = [];
  const finish = new Map<string, (v: unknown) => void>();
  const answers = opts.answers ?? {};
  const deps: CallDeps = {
    run: (_w, _s, kind, args, _o, _d, consent) => {
      const id = String((args as { id?: unknown }).id);
      log.push(`run ${id}${consent ? ` ${consent}` : ""}`);
      const queued = answers[id];
      if (queued && queued.length) return Promise.resolve(queued.shift());
      if (opts.auto !== false) return Promise.resolve({ ok: true, value: { kind } });
      return new Promise((r) => finish.set(id, r));
    },
    switchWorkspace: async () => ({ answer: { ok: true, value: {} }, workspace: null }),
    nestedInstructions: async () => [],
    chooseImportDest: async () => null,
    listFiles: async () => [],
    postOne: opts.postOne ?? (async (_s, r) => (posts.push(r), log.push(`post ${(r as { call_id: string }).call_id}`), null)),
    postMany:
      opts.postMany ??
      (async (_s, rs) => {
        posts.push(rs);
        log.push(`post [${rs.map((r) => (r as { call_id: string }).call_id).join(",")}]`);
        return { results: rs.map((r) => ({ call_id: (r as { call_id: string }).call_id, accepted: true })) };
      }),
    handled: opts.handled,
  };
  return { calls: new ClientCalls(deps), log, posts, finish, deps };
}

const ctx = (): CallContext => ({ folderId: "w1", sentPaths: new Set() });
const call = (id: string, kind: string, round?: number, round_calls?: number): CallEvent => ({ call_id: id, kind, args: { id }, round, round_calls });
const cb = (shown: Outcome[] = []) => ({ shown: (o: Outcome) => shown.push(o), output: () => {}, opened: () => {} });
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

describe("client calls in order", () => {
  it("three reads of one round run together and post once; a write waits for that post", async () => {
    const r = rig({ auto: false });
    const c = ctx();
    for (const id of ["r1", "r2", "r3"]) void r.calls.take("s", call(id, "fs.read", 2, 3), c, cb());
    const write = r.calls.take("s", call("w", "fs.write"), c, cb());
    await flush();
    expect(r.log).toEqual(["run r1", "run r2", "run r3"]);
    for (const id of ["r3", "r1", "r2"]) r.finish.get(id)!({ ok: true, value: {} });
    await flush();
    expect(r.log).toEqual(["run r1", "run r2", "run r3", "post [r1,r2,r3]", "run w"]);
    r.finish.get("w")!({ ok: true, value: { lines: 1 } });
    await write;
    expect(r.log.at(-1)).toBe("post w");
  });

  it("reads without a round run in parallel and post one by one; a duplicate runs once", async () => {
    const r = rig();
    const c = ctx();
    const a = r.calls.take("s", call("a", "fs.read"), c, cb());
    const again = r.calls.take("s", call("a", "fs.read"), c, cb());
    expect(again).toBe(a);
    await Promise.all([a, r.calls.take("s", call("b", "fs.list"), c, cb())]);
    expect(r.log.sort()).toEqual(["post a", "post b", "run a", "run b"]);
  });

  it("without a folder cmd.run is refused while browser.fetch runs", async () => {
    const r = rig();
    const shown: Outcome[] = [];
    const c = { ...ctx(), folderId: null };
    await r.calls.take("s", call("x", "cmd.run"), c, cb(shown));
    await r.calls.take("s", call("y", "browser.fetch"), c, cb(shown));
    expect(shown[0]).toEqual({ ok: false, error: { kind: "refused", message: "no folder is open in Pellora" } });
    expect(shown[1].ok).toBe(true);
    expect(r.log).toEqual(["post x", "run y", "post y"]);
  });

  it("a handled call is skipped after a reload; one taken but not answered is not run again", async () => {
    const store = new MemoryStore();
    const handled = new HandledCalls(() => store);
    const first = rig({ handled });
    await first.calls.take("s", call("done", "cmd.run"), ctx(), cb());
    handled.mark("s", "midway", "run");
    const second = rig({ handled });
    const shown: Outcome[] = [];
    await second.calls.take("s", call("done", "cmd.run"), ctx(), cb(shown));
    await second.calls.take("s", call("midway", "fs.delete"), ctx(), cb(shown));
    expect(second.log).toEqual(["post midway"]);
    expect(shown).toEqual([{ ok: true, value: null }]);
    expect((second.posts[0] as { ok: boolean }).ok).toBe(false);
    handled.clear("s");
    expect(store.getItem("pellora.handledCalls")).toBeNull();
  });
});

describe("consent", () => {
  const ask = (extra: Record<string, unknown> = {}) => ({ ok: false, error: { kind: "ask", message: "m", rule: "cmd: npm *", declined: "declined!", ...extra } });
  const cases: { name: string; answers: unknown[]; word: "once" | "always" | "no"; log: string[]; outcome: unknown }[] = [
    { name: "allow once runs with consent once", answers: [ask(), { ok: true, value: 1 }], word: "once", log: ["run c", "run c once"], outcome: { ok: true, value: 1 } },
    { name: "always passes the rule", answers: [ask(), { ok: true, value: 2 }], word: "always", log: ["run c", "run c cmd: npm *"], outcome: { ok: true, value: 2 } },
    { name: "no refuses with the declined text", answers: [ask()], word: "no", log: ["run c"], outcome: { ok: false, error: { kind: "refused", message: "declined!" } } },
    { name: "an ask after consent refuses", answers: [ask(), ask({ declined: "" })], word: "once", log: ["run c", "run c once"], outcome: { ok: false, error: { kind: "refused", message: "the user didn't allow it" } } },
    { name: "a skill version is allowed first, then the remaining ask", answers: [ask({ for: "skill.version" }), ask(), { ok: true, value: 3 }], word: "once", log: ["run c", "run c version", "run c once"], outcome: { ok: true, value: 3 } },
  ];
  for (const t of cases)
    it(t.name, async () => {
      const r = rig({ answers: { c: t.answers } });
      const shown: Outcome[] = [];
      await r.calls.take("s", call("c", "cmd.run"), { ...ctx(), onAsk: async () => t.word }, cb(shown));
      expect(r.log.filter((l) => l.startsWith("run"))).toEqual(t.log);
      expect(shown[0]).toEqual(t.outcome);
    });
});

describe("posting with retries", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("retries while unreachable; already answered after a retry is ignored", async () => {
    let tries = 0;
    const r = rig({
      postOne: async () => {
        tries++;
        throw tries < 4 ? "unreachable: refused" : "already answered";
      },
    });
    const shown: Outcome[] = [];
    const p = r.calls.take("s", call("c", "fs.write"), ctx(), cb(shown));
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 4000);
    await p;
    expect(tries).toBe(4);
    expect(shown.map((o) => o.ok)).toEqual([true]);
  });

  it("gives up once the next try would start after 60 s, and shows the failure", async () => {
    let tries = 0;
    const r = rig({ postOne: async () => (tries++, Promise.reject("unreachable: down")) });
    const shown: Outcome[] = [];
    const p = r.calls.take("s", call("c", "fs.write"), ctx(), cb(shown));
    await vi.advanceTimersByTimeAsync(120_000);
    await p;
    // Tries at 0, 1, 3, 7, 15, 25, 35, 45 and 55 s; the next would start at 65 s.
    expect(tries).toBe(9);
    expect(shown.at(-1)).toEqual({ ok: false, error: { kind: "failed", message: "The answer didn't reach the Pellora server: unreachable: down" } });
  });

  it("a batch entry not accepted shows its detail", async () => {
    const r = rig({ postMany: async (_s, rs) => ({ results: rs.map((x, i) => ({ call_id: (x as { call_id: string }).call_id, accepted: i !== 1, detail: "stale call" })) }) });
    const shown: Record<string, Outcome[]> = { a: [], b: [] };
    const ps = ["a", "b"].map((id) => r.calls.take("s", call(id, "fs.read", 1, 2), ctx(), cb(shown[id])));
    await Promise.all(ps);
    await vi.runAllTimersAsync();
    expect(shown.a.length).toBe(1);
    expect(shown.b.at(-1)).toEqual({ ok: false, error: { kind: "failed", message: "The answer didn't reach the Pellora server: stale call" } });
  });
});

describe("nested instructions", () => {
  it("a value near the budget gets none; four files keep the last three, each cut to its share", () => {
    const big = { text: "x".repeat(14_880) };
    expect(JSON.stringify(big).length).toBeGreaterThan(14_880);
    expect(nested(big, [{ path: "a", text: "t" }], new Set())).toBe(big);
    const sent = new Set<string>();
    const files = ["1", "2", "3"].map((p) => ({ path: p, text: "y".repeat(9000) }));
    const v = nested({ ok: 1 }, files, sent) as { instructions: { path: string; text: string; cut: boolean }[] };
    expect(v.instructions.map((i) => i.path)).toEqual(["1", "2", "3"]);
    const share = Math.floor((15_000 - JSON.stringify({ ok: 1 }).length - 600) / 3);
    for (const i of v.instructions) {
      expect(i.cut).toBe(true);
      expect(JSON.stringify(i.text).length).toBeLessThanOrEqual(share);
    }
    expect([...sent]).toEqual(["1", "2", "3"]);
  });
});
