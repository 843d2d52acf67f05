// The device sign-in: start on the Hub, show the code, poll until the Hub
// says how it ended. Plain code with its own small store; the screen renders it.
import type { Backend } from "../backend";
import type { LoginStart, PollAnswer } from "../backend/types";
import { isUnreachable, messageOf } from "../backend/status";
import type { Lang } from "./language";

export const UNREACHABLE_TEXT = "Can't reach the Pellora Hub. Is Tailscale on?";
export const EXPIRED_TEXT = "The sign-in expired before it was confirmed. Start again.";
export const DENIED_TEXT = "The sign-in was cancelled in the browser.";

export type SignInPhase = "rest" | "starting" | "waiting";

export interface SignInState {
  phase: SignInPhase;
  code: string | null;
  error: string | null;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

// The text of a refusal in the display language, else the fallback sentence.
export function refusalText(answer: PollAnswer, lang: Lang): string {
  const text = answer.message && typeof answer.message === "object" ? answer.message[lang] : undefined;
  if (typeof text === "string" && text) return text;
  return `${answer.email || "This account"} can't use this Hub. Ask whoever runs it to let you in.`;
}

export function startErrorText(err: unknown): string {
  return isUnreachable(err) ? UNREACHABLE_TEXT : messageOf(err);
}

type Ops = Pick<Backend, "loginStart" | "loginPoll" | "openTesselLogin">;

export class DeviceSignIn {
  private state: SignInState = { phase: "rest", code: null, error: null };
  private subscribers = new Set<() => void>();
  private login: LoginStart | null = null;
  private timer: unknown = null;
  // Each start or cancel begins a new attempt; late answers of an older one are dropped.
  private attempt = 0;

  constructor(
    private readonly ops: Ops,
    private readonly hubUrl: string,
    private readonly lang: Lang,
    private readonly onSignedIn: () => void,
    private readonly timers: Timers = realTimers,
  ) {}

  getState = (): SignInState => this.state;
  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };
  private set(patch: Partial<SignInState>) {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.subscribers]) fn();
  }

  async start(): Promise<void> {
    if (this.state.phase !== "rest") return;
    const attempt = ++this.attempt;
    this.set({ phase: "starting", error: null });
    let login: LoginStart;
    try {
      login = await this.ops.loginStart(this.hubUrl);
    } catch (err) {
      if (attempt === this.attempt) this.set({ phase: "rest", error: startErrorText(err) });
      return;
    }
    if (attempt !== this.attempt) return;
    this.login = login;
    this.set({ phase: "waiting", code: login.user_code });
    // The page failing to open is no failure of the sign-in: the code is shown.
    this.ops.openTesselLogin(login.verification_uri).catch(() => {});
    this.schedule(attempt);
  }

  reopen(): void {
    if (this.login) this.ops.openTesselLogin(this.login.verification_uri).catch(() => {});
  }

  // Drops the sign-in; nothing is sent to the Hub.
  cancel(): void {
    this.end(null);
  }

  dispose(): void {
    this.attempt++;
    this.clear();
  }

  private clear() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private end(error: string | null) {
    this.attempt++;
    this.clear();
    this.login = null;
    this.set({ phase: "rest", code: null, error });
  }

  private schedule(attempt: number) {
    const seconds = Number(this.login?.interval);
    const ms = Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : 5000;
    this.timer = this.timers.setTimeout(() => void this.poll(attempt), ms);
  }

  private async poll(attempt: number): Promise<void> {
    this.timer = null;
    const login = this.login;
    if (attempt !== this.attempt || !login) return;
    let answer: PollAnswer;
    try {
      answer = await this.ops.loginPoll(this.hubUrl, login.login_id);
    } catch (err) {
      if (attempt === this.attempt) this.end(messageOf(err));
      return;
    }
    if (attempt !== this.attempt) return;
    switch (answer?.state) {
      case "ok":
        this.end(null);
        this.onSignedIn();
        return;
      case "pending":
        this.schedule(attempt);
        return;
      case "refused":
        this.end(refusalText(answer, this.lang));
        return;
      case "expired":
        this.end(EXPIRED_TEXT);
        return;
      case "denied":
        this.end(DENIED_TEXT);
        return;
      default:
        this.end(`unexpected sign-in answer: ${messageOf(answer)}`);
    }
  }
}
