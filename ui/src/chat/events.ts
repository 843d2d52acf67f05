// A turn's events as the Hub streams them, parsed once where the backend
// hands them over into one typed record per event type. The controller acts
// on the parsed event and the reducer folds the same value in; neither reads
// the wire form again. A member of the wrong type counts as absent.

// An event in its wire form: any JSON object.
export type WireEvent = { type?: unknown; [member: string]: unknown };

export interface Field {
  name: string;
  value: string;
}

export interface ApprovalItem {
  title: string;
  app?: string;
  account?: string;
  fields: Field[];
  body?: string;
}

export type Answer = "confirm" | "cancel" | "typed" | "left";

export interface Approval {
  kind: string;
  text: string;
  title?: string;
  app?: string;
  account?: string;
  fields: Field[];
  body?: string;
  items?: ApprovalItem[];
  answer?: Answer;
}

export interface PlanStep {
  title: string;
  status: string;
  note?: string;
}

export interface Plan {
  planId: string;
  title: string;
  steps: PlanStep[];
  awaiting?: "confirm" | "retry";
}

export interface Drawn {
  uiId: string;
  component: string;
  status: string;
  props: unknown;
  reason?: string;
}

export interface OutputFile {
  file_id: string;
  name: string;
  mime: string;
  size?: number;
}

export interface Todo {
  text: string;
  status: "pending" | "in_progress" | "done";
}

export interface ModelNote {
  tier?: string;
  reason?: string;
  model?: string;
  note?: string;
}

export type ChatEvent =
  | { type: "turn_start"; route?: string }
  | { type: "token"; text?: string }
  | {
      type: "tool_start";
      tool: string;
      kind: string;
      call_id: string | null;
      parent_call_id: string | null;
      inputs: Record<string, unknown>;
      label?: string;
      summary?: string;
    }
  | { type: "tool_progress"; call_id?: string; tool?: string; status?: string; step?: string; count?: number }
  | {
      type: "tool_end";
      call_id?: string;
      tool?: string;
      ok: boolean;
      kickoff_id?: string;
      duration_s?: number;
      raw_result_id?: string;
      output?: string;
      error?: string;
    }
  | { type: "client_call"; call_id?: string; kind: string; args: Record<string, unknown>; round?: unknown; round_calls?: unknown }
  | { type: "approval"; approval: Approval }
  | { type: "approval_outcome"; answer?: Answer; message_id?: string }
  | { type: "plan"; plan: Plan }
  | { type: "todos"; todos?: Todo[] }
  | { type: "file_saved"; file_id?: string; file: OutputFile }
  | { type: "ui"; drawn: Drawn }
  | { type: "model"; model: ModelNote }
  | {
      type: "message_done";
      content?: string;
      message_id?: string;
      file_refs: OutputFile[];
      stopped: boolean;
      metrics?: Record<string, unknown>;
    }
  | { type: "error"; kind?: string; message?: string; retryable: boolean }
  | { type: "reconnecting" }
  // A type this page does not know: it changes nothing.
  | { type: "unknown"; name: unknown };

export type ChatEventOf<T extends ChatEvent["type"]> = Extract<ChatEvent, { type: T }>;

// ---- small readers ----
export const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
export const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
export const obj = (v: unknown): Record<string, unknown> =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
export const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function fields(v: unknown): Field[] {
  return list(v).map((f) => {
    const o = obj(f);
    return { name: String(o.name ?? ""), value: typeof o.value === "string" ? o.value : JSON.stringify(o.value ?? "") };
  });
}

export function approvalOf(e: Record<string, unknown>): Approval {
  const items = list(e.items).map((i) => {
    const o = obj(i);
    return { title: str(o.title) ?? "", app: str(o.app), account: str(o.account), fields: fields(o.fields), body: str(o.body) };
  });
  return {
    kind: str(e.kind) ?? "action",
    text: str(e.text) ?? "",
    title: str(e.title),
    app: str(e.app),
    account: str(e.account),
    fields: fields(e.fields),
    body: str(e.body),
    ...(items.length ? { items } : {}),
  };
}

export function planOf(e: Record<string, unknown>): Plan {
  const awaiting = e.awaiting === "confirm" || e.awaiting === "retry" ? e.awaiting : undefined;
  return {
    planId: String(e.plan_id ?? e.planId ?? ""),
    title: str(e.title) ?? "",
    steps: list(e.steps).map((s) => {
      const o = obj(s);
      return { title: str(o.title) ?? "", status: str(o.status) ?? "pending", note: str(o.note) };
    }),
    ...(awaiting ? { awaiting } : {}),
  };
}

export function todosOf(v: unknown): Todo[] | undefined {
  const out = list(v).map((t) => {
    const o = obj(t);
    const s = o.status === "in_progress" || o.status === "done" ? o.status : "pending";
    return { text: str(o.text) ?? "", status: s } as Todo;
  });
  return out.length ? out : undefined;
}

export function filesOf(v: unknown): OutputFile[] {
  return list(v).map((f) => {
    const o = obj(f);
    return { file_id: String(o.file_id ?? ""), name: str(o.name) ?? "file", mime: str(o.mime) ?? "", size: num(o.size) };
  });
}

export function drawnOf(x: Record<string, unknown>): Drawn {
  return { uiId: String(x.ui_id ?? ""), component: str(x.component) ?? "", status: str(x.status) ?? "ready", props: x.props, reason: str(x.reason) };
}

export const ANSWER_OF: Record<string, Answer> = {
  approved: "confirm",
  cancelled: "cancel",
  answered: "typed",
  left_behind: "left",
};

// The answer an outcome word stands for; a word of no answer (an object's own
// member names included) stands for none.
export function answerOf(word: unknown): Answer | undefined {
  return typeof word === "string" && Object.hasOwn(ANSWER_OF, word) ? ANSWER_OF[word] : undefined;
}

type Parser = (e: Record<string, unknown>) => ChatEvent;

const PARSERS: Record<string, Parser> = {
  turn_start: (e) => ({ type: "turn_start", route: str(e.route) }),
  token: (e) => ({ type: "token", text: str(e.text) }),
  tool_start: (e) => ({
    type: "tool_start",
    tool: str(e.tool) ?? "tool",
    kind: str(e.kind) ?? "run",
    call_id: str(e.call_id) ?? null,
    parent_call_id: str(e.parent_call_id) ?? null,
    inputs: obj(e.inputs),
    label: str(e.label),
    summary: str(e.summary),
  }),
  tool_progress: (e) => ({
    type: "tool_progress",
    call_id: str(e.call_id),
    tool: str(e.tool),
    status: str(e.status),
    step: str(e.step),
    count: num(e.count),
  }),
  tool_end: (e) => ({
    type: "tool_end",
    call_id: str(e.call_id),
    tool: str(e.tool),
    ok: e.ok !== false,
    kickoff_id: str(e.kickoff_id),
    duration_s: num(e.duration_s),
    raw_result_id: str(e.raw_result_id),
    output: str(e.output),
    error: str(e.error),
  }),
  client_call: (e) => ({
    type: "client_call",
    call_id: str(e.call_id),
    kind: str(e.kind) ?? "",
    args: obj(e.args),
    round: e.round,
    round_calls: e.round_calls,
  }),
  approval: (e) => ({ type: "approval", approval: approvalOf(e) }),
  approval_outcome: (e) => ({ type: "approval_outcome", answer: answerOf(e.outcome), message_id: str(e.message_id) }),
  plan: (e) => ({ type: "plan", plan: planOf(e) }),
  todos: (e) => ({ type: "todos", todos: todosOf(e.todos) }),
  file_saved: (e) => ({ type: "file_saved", file_id: str(e.file_id), file: filesOf([e])[0] }),
  ui: (e) => ({ type: "ui", drawn: drawnOf(e) }),
  model: (e) => ({ type: "model", model: { tier: str(e.tier), reason: str(e.reason), model: str(e.model), note: str(e.note) } }),
  message_done: (e) => ({
    type: "message_done",
    content: str(e.content),
    message_id: str(e.message_id),
    file_refs: filesOf(e.file_refs),
    stopped: e.stopped === true,
    metrics: e.metrics && typeof e.metrics === "object" ? (e.metrics as Record<string, unknown>) : undefined,
  }),
  error: (e) => ({ type: "error", kind: str(e.kind), message: str(e.message), retryable: e.retryable === true }),
  reconnecting: () => ({ type: "reconnecting" }),
};

// Events this module made; anything else is still in its wire form.
const PARSED = new WeakSet<object>();

export function parseEvent(raw: unknown): ChatEvent {
  const e = obj(raw);
  const parse = typeof e.type === "string" && Object.hasOwn(PARSERS, e.type) ? PARSERS[e.type] : null;
  const out: ChatEvent = parse ? parse(e) : { type: "unknown", name: e.type };
  PARSED.add(out);
  return out;
}

// The parsed event, parsing one still in its wire form (a stored record read
// back, a caller that holds the Hub's JSON).
export function chatEvent(e: ChatEvent | WireEvent): ChatEvent {
  return PARSED.has(e) ? (e as ChatEvent) : parseEvent(e);
}

// A token event of the given text, as the parser makes it.
export function tokenEvent(text: string): ChatEvent {
  const out: ChatEvent = { type: "token", text };
  PARSED.add(out);
  return out;
}
