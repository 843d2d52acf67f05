// The chat state of the current chat and the reducer that folds every action
// and turn event into it. Pure: the controller owns the clock and the effects.
import { callLabel, callSummary, screenshotsOf, type Shot } from "./labels";
import {
  answerOf,
  approvalOf,
  chatEvent,
  drawnOf,
  filesOf,
  list,
  num,
  obj,
  parseEvent,
  planOf,
  str,
  todosOf,
  tokenEvent,
  type Answer,
  type Approval,
  type ChatEvent,
  type ChatEventOf,
  type Drawn,
  type ModelNote,
  type OutputFile,
  type Plan,
  type Todo,
  type WireEvent,
} from "./events";

export type { Answer, Approval, ApprovalItem, ChatEvent, Drawn, Field, OutputFile, Plan, PlanStep, Todo } from "./events";
export { ANSWER_OF } from "./events";

export type Status = "streaming" | "done" | "error" | "interrupted";
export type ToolState = "running" | "done" | "failed" | "stopped";

export interface Tool {
  tool: string;
  kind: string;
  callId: string | null;
  parentId: string | null;
  state: ToolState;
  inputs: Record<string, unknown>;
  label?: string;
  summary?: string;
  startedAt: number;
  durationS?: number;
  status?: string;
  step?: string;
  count?: number;
  kickoffId?: string;
  runId?: string;
  output?: string;
  error?: string;
  images?: Shot[];
}

export type Part = { kind: "text"; text: string } | { kind: "tool"; index: number };

export interface Message {
  id: string;
  serverId?: string;
  role: "user" | "assistant";
  content: string;
  status: Status;
  error?: string;
  retryable?: boolean;
  route?: string;
  tools: Tool[];
  parts?: Part[];
  files?: string[];
  outputs?: OutputFile[];
  ui?: Drawn[];
  model?: ModelNote;
  approval?: Approval;
  plan?: Plan;
  metrics?: Record<string, unknown>;
  stopped?: boolean;
  reconnecting?: boolean;
  // Changes when the text is replaced rather than appended to.
  rev?: number;
}

// The appends that made a reply's `content`, for a view that reads only
// what is new (reading a long appended-to string joins all of it first).
// Shared between the states of one reply: a state sees the first `count`
// (of `length` characters in all); a state that appends to an older one
// copies what it sees first. Kept beside the messages, not in them: two
// states with the same text are the same state however it came.
export interface Grown {
  chunks: string[];
  count: number;
  length: number;
}

const grownOf = new WeakMap<Message, Grown>();

export const appendsOf = (m: Message): Grown | undefined => grownOf.get(m);

function grow(m: Message, text: string): Grown {
  // A message made some other way begins with its text as one append.
  const g = grownOf.get(m) ?? { chunks: [m.content], count: 1, length: m.content.length };
  const chunks = g.chunks.length === g.count ? g.chunks : g.chunks.slice(0, g.count);
  chunks.push(text);
  return { chunks, count: chunks.length, length: g.length + text.length };
}

export interface ChatState {
  messages: Message[];
  busy: boolean;
  todos?: Todo[];
}

// A turn event as the controller passes it, parsed where the backend hands
// it over; one still in its wire form (a stored record, the Hub's JSON as it
// came) is parsed on the way in.
export type TurnEvent = ChatEvent | WireEvent;

export type Action =
  | { type: "reset" }
  | { type: "load"; messages: unknown[]; toolRuns: unknown[]; todos: unknown }
  // The chat as the Hub has it after it lost the running reply.
  | { type: "reloaded"; messages: unknown[]; toolRuns: unknown[]; todos: unknown }
  | { type: "send"; n: number; text: string; files?: string[]; reply?: string }
  | { type: "ended" }
  | { type: "failed"; message: string }
  | { type: "retry"; n: number }
  | { type: "attached"; files: string[] }
  | { type: "unsent" }
  | { type: "reconnecting" }
  | { type: "event"; event: TurnEvent; now: number }
  | { type: "client_output"; callId: string; kind: string; text: string }
  | { type: "client_answer"; callId: string; kind: string; outcome: unknown; now: number };

export const EMPTY: ChatState = { messages: [], busy: false };

export const CLOSED_EARLY = "The connection closed before the reply finished.";
export const OUTPUT_CAP = 20_000;

// The args as the chat shows them: `values` (secrets of env.set) become the
// names of their members only.
export function shownInputs(args: unknown): Record<string, unknown> {
  const a = obj(args);
  if (!("values" in a)) return { ...a };
  const { values, ...rest } = a;
  return { ...rest, keys: Object.keys(obj(values)) };
}

// ---- the last reply ----
function lastReply(s: ChatState): Message | null {
  const m = s.messages.at(-1);
  return m && m.role === "assistant" ? m : null;
}

function withLast(s: ChatState, fn: (m: Message) => Message): ChatState {
  const m = lastReply(s);
  if (!m) return s;
  const next = fn(m);
  // A change that keeps the text keeps its appends, so a view goes on
  // reading only what is new (not the whole text, joined once again).
  const grown = grownOf.get(m);
  if (grown && next !== m && next.content === m.content && !grownOf.has(next)) grownOf.set(next, grown);
  return { ...s, messages: [...s.messages.slice(0, -1), next] };
}

function fail(m: Message, error: string, retryable: boolean): Message {
  return { ...m, status: m.content.trim() ? "interrupted" : "error", error, retryable, reconnecting: false };
}

// The final text reconciled with the parts of a reply that ran tools.
export function reconcile(parts: Part[] | undefined, final: string): Part[] | undefined {
  if (!parts || !parts.some((p) => p.kind === "tool")) return undefined;
  if (!final.trim()) return parts;
  const joined = parts
    .filter((p): p is { kind: "text"; text: string } => p.kind === "text")
    .map((p) => p.text)
    .join("")
    .trim();
  if (joined.endsWith(final.trim())) return parts;
  const last = parts.at(-1);
  if (last && last.kind === "text") {
    const a = last.text.trim();
    const b = final.trim();
    if (a.startsWith(b) || b.startsWith(a)) return [...parts.slice(0, -1), { kind: "text", text: final }];
  }
  return [...parts, { kind: "text", text: final }];
}

function appendText(m: Message, text: string): Message {
  let parts = m.parts;
  if (parts) {
    const last = parts.at(-1);
    parts =
      last && last.kind === "text"
        ? [...parts.slice(0, -1), { kind: "text", text: last.text + text }]
        : [...parts, { kind: "text", text }];
  }
  const next = { ...m, content: m.content + text, parts };
  grownOf.set(next, grow(m, text));
  return next;
}

// A tool part for a new tool; the parts begin with the text streamed so far.
function addToolPart(m: Message, index: number): Part[] {
  const base: Part[] = m.parts ?? (m.content ? [{ kind: "text", text: m.content }] : []);
  return [...base, { kind: "tool", index }];
}

function matching(tools: Tool[], callId: string | undefined, tool: string | undefined): number {
  if (callId) {
    for (let i = tools.length - 1; i >= 0; i--) if (tools[i].callId === callId) return i;
    return -1;
  }
  for (let i = tools.length - 1; i >= 0; i--) if (tools[i].state === "running" && tools[i].tool === tool) return i;
  return -1;
}

function setTool(m: Message, i: number, patch: Partial<Tool>): Message {
  const tools = m.tools.slice();
  tools[i] = { ...tools[i], ...patch };
  return { ...m, tools };
}

function addTool(m: Message, t: Tool): Message {
  const index = m.tools.length;
  const tools = [...m.tools, t];
  const hasParent = t.parentId !== null && m.tools.some((x) => x.callId === t.parentId);
  return { ...m, tools, parts: hasParent ? m.parts : addToolPart(m, index) };
}

// The reply's end: its final text, files and metrics; a stopped reply stops
// the tools still running.
function ended(m: Message, e: ChatEventOf<"message_done">): Message {
  const content = e.content ?? m.content;
  const parts = reconcile(m.parts, content);
  const tools = e.stopped ? m.tools.map((t) => (t.state === "running" ? { ...t, state: "stopped" as const } : t)) : m.tools;
  return {
    ...m,
    content,
    parts,
    // A text replaced rather than appended to is drawn again from its start.
    ...(content !== m.content || parts !== m.parts ? { rev: (m.rev ?? 0) + 1 } : {}),
    status: "done",
    serverId: e.message_id ?? m.serverId,
    metrics: e.metrics ?? m.metrics,
    outputs: e.file_refs.length ? e.file_refs : m.outputs,
    tools,
    ...(e.stopped ? { stopped: true } : {}),
    reconnecting: false,
  };
}

// A plan lives on the newest reply only: an earlier copy of it goes.
function planMoved(s: ChatState, plan: Plan): ChatState {
  if (!lastReply(s)) return s;
  const messages = s.messages.map((m, i) =>
    i < s.messages.length - 1 && m.plan?.planId === plan.planId ? { ...m, plan: undefined } : m,
  );
  return withLast({ ...s, messages }, (m) => ({ ...m, plan }));
}

// The answer lands on the finished reply that asked, by its id, else on the
// newest finished one that asked anything.
function approvalAnswered(s: ChatState, e: ChatEventOf<"approval_outcome">): ChatState {
  const answer = e.answer;
  if (!answer) return s;
  const finished = (m: Message) => m.role === "assistant" && m.status !== "streaming" && !!m.approval;
  let idx = -1;
  for (let i = s.messages.length - 1; i >= 0 && idx < 0; i--)
    if (finished(s.messages[i]) && s.messages[i].serverId === e.message_id) idx = i;
  for (let i = s.messages.length - 1; i >= 0 && idx < 0; i--) if (finished(s.messages[i])) idx = i;
  if (idx < 0) return s;
  const messages = s.messages.slice();
  messages[idx] = { ...messages[idx], approval: { ...messages[idx].approval!, answer } };
  return { ...s, messages };
}

// A client call shown as a tool inside the agent tool running now; the same
// call twice is shown once.
function clientCallShown(m: Message, e: ChatEventOf<"client_call">, now: number): Message {
  let parent: string | null = null;
  for (let i = m.tools.length - 1; i >= 0; i--)
    if (m.tools[i].state === "running" && m.tools[i].kind === "agent") {
      parent = m.tools[i].callId;
      break;
    }
  const callId = e.call_id ?? null;
  if (callId && m.tools.some((t) => t.callId === callId)) return m;
  return addTool(m, {
    tool: e.kind,
    kind: "client",
    callId,
    parentId: parent,
    state: "running",
    inputs: shownInputs(e.args),
    label: callLabel(e.kind, e.args),
    startedAt: now,
  });
}

// A drawn element replaces the one of its id, else joins the end.
function drawnSet(m: Message, d: Drawn): Message {
  const ui = m.ui ?? [];
  const at = ui.findIndex((x) => x.uiId === d.uiId);
  return { ...m, ui: at < 0 ? [...ui, d] : ui.map((x, i) => (i === at ? d : x)) };
}

// The events that change only the reply being streamed.
function onReply(m: Message, e: ChatEvent, now: number): Message {
  switch (e.type) {
    case "turn_start":
      return { ...m, route: e.route ?? m.route };
    case "token":
      return e.text === undefined ? m : appendText(m, e.text);
    case "tool_start":
      return addTool(m, {
        tool: e.tool,
        kind: e.kind,
        callId: e.call_id,
        parentId: e.parent_call_id,
        state: "running",
        inputs: e.inputs,
        label: e.label,
        summary: e.summary,
        startedAt: now,
      });
    case "client_call":
      return clientCallShown(m, e, now);
    case "tool_progress": {
      const i = matching(m.tools, e.call_id, e.tool);
      return i < 0 ? m : setTool(m, i, { status: e.status, step: e.step, count: e.count });
    }
    case "tool_end": {
      const i = matching(m.tools, e.call_id, e.tool);
      if (i < 0) return m;
      return setTool(m, i, {
        state: e.ok ? "done" : "failed",
        kickoffId: e.kickoff_id,
        durationS: e.duration_s,
        runId: e.raw_result_id,
        output: e.output ?? m.tools[i].output,
        error: e.error,
      });
    }
    case "approval":
      return { ...m, approval: e.approval };
    case "file_saved":
      return { ...m, outputs: [...(m.outputs ?? []), e.file] };
    case "ui":
      return drawnSet(m, e.drawn);
    case "model":
      return { ...m, model: e.model };
    default:
      return m;
  }
}

function applyEvent(s: ChatState, e: ChatEvent, now: number): ChatState {
  switch (e.type) {
    case "todos":
      return { ...s, todos: e.todos };
    case "reconnecting":
      return s.busy ? withLast(s, (m) => ({ ...m, reconnecting: true })) : s;
    case "error": {
      const msg = e.message ?? "Something went wrong.";
      return { ...withLast(s, (m) => fail(m, msg, e.retryable)), busy: false };
    }
    case "message_done":
      return { ...withLast(s, (m) => ended(m, e)), busy: false };
    case "plan":
      return planMoved(s, e.plan);
    case "approval_outcome":
      return approvalAnswered(s, e);
    default:
      return withLast(s, (m) => onReply(m, e, now));
  }
}

function clientTool(m: Message, callId: string, kind: string): number {
  const i = m.tools.findIndex((t) => t.callId === callId);
  if (i >= 0) return i;
  for (let j = m.tools.length - 1; j >= 0; j--) if (m.tools[j].state === "running" && m.tools[j].tool === kind) return j;
  return -1;
}

// Applies `fn` to the message that holds the client call, searching from the newest.
function withClient(s: ChatState, callId: string, kind: string, fn: (m: Message, i: number) => Message): ChatState {
  for (let k = s.messages.length - 1; k >= 0; k--) {
    const m = s.messages[k];
    if (m.role !== "assistant") continue;
    const i = clientTool(m, callId, kind);
    if (i < 0) continue;
    const messages = s.messages.slice();
    messages[k] = fn(m, i);
    return { ...s, messages };
  }
  return s;
}

export function errorText(outcome: unknown): string {
  const err = obj(obj(outcome).error);
  const message = str(err.message);
  if (err.kind === "refused") return `Refused: ${message ?? ""}`;
  return message ?? "failed";
}

function lastUserText(messages: Message[]): string | undefined {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === "user") return messages[i].content;
  return undefined;
}

export function reduce(s: ChatState, a: Action): ChatState {
  switch (a.type) {
    case "reset":
      return EMPTY;
    case "load":
      return { ...loadMessages(a.messages, a.toolRuns, a.todos), busy: false };
    case "reloaded": {
      const loaded = loadMessages(a.messages, a.toolRuns, a.todos);
      const mine = lastUserText(s.messages);
      if (mine === undefined || lastUserText(loaded.messages) === mine) return { ...loaded, busy: false };
      // The Hub came back without this turn: the message and what streamed of
      // the reply stay, as it ended, to be sent again.
      const kept = withLast(s, (m) =>
        m.status === "done"
          ? m
          : { ...m, retryable: true, tools: m.tools.map((t) => (t.state === "running" ? { ...t, state: "stopped" as const } : t)) },
      );
      return { ...kept, busy: false };
    }
    case "send": {
      let messages = s.messages;
      const last = messages.at(-1);
      if (last && last.role === "assistant" && last.approval && !last.approval.answer) {
        const answer: Answer = a.reply === "confirm" || a.reply === "cancel" ? a.reply : "typed";
        messages = [...messages.slice(0, -1), { ...last, approval: { ...last.approval, answer } }];
      }
      const user: Message = {
        id: `u-${a.n}`,
        role: "user",
        content: a.text,
        status: "done",
        tools: [],
        ...(a.files && a.files.length ? { files: a.files } : {}),
      };
      const reply: Message = { id: `a-${a.n}`, role: "assistant", content: "", status: "streaming", tools: [] };
      return { ...s, messages: [...messages, user, reply], busy: true };
    }
    case "ended":
      return s.busy ? { ...withLast(s, (m) => fail(m, CLOSED_EARLY, true)), busy: false } : s;
    case "failed":
      return { ...withLast(s, (m) => fail(m, a.message, true)), busy: false };
    case "retry": {
      const last = s.messages.at(-1);
      const messages = last && last.role === "assistant" && last.status !== "done" ? s.messages.slice(0, -1) : s.messages;
      return {
        ...s,
        messages: [...messages, { id: `a-${a.n}`, role: "assistant", content: "", status: "streaming", tools: [] }],
        busy: true,
      };
    }
    case "attached": {
      for (let i = s.messages.length - 1; i >= 0; i--)
        if (s.messages[i].role === "user") {
          const messages = s.messages.slice();
          messages[i] = { ...messages[i], files: [...(messages[i].files ?? []), ...a.files] };
          return { ...s, messages };
        }
      return s;
    }
    case "unsent": {
      const n = s.messages.length;
      if (n >= 2 && s.messages[n - 2].role === "user" && s.messages[n - 1].role === "assistant")
        return { ...s, messages: s.messages.slice(0, -2), busy: false };
      return { ...s, busy: false };
    }
    case "reconnecting":
      return s.busy ? withLast(s, (m) => ({ ...m, reconnecting: true })) : s;
    case "event": {
      const cleared = withLast(s, (m) => (m.reconnecting ? { ...m, reconnecting: false } : m));
      return applyEvent(cleared, chatEvent(a.event), a.now);
    }
    case "client_output":
      return withClient(s, a.callId, a.kind, (m, i) => {
        const out = (m.tools[i].output ?? "") + a.text;
        return setTool(m, i, { output: out.length > OUTPUT_CAP ? out.slice(out.length - OUTPUT_CAP) : out });
      });
    case "client_answer":
      return withClient(s, a.callId, a.kind, (m, i) => {
        const t = m.tools[i];
        const o = obj(a.outcome);
        const ok = o.ok === true;
        const patch: Partial<Tool> = {
          state: ok ? "done" : "failed",
          durationS: t.startedAt ? (a.now - t.startedAt) / 1000 : t.durationS,
        };
        if (ok && o.value !== null && o.value !== undefined) {
          const summary = callSummary(a.kind, o.value);
          if (summary !== undefined) patch.summary = summary;
          if (a.kind === "browser.screenshot") patch.images = screenshotsOf(o.value);
        } else patch.error = errorText(o);
        return setTool(m, i, patch);
      });
  }
}

type EventAction = Extract<Action, { type: "event" }>;
function tokenText(a: Action): string | null {
  if (a.type !== "event") return null;
  const e = chatEvent(a.event);
  return e.type === "token" && e.text !== undefined ? e.text : null;
}

// A run of token events folds in as one: the reply gains their texts joined,
// the same as one after another, without a new state per token.
export function joinTokens(actions: Action[]): Action[] {
  const out: Action[] = [];
  let run: string[] = [];
  let first: EventAction | null = null;
  const close = () => {
    if (first) out.push(run.length === 1 ? first : { ...first, event: tokenEvent(run.join("")) });
    first = null;
    run = [];
  };
  for (const a of actions) {
    const text = tokenText(a);
    if (text === null) {
      close();
      out.push(a);
      continue;
    }
    if (!first) first = a as EventAction;
    run.push(text);
  }
  close();
  return out;
}

// ---- loading a stored chat ----
function loadMessages(raw: unknown[], toolRuns: unknown[], todos: unknown): ChatState {
  const n = raw.length;
  const messages: Message[] = raw.map((r, idx) => {
    const o = obj(r);
    const id = String(o.id ?? idx);
    const role = o.role === "user" ? "user" : "assistant";
    let m: Message = {
      id: `s-${id}`,
      serverId: id,
      role,
      content: "",
      status: o.interrupted === true ? "interrupted" : "done",
      ...(o.interrupted === true ? { retryable: true } : {}),
      route: str(o.route),
      tools: [],
    };
    if (o.model && typeof o.model === "object") m.model = o.model as Message["model"];
    const content = str(o.content) ?? "";
    const calls = list(o.calls);
    if (role === "assistant" && calls.length) {
      const byId = new Map(calls.map((c) => [String(obj(c).call_id ?? ""), obj(c)]));
      const parts = list(o.parts);
      for (const p of parts.length ? parts : calls.map((c) => ({ call_id: obj(c).call_id }))) {
        const po = obj(p);
        if (typeof po.text === "string" && po.call_id === undefined) {
          m = appendText(m, po.text);
          continue;
        }
        const c = byId.get(String(po.call_id ?? ""));
        if (!c) continue;
        if (c.client === true || c.kind === "client" || (typeof c.kind === "string" && c.kind.includes("."))) {
          const kind = str(c.tool) ?? str(c.kind) ?? "";
          const state: ToolState = c.ok === undefined || c.ok === null ? "stopped" : c.ok ? "done" : "failed";
          const error =
            c.ok === false
              ? c.outcome === "refused"
                ? `Refused: ${str(c.error) ?? ""}`
                : (str(c.error) ?? str(c.outcome) ?? "failed")
              : undefined;
          m = addTool(m, {
            tool: kind,
            kind: "client",
            callId: str(c.call_id) ?? null,
            parentId: str(c.parent_call_id) ?? null,
            state,
            inputs: shownInputs(c.args),
            label: callLabel(kind, obj(c.args)),
            summary: str(c.summary),
            startedAt: 0,
            durationS: num(c.duration_s),
            error,
          });
        } else {
          // A stored run reads as the events that started and ended it.
          const started = parseEvent({ ...c, type: "tool_start", inputs: c.inputs ?? c.args });
          m = onReply(m, started, 0);
          if (c.ok !== undefined && c.ok !== null)
            m = onReply(m, parseEvent({ ...c, type: "tool_end", raw_result_id: c.run_id, duration_s: c.duration_s ?? 0 }), 0);
        }
      }
      m = {
        ...m,
        tools: m.tools.map((t) => (t.state === "running" ? { ...t, state: "stopped", startedAt: 0 } : t)),
      };
      m = { ...m, content, parts: reconcile(m.parts, content) };
    } else {
      m.content = content;
      if (role === "assistant")
        m.tools = toolRuns
          .map(obj)
          .filter((t) => String(t.message_id ?? "") === id)
          .map((t) => ({
            tool: str(t.tool) ?? "tool",
            kind: str(t.kind) ?? "run",
            callId: str(t.call_id) ?? null,
            parentId: null,
            state: t.ok === false ? "failed" : "done",
            inputs: obj(t.inputs),
            startedAt: 0,
            durationS: num(t.duration_s),
            kickoffId: str(t.kickoff_id),
            runId: t.id === undefined ? undefined : String(t.id),
          }));
    }
    const refs = filesOf(o.file_refs);
    if (refs.length) {
      if (role === "user") m.files = refs.map((f) => f.name);
      else m.outputs = refs;
    }
    if (Array.isArray(o.ui))
      m.ui = o.ui.map((u) => drawnOf(obj(u)));
    if (o.approval && typeof o.approval === "object") {
      const a = obj(o.approval);
      const answer = answerOf(a.outcome) ?? (idx < n - 1 ? "typed" : undefined);
      m.approval = { ...approvalOf(a), ...(answer ? { answer } : {}) };
    }
    if (o.plan && typeof o.plan === "object") m.plan = planOf(obj(o.plan));
    return m;
  });
  // A plan is kept only on the last message that carries its id.
  const seen = new Set<string>();
  for (let i = messages.length - 1; i >= 0; i--) {
    const p = messages[i].plan;
    if (!p) continue;
    if (seen.has(p.planId)) messages[i] = { ...messages[i], plan: undefined };
    else seen.add(p.planId);
  }
  const t = todosOf(todos);
  return { messages, busy: false, ...(t ? { todos: t } : {}) };
}
