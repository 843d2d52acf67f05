// The current chat's turns: sending, following a running turn after a
// reload, retrying, answering approvals and plans, stopping, the pending
// consent asks and the attention requests. The state it holds is the chat
// state of `state.ts`; components render it and call these operations.
import { tierMember } from "./tier";
import type { Backend } from "../backend";
import type { AppModel } from "../app/model";
import { capMode } from "../app/folders";
import { isUnreachable, messageOf } from "../backend/status";
import { announce, waitingItems, type AnswerWord, type Ask, type CallEvent, type PendingAsk } from "./asks";
import { ClientCalls, type CallContext } from "./calls";
import { HandledCalls } from "./handled";
import { CHANGING, previewOf } from "./labels";
import { lastPageNamed } from "../links/router";
import { knowPreviews, madePage, newPreview } from "./opens";
import { FoldPace } from "./pace";
import { parseEvent } from "./events";
import { EMPTY, joinTokens, reduce, type Action, type ChatState, type OutputFile } from "./state";

export interface ChatView {
  chat: ChatState;
  pending: PendingAsk[];
  stopping: boolean;
}

export interface ControllerOptions {
  handled?: HandledCalls;
  focused?: () => boolean;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  turnKey?: () => string;
}

function randomKey(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

async function sha256(text: string): Promise<string | null> {
  try {
    const d = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
    return [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, "0")).join("");
  } catch {
    return null;
  }
}

const STREAMED = new Set<Action["type"]>(["event", "reconnecting", "client_output", "client_answer"]);

const DIGEST_UNKNOWN = /^(project_instructions|user_instructions|local_skills|skill_text)_unknown/;

export interface TurnOptions {
  text: string;
  retry?: boolean;
  reply?: string;
  approveItems?: number[];
  attach?: string; // the running turn's id
  fileId?: string;
  plan?: boolean;
  // The save folder's files offered to the agent by automatic attaching.
  offered?: string[];
  // The body's members for the user's instructions and local skills: whole
  // when `full`, else by digest for what was sent before.
  skills?: (full: boolean) => Promise<Record<string, unknown>>;
}

export class ChatController {
  private view: ChatView = { chat: EMPTY, pending: [], stopping: false };
  private subscribers = new Set<() => void>();
  private counter = 0;
  private askCounter = 0;
  private notified = new Set<string>();
  private sentInstructions = new Set<string>();
  // Pages already shown in the canvas and previews already known, for the
  // page's whole life.
  private shownPages = new Set<string>();
  private knownPreviews = new Set<string>();
  private chatId: string | null;
  private creating = false;
  private readonly calls: ClientCalls;
  private readonly handled: HandledCalls;
  private readonly focused: () => boolean;
  private readonly now: () => number;
  private readonly turnKey: () => string;
  private stopApp: () => void;

  constructor(
    readonly app: AppModel,
    private readonly backend: Backend = app.backend,
    opts: ControllerOptions = {},
  ) {
    this.handled = opts.handled ?? new HandledCalls();
    this.focused = opts.focused ?? (() => typeof document === "undefined" || document.hasFocus());
    this.now = opts.now ?? (() => Date.now());
    this.turnKey = opts.turnKey ?? randomKey;
    this.pace = new FoldPace(() => this.flush());
    const b = backend;
    this.calls = new ClientCalls({
      run: b.runClientCall,
      switchWorkspace: b.switchWorkspace,
      nestedInstructions: b.nestedInstructions,
      chooseImportDest: b.chooseImportDest,
      listFiles: b.listFiles,
      postOne: b.clientResult,
      postMany: b.clientResults,
      sleep: opts.sleep,
      now: this.now,
      handled: this.handled,
    });
    this.chatId = app.getState().currentChatId;
    this.stopApp = app.subscribe(() => this.appChanged());
  }

  dispose(): void {
    this.stopApp();
  }

  // ---- the store ----
  getState = (): ChatView => this.view;
  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  private setView(patch: Partial<ChatView>): void {
    this.view = { ...this.view, ...patch };
    for (const fn of [...this.subscribers]) fn();
    this.attention();
  }

  // Stream actions are folded in at most about once per frame (see
  // `FoldPace`): a reply of thousands of tokens repaints at the display's
  // pace, not once per token. Every other action first folds in what is
  // queued, then applies at once.
  private queued: Action[] = [];
  private readonly pace: FoldPace;

  dispatch(action: Action): void {
    if (STREAMED.has(action.type)) {
      this.queued.push(action);
      this.pace.queued();
      return;
    }
    this.flush([action]);
  }

  private chatNow(): ChatState {
    this.flush();
    return this.view.chat;
  }

  flush(more: Action[] = []): void {
    this.pace.begin();
    const actions = this.queued.length ? [...this.queued.splice(0), ...more] : more;
    if (!actions.length) return;
    const wasBusy = this.view.chat.busy;
    const chat = joinTokens(actions).reduce(reduce, this.view.chat);
    if (chat !== this.view.chat) {
      this.pace.changed();
      this.setView({ chat });
    }
    this.app.setBusy(chat.busy);
    // A page the running turn made is shown in the canvas.
    if (wasBusy || chat.busy) {
      const page = madePage(chat, this.shownPages);
      if (page) this.app.side({ type: "canvas", file: { file_id: page.file_id, name: page.name, mime: page.mime } });
    }
  }

  private current(chatId: string | null): boolean {
    return this.app.getState().currentChatId === chatId;
  }

  // A change of the current chat resets the chat state and refuses every
  // pending ask; a chat opened from the list is loaded.
  private appChanged(): void {
    const s = this.app.getState();
    if (s.phase !== "ready" && this.view.pending.length) this.refuseAll();
    if (s.currentChatId === this.chatId) return;
    const was = this.chatId;
    this.chatId = s.currentChatId;
    if (this.creating && was === null) return;
    this.refuseAll();
    this.dispatch({ type: "reset" });
    this.setView({ stopping: false });
    if (s.currentChatId) void this.load(s.currentChatId);
    if (s.phase !== "ready") this.notified.clear();
  }

  async load(chatId: string): Promise<void> {
    let session: Record<string, unknown>;
    try {
      session = await this.backend.getSession(chatId);
    } catch {
      return; // the frame shows "Couldn't open this chat"
    }
    if (!this.current(chatId) || this.chatNow().busy) return;
    const arr = (v: unknown) => (Array.isArray(v) ? v : []);
    this.dispatch({ type: "load", messages: arr(session?.messages), toolRuns: arr(session?.tool_runs), todos: session?.todos });
    const running = (session?.running ?? null) as { turn_id?: unknown; text?: unknown } | null;
    if (running && typeof running.turn_id === "string" && running.turn_id) await this.attach(chatId, running.turn_id, String(running.text ?? ""));
  }

  private async attach(chatId: string, turnId: string, text: string): Promise<void> {
    this.dispatch({ type: "send", n: ++this.counter, text });
    try {
      await this.runTurn(chatId, { text, attach: turnId });
      if (this.current(chatId)) this.dispatch({ type: "ended" });
    } catch (err) {
      if (this.current(chatId)) this.dispatch({ type: "failed", message: messageOf(err) });
    }
  }

  // ---- sending ----
  // Answers the text to put back into the composer, or null when it was taken.
  async send(
    text: string,
    opts: {
      reply?: string;
      approveItems?: number[];
      fileId?: string;
      fileName?: string;
      plan?: boolean;
      skills?: TurnOptions["skills"];
    } = {},
  ): Promise<string | null> {
    if (this.chatNow().busy || (!text.trim() && !opts.fileId)) return text;
    // Asked first, so that its round trip runs while the new turn is drawn
    // and the chat is made, not after them: the turn waits for it.
    const info = this.backend.workspaceInfo().catch(() => null);
    this.dispatch({ type: "send", n: ++this.counter, text, files: opts.fileName ? [opts.fileName] : undefined, reply: opts.reply });
    let chatId: string;
    try {
      this.creating = true;
      chatId = await this.app.ensureChat();
    } catch (err) {
      this.creating = false;
      return this.sendFailed(err, text);
    }
    this.creating = false;
    this.chatId = chatId;
    const auto = await this.autoAttach(chatId, text, !!opts.fileId, info);
    if ("failed" in auto) {
      if (this.current(chatId)) this.dispatch({ type: "failed", message: auto.failed });
      return null;
    }
    try {
      await this.runTurn(chatId, {
        text,
        reply: opts.reply,
        approveItems: opts.approveItems,
        fileId: opts.fileId ?? auto.fileId,
        plan: opts.plan,
        skills: opts.skills,
        offered: auto.offered,
      });
      this.app.setSendOffline(false);
      if (this.current(chatId)) this.dispatch({ type: "ended" });
    } catch (err) {
      const back = this.sendFailed(err, text);
      if (back !== null) return back;
    }
    void this.app.refreshChats();
    this.app.bumpFiles();
    return null;
  }

  // Automatic attaching: with `auto_attach` on and files in the save folder,
  // the Hub may pick one for the message; it is uploaded and attached when
  // the user attached nothing. Lookups that fail count as nothing offered.
  private async autoAttach(
    chatId: string,
    text: string,
    given: boolean,
    asked: Promise<Record<string, unknown> | null>,
  ): Promise<{ offered?: string[]; fileId?: string } | { failed: string }> {
    const info = await asked;
    if (!info || info.auto_attach !== true) return {};
    const files = await this.backend.workspaceFiles().catch(() => []);
    if (!Array.isArray(files) || !files.length) return {};
    const offered = files.map((f) => f.path);
    const picked = await this.backend.workspaceResolve(text, offered).catch(() => null);
    const path = typeof picked?.path === "string" && picked.path ? picked.path : null;
    if (!path || given) return { offered };
    if (this.current(chatId)) this.dispatch({ type: "attached", files: [path.split("/").pop() ?? path] });
    try {
      const up = await this.backend.workspaceUpload(chatId, path, () => {});
      return { offered, fileId: up.file_id };
    } catch (err) {
      return { failed: `Couldn't attach ${path} from your Pellora folder: ${messageOf(err)}` };
    }
  }

  private sendFailed(err: unknown, text: string): string | null {
    const msg = messageOf(err);
    if (isUnreachable(err)) {
      this.dispatch({ type: "unsent" });
      this.app.setSendOffline(true);
      return text;
    }
    if (msg.startsWith("consent_required")) {
      this.dispatch({ type: "unsent" });
      void this.app.readTerms();
      return text;
    }
    this.dispatch({ type: "failed", message: msg });
    return null;
  }

  async retry(): Promise<void> {
    const chatId = this.app.getState().currentChatId;
    const user = [...this.chatNow().messages].reverse().find((m) => m.role === "user");
    if (!chatId || !user || this.chatNow().busy) return;
    this.dispatch({ type: "retry", n: ++this.counter });
    await this.afterTurn(chatId, () => this.runTurn(chatId, { text: user.content, retry: true }));
  }

  // The buttons of an approval or plan card.
  async reply(text: string, word: string, approveItems?: number[]): Promise<void> {
    const chatId = this.app.getState().currentChatId;
    if (!chatId || this.chatNow().busy) return;
    this.dispatch({ type: "send", n: ++this.counter, text, reply: word });
    await this.afterTurn(chatId, () => this.runTurn(chatId, { text, reply: word, approveItems }));
  }

  private async afterTurn(chatId: string, run: () => Promise<void>): Promise<void> {
    try {
      await run();
      if (this.current(chatId)) this.dispatch({ type: "ended" });
    } catch (err) {
      if (isUnreachable(err)) this.app.setSendOffline(true);
      if (this.current(chatId)) this.dispatch({ type: "failed", message: messageOf(err) });
    }
    void this.app.refreshChats();
    this.app.bumpFiles();
  }

  async stop(): Promise<void> {
    const chatId = this.app.getState().currentChatId;
    if (!chatId || this.view.stopping) return;
    this.setView({ stopping: true });
    try {
      await this.backend.stopTurn(chatId);
    } catch (err) {
      this.app.showError(`Couldn't stop the reply: ${messageOf(err)}`);
    } finally {
      this.setView({ stopping: false });
    }
  }

  // ---- a turn ----
  private async body(o: TurnOptions, full: boolean, chatId: string): Promise<Record<string, unknown>> {
    const s = this.app.getState();
    const body: Record<string, unknown> = { text: o.text };
    const folder = s.folder?.kind === "open" ? s.folder.folder : null;
    const inst = folder ? s.instructions : null;
    if (inst && inst.text.trim()) {
      const digest = await sha256(inst.text);
      const known = digest !== null && this.sentInstructions.has(digest) && !full;
      body.project_instructions = { path: inst.path, ...(digest ? { sha256: digest } : {}), cut: inst.cut, ...(known ? {} : { text: inst.text }) };
      if (digest) this.sentInstructions.add(digest);
    }
    body.known_workspaces = [...new Set(s.recent.map((f) => f.label))].slice(0, 12);
    let mode = s.choices[chatId]?.mode ?? "ask";
    let sandbox = false;
    if (s.freeChatId === chatId) mode = "free";
    else if (folder) {
      try {
        const p = await this.backend.permissions(folder.id, chatId);
        if (p?.free) mode = "free";
        else if (typeof p?.mode === "string") mode = p.mode;
        sandbox = p?.sandbox === true;
      } catch {
        // The mode last chosen in the chat.
      }
    }
    body.permissions = { mode: mode === "free" ? "free" : capMode(mode, s.me?.permission_modes), sandbox };
    Object.assign(body, tierMember({ chosen: s.choices[chatId]?.tier, assistant: !!s.assistant, configured: this.app.configuredTierNow() }));
    if (o.plan) body.plan = true;
    if (folder) body.open_workspace = { id: folder.id, label: folder.label };
    if (o.fileId) body.file_id = o.fileId;
    if (o.offered?.length) body.workspace = o.offered;
    if (o.retry) body.retry = true;
    if (o.reply) body.reply = o.reply;
    if (o.reply === "confirm" && o.approveItems) body.approve_items = o.approveItems;
    try {
      const tz = Intl.DateTimeFormat().resolvedOptions().timeZone;
      if (tz) body.time_zone = tz;
    } catch {
      // No time zone known.
    }
    if (o.skills) Object.assign(body, await o.skills(full));
    body.turn_key = this.turnKey();
    return body;
  }

  private async runTurn(chatId: string, o: TurnOptions): Promise<void> {
    if (!o.attach) this.calls.forget(chatId);
    const s = this.app.getState();
    const ctx: CallContext = {
      folderId: s.folder?.kind === "open" ? s.folder.folder.id : null,
      sentPaths: new Set(),
      onSwitch: async (ws) => {
        const w = ws as { id: string; label?: string; path?: string };
        await this.app.switchedFolder(chatId, w);
      },
      onAsk: (call, ask) => this.addAsk(chatId, call, ask),
    };
    let gone = false;
    const files: OutputFile[] = [];
    const folderId = ctx.folderId;
    // The previews known before the turn, so that the one it starts is told apart.
    const previewsRead = this.readPreviews();
    const onEvent = (raw: unknown) => {
      const e = parseEvent(raw);
      const mine = this.current(chatId);
      // The status follows the stream: away while it reconnects, back with its next event.
      this.app.setStreamOffline(e.type === "reconnecting");
      if (e.type === "reconnecting") {
        if (mine) this.dispatch({ type: "reconnecting" });
        return;
      }
      if (mine) this.dispatch({ type: "event", event: e, now: this.now() });
      if (e.type === "error" && e.kind === "gone") gone = true;
      if (e.type === "file_saved" && e.file_id !== undefined) files.push(e.file);
      if (e.type === "message_done") {
        files.push(...e.file_refs);
        if (!e.stopped && folderId && this.current(chatId)) {
          const text = e.content ?? this.chatNow().messages.at(-1)?.content ?? "";
          const href = lastPageNamed(text);
          if (href) this.app.side({ type: "page", workspaceId: folderId, href });
        }
      }
      if (e.type === "client_call" && e.call_id !== undefined) {
        const call: CallEvent = { call_id: e.call_id, kind: e.kind, args: e.args, round: e.round, round_calls: e.round_calls };
        void this.calls.take(chatId, call, ctx, {
          shown: (outcome) => {
            if (this.current(chatId))
              this.dispatch({ type: "client_answer", callId: call.call_id, kind: call.kind, outcome, now: this.now() });
            if (CHANGING.has(call.kind)) this.app.bumpFolder();
            const url = outcome.ok && call.kind === "cmd.run" ? previewOf(outcome.value) : null;
            if (url && this.current(chatId)) this.app.side({ type: "preview", url });
          },
          output: (text) => {
            if (this.current(chatId)) this.dispatch({ type: "client_output", callId: call.call_id, kind: call.kind, text });
          },
          opened: (path) => void this.app.openFolder(path),
        });
      }
    };
    const send = async (full: boolean) => {
      if (o.attach) return this.backend.attachTurn(chatId, o.attach, onEvent);
      return this.backend.sendTurn(chatId, await this.body(o, full, chatId), onEvent);
    };
    try {
      try {
        await send(false);
      } catch (err) {
        if (o.attach || !DIGEST_UNKNOWN.test(messageOf(err))) throw err;
        await send(true);
      }
      if (gone && this.current(chatId)) {
        try {
          const session = await this.backend.getSession(chatId);
          if (this.current(chatId))
            this.dispatch({ type: "reloaded", messages: (session?.messages as unknown[]) ?? [], toolRuns: (session?.tool_runs as unknown[]) ?? [], todos: session?.todos });
        } catch {
          // The reply keeps its error.
        }
      }
    } finally {
      this.app.setStreamOffline(false);
      // The turn is over: its handled calls need no keeping across a reload.
      this.handled.clear(chatId);
      void this.autoSave(chatId, files);
      void this.openNewPreview(chatId, previewsRead);
    }
  }

  private async readPreviews(): Promise<boolean> {
    if (typeof this.backend.listPreviews !== "function") return false;
    try {
      knowPreviews(await this.backend.listPreviews(), this.knownPreviews);
      return true;
    } catch {
      return false;
    }
  }

  private async openNewPreview(chatId: string, read: Promise<boolean>): Promise<void> {
    if (!(await read)) return;
    let url: string | null;
    try {
      url = newPreview(await this.backend.listPreviews(), this.knownPreviews, chatId);
    } catch {
      return;
    }
    if (url && this.current(chatId)) this.app.side({ type: "preview", url });
  }

  private async autoSave(chatId: string, files: OutputFile[]): Promise<void> {
    if (!files.length) return;
    try {
      const info = await this.backend.workspaceInfo();
      if (info?.auto_save !== true) return;
      let updated: string | null | undefined;
      let title: string | null | undefined;
      try {
        const list = await this.backend.listSessions();
        const chat = (Array.isArray(list) ? list : []).find((c) => c.id === chatId);
        updated = chat?.updated_at;
        title = chat?.title;
      } catch {
        // Today and no title.
      }
      const date = updated && !Number.isNaN(Date.parse(updated)) ? new Date(updated) : new Date();
      const ymd = `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
      const label = `${ymd} ${title && title.trim() ? title : "Untitled chat"}`;
      const done = new Set<string>();
      let saved = 0;
      for (const f of files) {
        if (done.has(f.file_id)) continue;
        done.add(f.file_id);
        await this.backend.workspaceSave(chatId, label, f.file_id, f.name);
        saved++;
      }
      if (saved) this.app.bumpFiles();
    } catch {
      // The first failure ends the saving.
    }
  }

  // ---- consent asks ----
  private addAsk(chatId: string, call: CallEvent, ask: Ask): Promise<AnswerWord> {
    return new Promise((resolve) => {
      const p: PendingAsk = { n: ++this.askCounter, chatId, call: { kind: call.kind, args: call.args }, ask, resolve };
      this.setView({ pending: [...this.view.pending, p] });
    });
  }

  answer(n: number, word: AnswerWord): void {
    const p = this.view.pending.find((x) => x.n === n);
    if (!p) return;
    this.setView({ pending: this.view.pending.filter((x) => x !== p) });
    p.resolve(word);
  }

  // New chat, another chat, sign-out: every pending ask is answered "no".
  refuseAll(): void {
    const all = this.view.pending;
    if (!all.length) return;
    this.setView({ pending: [] });
    for (const p of all) p.resolve("no");
  }

  private attention(): void {
    const items = waitingItems(this.view.chat.messages, this.view.pending);
    for (const i of announce(items, this.notified, this.focused())) this.backend.attention(i.title, i.body);
  }
}
