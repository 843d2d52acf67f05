// Consent requests of client calls: the ask record read from an outcome, the
// title and words of its card, and what waits for the user (attention).
import { callLabel } from "./labels";
import type { Message } from "./state";

export type AnswerWord = "once" | "always" | "no";

export interface Ask {
  message: string;
  rule: string;
  sandboxed: boolean;
  subject: string;
  for?: string;
  command?: string;
  argv: string[];
  handle?: string;
  source?: string;
  version?: string;
  org?: string;
  reason?: string;
  failed: boolean;
  declined?: string;
  secrets: string[];
}

export interface CallEvent {
  call_id: string;
  kind: string;
  args: Record<string, unknown>;
  round?: unknown;
  round_calls?: unknown;
}

const s = (v: unknown) => (typeof v === "string" ? v : "");
const opt = (v: unknown) => (typeof v === "string" ? v : undefined);

// The ask inside a `client_call` answer, or null when the answer is a result.
export function askOf(outcome: unknown): Ask | null {
  const o = (outcome ?? {}) as Record<string, unknown>;
  const e = (o.error ?? {}) as Record<string, unknown>;
  if (o.ok !== false || !e || typeof e !== "object" || e.kind !== "ask") return null;
  const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  return {
    message: s(e.message),
    rule: s(e.rule),
    sandboxed: e.sandboxed === true,
    subject: s(e.subject),
    for: opt(e.for),
    command: opt(e.command),
    argv: strings(e.argv),
    handle: opt(e.handle),
    source: opt(e.source),
    version: opt(e.version),
    org: opt(e.org),
    reason: opt(e.reason),
    failed: e.failed === true,
    declined: opt(e.declined),
    secrets: strings(e.secrets),
  };
}

// "a", "a and b", "a, b and c".
export function joinAnd(names: string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  return `${names.slice(0, -1).join(", ")} and ${names.at(-1)}`;
}

export function askTitle(call: { kind: string; args: Record<string, unknown> }, ask: Ask): string {
  if (ask.reason === "secrets")
    return `${ask.subject} needs to read ${ask.secrets.length ? joinAnd(ask.secrets) : "the folder's secret files"}`;
  if (ask.for === "skill.version") return `Run scripts of your organization's skill /${ask.handle ?? ""} v${ask.version ?? ""}?`;
  if (ask.for === "browser.install") return ask.command || "Install Pellora's browser";
  if (call.kind === "skill.run" && ask.argv.length) return ask.argv.join(" ");
  return callLabel(call.kind, call.args);
}

export type CardKind = "secrets" | "skill" | "permission";

export function cardKind(ask: Ask): CardKind {
  if (ask.reason === "secrets") return "secrets";
  if (ask.for === "skill.version") return "skill";
  return "permission";
}

const isCommand = (kind: string) => kind.startsWith("cmd.") || kind === "git.commit" || kind === "skill.run";
const SOURCE_WORD: Record<string, string> = { project: "this folder's", user: "yours", org: "your organization's" };

// The line under the card's title.
export function askLine(call: { kind: string; args: Record<string, unknown> }, ask: Ask): string {
  switch (cardKind(ask)) {
    case "secrets":
      return ask.failed
        ? "It failed: the folder's sandbox keeps secret files out of a command until you say yes"
        : "It reads it on its own; the folder's sandbox keeps secret files out of a command until you say yes";
    case "skill":
      return `Published in ${ask.org || "your organization"}. It runs on this computer under your permission mode; a new version asks again.`;
    default:
      if (ask.for === "browser.install")
        return `Downloads into Pellora's own folder, not sandboxed; then: ${callLabel(call.kind, call.args)}`;
      if (isCommand(call.kind)) return ask.sandboxed ? "In the sandbox: it writes only in the folder" : "Not sandboxed on this computer";
      return "In this folder";
  }
}

// The skill line of a skill.run card, or null.
export function skillLine(call: { kind: string }, ask: Ask): string | null {
  if (call.kind !== "skill.run" || !ask.handle) return null;
  const word = SOURCE_WORD[ask.source ?? ""] ?? "a skill";
  return `A script of the skill /${ask.handle} (${word}${ask.version ? `, v${ask.version}` : ""})`;
}

export interface Button {
  text: string;
  answer: AnswerWord;
  title?: string;
  rule?: string;
}

export function askButtons(ask: Ask): Button[] {
  switch (cardKind(ask)) {
    case "secrets":
      return [
        { text: "Allow once", answer: "once" },
        ...(ask.rule
          ? [{ text: "Allow for this folder", answer: "always" as const, title: `Kept for this folder as ${ask.rule}: Workspace panel, Permissions` }]
          : []),
        { text: "Don't allow", answer: "no" },
      ];
    case "skill":
      return [
        { text: "Allow this version", answer: "once" },
        { text: "Not now", answer: "no" },
      ];
    default:
      return [
        { text: "Allow once", answer: "once" },
        ...(ask.rule
          ? [{ text: `Always allow ${ask.rule} in this folder`, rule: ask.rule, answer: "always" as const, title: "Kept for this folder: Workspace panel, Permissions" }]
          : []),
        { text: "Don't allow", answer: "no" },
      ];
  }
}

export interface PendingAsk {
  n: number;
  chatId: string;
  call: { kind: string; args: Record<string, unknown> };
  ask: Ask;
  resolve: (answer: AnswerWord) => void;
}

export interface Waiting {
  key: string;
  title: string;
  body: string;
}

// The first non-empty line of a text once Markdown marks are removed.
function firstLine(text: string): string {
  for (const line of text.split("\n")) {
    const t = line.replace(/[*_`#>]/g, "").trim();
    if (t) return t;
  }
  return "";
}

export function waitingItems(messages: Message[], pending: PendingAsk[]): Waiting[] {
  const out: Waiting[] = [];
  for (const m of messages)
    if (m.role === "assistant" && m.status === "done" && m.approval && !m.approval.answer)
      out.push({
        key: `approval:${m.serverId ?? m.id}`,
        title: "Pellora needs your approval",
        body: m.approval.title || firstLine(m.approval.text) || "A step is waiting for your yes.",
      });
  for (const p of pending)
    out.push({ key: `permission:${p.n}`, title: "Pellora needs your permission", body: askTitle(p.call, p.ask) });
  return out;
}

// Adds the new keys to `notified`; answers the items to announce (only when
// the page has no focus: an item first seen with focus is never announced).
export function announce(items: Waiting[], notified: Set<string>, focused: boolean): Waiting[] {
  const fresh = items.filter((i) => !notified.has(i.key));
  for (const i of fresh) notified.add(i.key);
  return focused ? [] : fresh;
}
