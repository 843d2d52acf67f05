// The client calls of running turns that this window already took, kept in
// session storage so that a reload, which follows the turn again from its
// first event, runs none of them a second time. Bounded; a chat's entry is
// dropped when its turn ends.
import type { KeyValueStore } from "../storage/storage";

export const HANDLED_KEY = "pellora.handledCalls";
const MAX_CHATS = 20;
const MAX_CALLS = 1000;

// "run": taken, its answer not yet at the Hub; "posted": answered.
export type Handled = "run" | "posted";
type Table = Record<string, Record<string, Handled>>;

export function sessionStore(): KeyValueStore | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

export class HandledCalls {
  constructor(private readonly store: () => KeyValueStore | null = sessionStore) {}

  private read(): Table {
    try {
      const v = JSON.parse(this.store()?.getItem(HANDLED_KEY) ?? "{}");
      return v && typeof v === "object" && !Array.isArray(v) ? (v as Table) : {};
    } catch {
      return {};
    }
  }

  private write(t: Table): void {
    try {
      if (Object.keys(t).length === 0) this.store()?.removeItem(HANDLED_KEY);
      else this.store()?.setItem(HANDLED_KEY, JSON.stringify(t));
    } catch {
      // Storage refused: the calls are still de-duplicated within the page.
    }
  }

  get(chatId: string, callId: string): Handled | undefined {
    const v = this.read()[chatId]?.[callId];
    return v === "run" || v === "posted" ? v : undefined;
  }

  mark(chatId: string, callId: string, state: Handled): void {
    const t = this.read();
    const { [chatId]: mine = {}, ...others } = t;
    const calls = { ...mine, [callId]: state };
    const ids = Object.keys(calls);
    for (const old of ids.slice(0, Math.max(0, ids.length - MAX_CALLS))) delete calls[old];
    // The chat just written goes last: the oldest chats are dropped first.
    const chats = Object.keys(others);
    for (const old of chats.slice(0, Math.max(0, chats.length - (MAX_CHATS - 1)))) delete others[old];
    this.write({ ...others, [chatId]: calls });
  }

  clear(chatId: string): void {
    const t = this.read();
    if (!(chatId in t)) return;
    delete t[chatId];
    this.write(t);
  }
}
