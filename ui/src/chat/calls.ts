// The agent's client calls: ordering per chat by round, de-duplication, the
// consent loop, nested instructions, and posting results to the Hub with
// retries while it cannot be reached.
import { messageOf } from "../backend/status";
import { askOf, type Ask, type AnswerWord, type CallEvent } from "./asks";
import type { HandledCalls } from "./handled";
import { callSummary, NESTED, READ_ONLY, WITHOUT_FOLDER } from "./labels";

export type Outcome = { ok: true; value: unknown } | { ok: false; error: { kind: string; message: string } };

export interface CallContext {
  folderId: string | null;
  // Instruction paths already sent in this turn.
  sentPaths: Set<string>;
  onSwitch?: (workspace: unknown) => Promise<void> | void;
  onAsk?: (call: CallEvent, ask: Ask) => Promise<AnswerWord>;
}

export interface Callbacks {
  shown(outcome: Outcome): void;
  output(text: string): void;
  opened(path: string): void;
}

export interface CallDeps {
  run(workspaceId: string, sessionId: string, kind: string, args: unknown, onOutput: (m: { stream: string; text: string }) => void, dest: unknown, consent: unknown): Promise<unknown>;
  switchWorkspace(workspaceId: string, args: unknown): Promise<{ answer: unknown; workspace: unknown }>;
  nestedInstructions(workspaceId: string, kind: string, args: unknown): Promise<{ path: string; text: string; cut: boolean }[]>;
  chooseImportDest(name: string): Promise<string | null>;
  listFiles(sessionId: string): Promise<unknown[]>;
  postOne(sessionId: string, record: unknown): Promise<unknown>;
  postMany(sessionId: string, records: unknown[]): Promise<{ results: unknown[] }>;
  sleep?(ms: number): Promise<void>;
  now?(): number;
  handled?: HandledCalls;
}

export interface ResultRecord {
  call_id: string;
  kind: string;
  ok: boolean;
  value?: unknown;
  error?: unknown;
  summary?: string;
}

const MAX_SEEN = 1000;
const cut = (text: string) => text.slice(0, 2000);
export const failed = (message: string): Outcome => ({ ok: false, error: { kind: "failed", message } });
export const refused = (message: string): Outcome => ({ ok: false, error: { kind: "refused", message } });
export const notPosted = (err: unknown): Outcome => failed(`The answer didn't reach the Pellora server: ${messageOf(err)}`);

function asOutcome(answer: unknown): Outcome {
  const o = (answer ?? {}) as Record<string, unknown>;
  if (o.ok === true) return { ok: true, value: o.value ?? null };
  const e = (o.error ?? {}) as Record<string, unknown>;
  return { ok: false, error: { kind: typeof e.kind === "string" ? e.kind : "failed", message: typeof e.message === "string" ? e.message : "failed" } };
}

export function recordOf(call: CallEvent, outcome: Outcome): ResultRecord {
  if (!outcome.ok) return { call_id: call.call_id, kind: call.kind, ok: false, error: outcome.error };
  const summary = callSummary(call.kind, outcome.value);
  return { call_id: call.call_id, kind: call.kind, ok: true, value: outcome.value, ...(summary !== undefined ? { summary } : {}) };
}

interface Deferred {
  promise: Promise<void>;
  resolve(): void;
}
function deferred(): Deferred {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

interface Batch {
  round: number | null;
  before: Promise<void>;
  tasks: Promise<void>[];
  slots: ({ record: ResultRecord; shown: (o: Outcome) => void } | null)[];
  closed: Deferred;
  isClosed: boolean;
  posting?: Promise<void>;
}

interface Queue {
  last: Promise<void>;
  batch: Batch | null;
  rounds: Map<number, number>;
}

// Tries `attempt` while the Hub is unreachable: after 1 s, then doubling the
// pause up to 10 s, while the next try would start within 60 s of the first.
// Answers the value, or the last error and whether it came after a retry.
export async function withRetry<T>(
  attempt: () => Promise<T>,
  sleep: (ms: number) => Promise<void>,
  now: () => number,
): Promise<{ ok: true; value: T; retried: boolean } | { ok: false; error: unknown; retried: boolean }> {
  const start = now();
  let pause = 1000;
  let retried = false;
  for (;;) {
    try {
      return { ok: true, value: await attempt(), retried };
    } catch (err) {
      if (!messageOf(err).startsWith("unreachable") || now() + pause - start > 60_000) return { ok: false, error: err, retried };
      await sleep(pause);
      pause = Math.min(pause * 2, 10_000);
      retried = true;
    }
  }
}

export class ClientCalls {
  private seen = new Map<string, Promise<void>>();
  private queues = new Map<string, Queue>();
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly now: () => number;

  constructor(private readonly deps: CallDeps) {
    this.sleep = deps.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.now = deps.now ?? (() => Date.now());
  }

  forget(chatId: string): void {
    for (const key of [...this.seen.keys()]) if (key.startsWith(`${chatId}/`)) this.seen.delete(key);
  }

  take(chatId: string, call: CallEvent, ctx: CallContext, cb: Callbacks): Promise<void> {
    const key = `${chatId}/${call.call_id}`;
    const known = this.seen.get(key);
    if (known) return known;
    let p: Promise<void>;
    const before = this.deps.handled?.get(chatId, call.call_id);
    if (before === "posted") {
      // Answered before a reload: its row is closed without a summary.
      cb.shown({ ok: true, value: null });
      p = Promise.resolve();
    }
    else if (before === "run")
      // Taken before a reload and never answered: it may have run already,
      // so it is not run again; the agent is told instead.
      p = this.post(chatId, call, failed("Pellora was reloaded while this ran, so it may or may not have finished; check before trying again."), cb.shown);
    else {
      this.deps.handled?.mark(chatId, call.call_id, "run");
      p = this.schedule(chatId, call, ctx, cb);
    }
    this.seen.set(key, p);
    if (this.seen.size > MAX_SEEN) for (const old of [...this.seen.keys()].slice(0, this.seen.size - MAX_SEEN)) this.seen.delete(old);
    return p;
  }

  private queue(chatId: string): Queue {
    let q = this.queues.get(chatId);
    if (!q) {
      q = { last: Promise.resolve(), batch: null, rounds: new Map() };
      this.queues.set(chatId, q);
    }
    return q;
  }

  private close(b: Batch | null): void {
    if (!b || b.isClosed) return;
    b.isClosed = true;
    b.closed.resolve();
  }

  private schedule(chatId: string, call: CallEvent, ctx: CallContext, cb: Callbacks): Promise<void> {
    const q = this.queue(chatId);
    const R = typeof call.round === "number" && typeof call.round_calls === "number" ? call.round : null;
    let task: Promise<void>;
    if (READ_ONLY.has(call.kind)) {
      if (!q.batch || q.batch.round !== R) {
        this.close(q.batch);
        q.batch = { round: R, before: q.last, tasks: [], slots: [], closed: deferred(), isClosed: false };
      }
      const b = q.batch;
      const slot = b.slots.length;
      b.slots.push(null);
      task = b.before.then(async () => {
        if (b.round === null) {
          await this.runAlone(chatId, call, ctx, cb);
          return;
        }
        const outcome = await this.runCall(chatId, call, ctx, cb);
        b.slots[slot] = { record: recordOf(call, outcome), shown: cb.shown };
      });
      b.tasks.push(task);
      const tasks = b.tasks.slice();
      q.last = Promise.all(tasks).then(() => (b.round === null ? undefined : this.postBatch(chatId, b)));
    } else {
      this.close(q.batch);
      q.batch = null;
      task = q.last.then(() => this.runAlone(chatId, call, ctx, cb));
      q.last = task;
    }
    if (R !== null) {
      const c = (q.rounds.get(R) ?? 0) + 1;
      if (c >= (call.round_calls as number)) {
        q.rounds.delete(R);
        if (q.batch && q.batch.round === R) {
          this.close(q.batch);
          q.batch = null;
        }
      } else q.rounds.set(R, c);
    }
    const mine = q.last;
    mine.then(() => {
      if (this.queues.get(chatId) === q && q.last === mine && !(q.batch && q.batch.round !== null) && q.rounds.size === 0)
        this.queues.delete(chatId);
    });
    return task;
  }

  private postBatch(chatId: string, b: Batch): Promise<void> {
    b.posting ??= b.closed.promise.then(async () => {
      await Promise.all(b.tasks);
      const filled = b.slots.filter((x): x is NonNullable<typeof x> => x !== null);
      if (!filled.length) return;
      const r = await withRetry(() => this.deps.postMany(chatId, filled.map((f) => f.record)), this.sleep, this.now);
      if (!r.ok) {
        for (const f of filled) f.shown(notPosted(r.error));
        return;
      }
      const results = Array.isArray(r.value?.results) ? r.value.results : [];
      for (const f of filled) {
        const entry = results.find((e) => (e as { call_id?: unknown })?.call_id === f.record.call_id) as
          | { accepted?: unknown; detail?: unknown; status?: unknown }
          | undefined;
        if (!entry || entry.accepted === true) {
          this.deps.handled?.mark(chatId, f.record.call_id, "posted");
          continue;
        }
        const detail = typeof entry.detail === "string" ? entry.detail : "";
        if (r.retried && detail.includes("already answered")) {
          this.deps.handled?.mark(chatId, f.record.call_id, "posted");
          continue;
        }
        f.shown(notPosted(detail || String(entry.status ?? "")));
      }
    });
    return b.posting;
  }

  private async runAlone(chatId: string, call: CallEvent, ctx: CallContext, cb: Callbacks): Promise<void> {
    const outcome = await this.runCall(chatId, call, ctx, cb);
    await this.post(chatId, call, outcome, cb.shown);
  }

  private async post(chatId: string, call: CallEvent, outcome: Outcome, shown: (o: Outcome) => void): Promise<void> {
    const r = await withRetry(() => this.deps.postOne(chatId, recordOf(call, outcome)), this.sleep, this.now);
    if (r.ok || (r.retried && messageOf(r.error).includes("already answered"))) {
      this.deps.handled?.mark(chatId, call.call_id, "posted");
      return;
    }
    shown(notPosted(r.error));
  }

  // Runs one call and shows its outcome; never rejects.
  private async runCall(chatId: string, call: CallEvent, ctx: CallContext, cb: Callbacks): Promise<Outcome> {
    let outcome: Outcome;
    try {
      outcome = await this.outcomeOf(chatId, call, ctx, cb);
    } catch (err) {
      outcome = failed(cut(messageOf(err)));
    }
    cb.shown(outcome);
    return outcome;
  }

  private async outcomeOf(chatId: string, call: CallEvent, ctx: CallContext, cb: Callbacks): Promise<Outcome> {
    const d = this.deps;
    if (call.kind === "workspace.switch") {
      const r = await d.switchWorkspace(ctx.folderId ?? "", call.args);
      const outcome = asOutcome(r?.answer);
      const ws = r?.workspace as { id?: unknown } | null | undefined;
      if (outcome.ok && ws && typeof ws.id === "string") {
        ctx.folderId = ws.id;
        ctx.sentPaths.clear();
        try {
          await ctx.onSwitch?.(ws);
        } catch {
          // The chat goes on in the new folder either way.
        }
      }
      return outcome;
    }
    if (!ctx.folderId && !WITHOUT_FOLDER.has(call.kind)) return refused("no folder is open in Pellora");
    let dest: string | null = null;
    if (call.kind === "workspace.import") {
      let fileName: string | undefined;
      try {
        const files = await d.listFiles(chatId);
        const f = (Array.isArray(files) ? files : []).find((x) => (x as { file_id?: unknown })?.file_id === call.args.file_id) as
          | { name?: unknown }
          | undefined;
        if (typeof f?.name === "string") fileName = f.name;
      } catch {
        // No name: the default below.
      }
      const name = typeof call.args.name === "string" ? call.args.name : (fileName ?? "project");
      dest = await d.chooseImportDest(name);
      if (!dest) return refused("the user didn't choose a folder to extract the zip into");
    }
    let outcome = await this.consentLoop(chatId, call, ctx, dest, cb);
    if (dest && outcome.ok) cb.opened(dest);
    if (outcome.ok && NESTED.has(call.kind)) outcome = await this.withInstructions(call, ctx, outcome);
    return outcome;
  }

  private async consentLoop(chatId: string, call: CallEvent, ctx: CallContext, dest: string | null, cb: Callbacks): Promise<Outcome> {
    const onOutput = (m: { stream: string; text: string }) => {
      if (m && typeof m.text === "string") cb.output(m.text);
    };
    const run = (consent: unknown) => this.deps.run(ctx.folderId ?? "", chatId, call.kind, call.args, onOutput, dest, consent);
    const askUser = async (ask: Ask): Promise<AnswerWord> => {
      if (!ctx.onAsk) return "no";
      try {
        return await ctx.onAsk(call, ask);
      } catch {
        return "no";
      }
    };
    const no = (ask: Ask) => refused(ask.declined || "the user didn't allow it");
    let answer = await run(null);
    let ask = askOf(answer);
    if (!ask) return asOutcome(answer);
    if (ask.for === "skill.version") {
      if ((await askUser(ask)) === "no") return no(ask);
      answer = await run("version");
      const next = askOf(answer);
      if (!next) return asOutcome(answer);
      if (next.for === "skill.version") return no(next);
      ask = next;
    }
    const word = await askUser(ask);
    if (word === "no") return no(ask);
    answer = await run(word === "once" ? "once" : ask.rule);
    const still = askOf(answer);
    if (still) return no(still);
    return asOutcome(answer);
  }

  private async withInstructions(call: CallEvent, ctx: CallContext, outcome: Outcome & { ok: true }): Promise<Outcome> {
    const v = outcome.value;
    if (!v || typeof v !== "object" || Array.isArray(v) || "instructions" in v || !ctx.folderId) return outcome;
    let files: { path: string; text: string; cut: boolean }[] = [];
    try {
      const args = call.kind === "fs.extract" ? { ...call.args, folder: (v as { folder?: unknown }).folder } : call.args;
      const got = await this.deps.nestedInstructions(ctx.folderId, call.kind, args);
      files = Array.isArray(got) ? got : [];
    } catch {
      return outcome;
    }
    files = files.filter((f) => f && typeof f.path === "string" && !ctx.sentPaths.has(f.path)).slice(-3);
    return { ok: true, value: nested(v as Record<string, unknown>, files, ctx.sentPaths) };
  }
}

// The value with the instruction files that fit its budget added.
export function nested(
  value: Record<string, unknown>,
  files: { path: string; text: string }[],
  sent: Set<string>,
): Record<string, unknown> {
  if (!files.length) return value;
  const budget = 15_000 - JSON.stringify(value).length - 200 * files.length;
  if (budget < 300 * files.length) return value;
  const share = Math.floor(budget / files.length);
  const instructions = files.map((f) => {
    sent.add(f.path);
    let text = String(f.text ?? "");
    let wasCut = false;
    while (JSON.stringify(text).length > share && text.length > 0) {
      text = text.slice(0, text.length - Math.max(100, Math.floor(text.length / 10)));
      wasCut = true;
    }
    return { path: f.path, text, cut: wasCut };
  });
  return { ...value, instructions };
}
