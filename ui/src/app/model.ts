// The application state held by the root component, and the operations that
// change it: start-up, the chat list, sign-in and sign-out, the view flags.
// Plain code: the components render it and call its operations. The state is
// one flat record; the session, the folder and its permissions, the window
// around the chat and the update offer each change only through their own
// reducer (`session.ts`, `folderStore.ts`, `view.ts`, `updates.ts`).
import { appConnections, takeConnectLink, type AppConnections } from "../connections/service";
import type { Backend } from "../backend";
import type { AssistantRef, ChatSummary, Notice, StopState } from "../backend/types";
import type { TurnMetrics } from "./metrics";
import { AppStorage } from "../storage/storage";
import { askFirstReads, type EarlyList, type FirstReads } from "./firstReads";
import { isUnreachable, messageOf } from "../backend/status";
import { SyncCounter, syncCounter } from "./sync";
import { capMode, folderOf, type HubFolder, type OpenFolder } from "./folders";
import { configuredTierOf, folderReducer, modeAfterFree, NO_FOLDER, type ChatChoices, type FolderAction, type FolderState } from "./folderStore";
import { sessionReducer, type Phase, type SessionAction, type SessionState } from "./session";
import { NO_UPDATE, updateReducer, type UpdateAction, type UpdateState } from "./updates";

export type { ChatChoices, OpenFolder, Phase, UpdateState };
import { here } from "../platform/words";
import type { PanelAction } from "./panels";
import { CHAT_SCREEN, mapOpen, NO_PANELS, viewReducer, type Panels, type ViewAction, type ViewState } from "./view";

export const STOP_WAS_OFF = "Stop all wasn't on.";

export type { Panels };

export interface AppState extends SessionState, FolderState, ViewState {
  syncing: number;
  lastMetrics: TurnMetrics | null;
  notices: Notice[];
  stop: StopState | null;
  errorBanner: string | null;
  connectBanner: string | null;
  update: UpdateState;
  filesVersion: number;
}

export interface ModelOptions {
  storage?: AppStorage;
  sync?: SyncCounter;
  // Runs `fn` once what was just rendered has been painted.
  afterPaint?: (fn: () => void) => void;
  // How long the chat list waits before it tries an unreachable Hub again.
  offlineRetryMs?: number;
  // While all is well, how often the Hub is asked whether it answers (none: never).
  hubWatchMs?: number | null;
  // The settings and chat list already asked for by the entry module (none:
  // asked when the model starts).
  firstReads?: FirstReads;
}

function paintThen(fn: () => void): void {
  if (typeof requestAnimationFrame === "undefined") return void setTimeout(fn, 0);
  // The next frame paints what was rendered before it; a task queued from
  // its callback runs once that paint is done.
  requestAnimationFrame(() => setTimeout(fn, 0));
}

// How long the first ready state waits for that list when nothing was cached.
// The Hub usually answers moments after the settings; a frame drawn with the
// chats costs one style, layout and paint less than an empty frame followed
// by the list, and a slow Hub delays the frame by this much at most.
export const EARLY_LIST_WAIT_MS = 100;

// `p`'s value if it settles within `ms`, else undefined.
function settledWithin<T>(p: Promise<T>, ms: number): Promise<T | undefined> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<undefined>((res) => {
    timer = setTimeout(() => res(undefined), ms);
  });
  return Promise.race([p, late]).finally(() => clearTimeout(timer));
}

// GET /sessions answers a list (some Hubs wrap it as `sessions`).
function chatList(answer: unknown): ChatSummary[] {
  if (Array.isArray(answer)) return answer as ChatSummary[];
  const wrapped = (answer as { sessions?: unknown } | null)?.sessions;
  return Array.isArray(wrapped) ? (wrapped as ChatSummary[]) : [];
}

type Step = { session: SessionAction } | { folder: FolderAction } | { view: ViewAction };

export class AppModel {
  private state: AppState;
  private subscribers = new Set<() => void>();
  private readonly storage: AppStorage;
  private readonly sync: SyncCounter;
  private readonly afterPaint: (fn: () => void) => void;
  private stopListening: (() => void)[] = [];
  private started = false;
  private earlyList: Promise<EarlyList> | null = null;
  private firstReads: FirstReads | null;
  private offlineTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly offlineRetryMs: number;
  private readonly hubWatchMs: number | null;
  private watchTimer: ReturnType<typeof setTimeout> | null = null;
  // App connections and the connect flow, shared by every screen.
  readonly apps: AppConnections;
  // Settles once the first chat list of the ready state has painted: what
  // loads in the background waits for it rather than slow it down.
  private listedNow: () => void = () => {};
  listed: Promise<void> = new Promise((r) => (this.listedNow = r));
  private linkListening = false;

  constructor(
    readonly backend: Backend,
    options: ModelOptions = {},
  ) {
    this.storage = options.storage ?? new AppStorage();
    this.sync = options.sync ?? syncCounter;
    this.afterPaint = options.afterPaint ?? paintThen;
    this.offlineRetryMs = options.offlineRetryMs ?? 5000;
    this.hubWatchMs = options.hubWatchMs ?? null;
    this.firstReads = options.firstReads ?? null;
    this.apps = appConnections(backend, this.storage);
    const cachedLaunch = this.storage.launch();
    const ready = cachedLaunch !== undefined;
    this.state = {
      phase: ready ? "ready" : "loading",
      setupHubUrl: null,
      hubUrl: ready && typeof cachedLaunch?.hub_url === "string" ? cachedLaunch.hub_url : null,
      chats: ready ? (this.storage.sessions() ?? []) : [],
      currentChatId: null,
      assistant: null,
      busy: false,
      listOffline: false,
      sendOffline: false,
      streamOffline: false,
      syncing: this.sync.value,
      terms: null,
      me: null,
      assistants: [],
      ...NO_FOLDER,
      lastMetrics: null,
      notices: [],
      stop: null,
      errorBanner: null,
      connectBanner: null,
      screen: CHAT_SCREEN,
      panels: NO_PANELS,
      sidebarShown: this.storage.sidebarShown(),
      dropOver: false,
      update: NO_UPDATE,
      filesVersion: 0,
      canvas: null,
      page: null,
      preview: null,
    };
  }

  // ---- the store ----
  getState = (): AppState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  private set(patch: Partial<AppState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.subscribers]) fn();
  }

  // Each concern's actions folded by its own reducer, in order, and joined
  // with `also` into one change; actions that change nothing tell no one.
  private apply(steps: Step[], also: Partial<AppState> = {}): void {
    let next = this.state;
    for (const step of steps) {
      const folded =
        "session" in step ? sessionReducer(next, step.session) : "folder" in step ? folderReducer(next, step.folder) : viewReducer(next, step.view);
      if (folded !== next) next = { ...next, ...folded };
    }
    if (next !== this.state || Object.keys(also).length) this.set({ ...next, ...also });
  }

  private session(a: SessionAction, also: Partial<AppState> = {}): void {
    this.apply([{ session: a }], also);
  }

  private folders(a: FolderAction, also: Partial<AppState> = {}): void {
    this.apply([{ folder: a }], also);
  }

  private view(a: ViewAction, also: Partial<AppState> = {}): void {
    this.apply([{ view: a }], also);
  }

  private updates(a: UpdateAction): void {
    this.set({ update: updateReducer(this.state.update, a) });
  }

  // ---- start-up ----
  // Step 2 of the start-up and what follows it. The script's own mark was
  // sent by the entry module.
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    this.stopListening.push(this.sync.subscribe((n) => this.set({ syncing: n })));
    this.stopListening.push(
      this.backend.onFileDrop((e) => {
        if (e.type === "over") this.state.dropOver || this.view({ type: "drop", over: true });
        else this.view({ type: "drop", over: false });
      }),
    );
    // The chat list is asked while the settings are read, so the first list
    // does not wait for both in turn.
    const first = this.firstReads ?? askFirstReads(this.backend);
    this.firstReads = null;
    this.earlyList = first.list;
    if (this.state.phase === "ready") this.enterReady();
    let settings;
    try {
      settings = await first.settings;
    } catch {
      this.toSetup(null);
      return;
    }
    if (settings && settings.has_token) {
      this.storage.setLaunch(settings.hub_url);
      if (this.state.phase === "ready") {
        this.session({ type: "hubUrl", hubUrl: settings.hub_url });
      } else {
        const early = this.earlyList;
        const answered = early ? await settledWithin(early, EARLY_LIST_WAIT_MS) : undefined;
        // One change, so the first render of the frame already holds the chats.
        const chats = answered && "list" in answered ? chatList(answered.list) : undefined;
        this.session({ type: "ready", hubUrl: settings.hub_url, chats });
        this.enterReady(answered);
      }
    } else {
      this.toSetup(settings?.hub_url ?? null);
    }
  }

  stop(): void {
    for (const fn of this.stopListening.splice(0)) fn();
    if (this.offlineTimer !== null) clearTimeout(this.offlineTimer);
    this.offlineTimer = null;
    if (this.watchTimer !== null) clearTimeout(this.watchTimer);
    this.watchTimer = null;
  }

  private toSetup(hubUrl: string | null): void {
    this.storage.clearSignedIn();
    this.session({ type: "setup", hubUrl });
  }

  // Step 3: everything the ready state reads once it is entered.
  // `answered`: the early list when it is already in.
  private enterReady(answered?: EarlyList): void {
    const b = this.backend;
    b.launchMark("chat shown");
    const early = answered ?? this.earlyList;
    this.earlyList = null;
    void this.sync
      .wrap(() => this.refreshChats(early))
      .finally(() =>
        this.afterPaint(() => {
          b.launchMark("chats refreshed");
          this.listedNow();
        }),
      );
    void this.sync.wrap(() => this.tesselSync()).finally(() => b.launchMark("tessel sync done"));
    void this.sync.wrap(() => this.readNotices());
    void this.readRecent();
    void this.readTerms();
    void this.readAssistants();
    void this.readMe();
    this.watchHub();
    const link = () => void takeConnectLink(this.backend, this.apps, (text) => this.set({ connectBanner: text }));
    link();
    if (!this.linkListening) {
      this.linkListening = true;
      this.stopListening.push(this.backend.onConnectLink(() => this.state.phase === "ready" && link()));
    }
  }

  private async readMe(): Promise<void> {
    try {
      const me = await this.backend.me();
      if (this.state.phase !== "ready") return;
      this.session({ type: "me", me });
      if (me?.token?.rotate) this.backend.refreshToken().catch(() => {});
    } catch {
      // The account pane reads it again when it opens.
    }
  }

  async refreshChats(early: Promise<EarlyList> | EarlyList | null = null): Promise<void> {
    try {
      // A failed early read is asked again: it may have raced a sign-in.
      const first = early ? await early : { error: true };
      const list = chatList("list" in first ? first.list : await this.backend.listSessions());
      if (this.state.phase !== "ready") return;
      this.storage.setSessions(list);
      // Already shown when the first ready state came with it.
      if (this.state.chats !== list || this.state.listOffline) this.session({ type: "listed", chats: list });
    } catch (err) {
      if (this.state.phase === "ready" && isUnreachable(err)) {
        this.session({ type: "offline", which: "listOffline", offline: true });
        this.retryWhileOffline();
      }
    }
  }

  // While the Hub cannot be reached the list is tried again now and then,
  // so the frame comes back by itself when the Hub does.
  private retryWhileOffline(): void {
    if (this.offlineTimer !== null) return;
    this.offlineTimer = setTimeout(() => {
      this.offlineTimer = null;
      if (this.state.phase === "ready" && this.state.listOffline) void this.retryChats();
    }, this.offlineRetryMs);
  }

  // While nothing says the Hub is away, it is asked whether it answers now and
  // then (while the page is shown), so an outage shows while the app is idle;
  // the chat list's retries then bring the status back.
  private watchHub(): void {
    if (this.hubWatchMs === null || this.watchTimer !== null) return;
    this.watchTimer = setTimeout(() => {
      this.watchTimer = null;
      if (this.state.phase !== "ready") return;
      const s = this.state;
      const hidden = typeof document !== "undefined" && document.visibilityState === "hidden";
      if (!s.listOffline && !s.sendOffline && !hidden)
        this.backend.health().then(
          () => undefined,
          (err: unknown) => {
            if (this.state.phase !== "ready" || !isUnreachable(err)) return;
            this.session({ type: "offline", which: "listOffline", offline: true });
            this.retryWhileOffline();
          },
        );
      this.watchHub();
    }, this.hubWatchMs);
  }

  retryChats(): Promise<void> {
    return this.sync.wrap(() => this.refreshChats());
  }

  // The platform account at start-up: the cached organization's connections
  // are read at once; the fresh account decides which list is kept and sent.
  private async tesselSync(): Promise<void> {
    const b = this.backend;
    try {
      const cached = this.storage.tesselAccount();
      const early =
        cached?.state === "linked" && cached.org?.name ? b.tesselConnections(cached.org.name) : undefined;
      early?.catch(() => {});
      const account = await b.tesselAccount();
      this.storage.setTesselAccount(account);
      if (account?.state !== "linked" || !account.org) return;
      const org = account.org;
      const same = early && cached?.org?.uuid === org.uuid && cached?.org?.name === org.name;
      const list = await (same ? early : b.tesselConnections(org.name));
      this.storage.setConnections(org.name, list);
      await b.tesselSaveConnections(org.uuid, list);
    } catch {
      // The sync is best effort: every failure leaves things as they were.
    }
  }

  private async readNotices(): Promise<void> {
    try {
      const answer = await this.backend.notices();
      this.set({ notices: Array.isArray(answer?.notices) ? answer.notices : [], stop: answer?.stop ?? null });
    } catch {
      // A failed notices read shows nothing.
    }
  }

  async readRecent(): Promise<void> {
    try {
      const recent = await this.backend.recentWorkspaces();
      this.folders({ type: "recent", recent: Array.isArray(recent) ? recent : [] });
    } catch {
      // The folder panel reads them again when it opens.
    }
  }

  async readTerms(): Promise<void> {
    try {
      const terms = await this.backend.consent();
      if (this.state.phase === "ready") this.session({ type: "terms", terms });
    } catch {
      // Without a record the terms screen is not shown.
    }
  }

  async readAssistants(): Promise<void> {
    try {
      const answer = await this.backend.listAssistants();
      this.session({ type: "assistants", assistants: Array.isArray(answer?.assistants) ? answer.assistants : [] });
    } catch {
      this.session({ type: "assistants", assistants: [] });
    }
  }

  // ---- sign-in and sign-out ----
  // After settings were saved or a device sign-in ended well.
  async signedIn(): Promise<void> {
    const fromSetup = this.state.phase !== "ready";
    this.apply([{ session: { type: "ready" } }, { view: { type: "closeSettings" } }]);
    try {
      const settings = await this.backend.loadSettings();
      if (settings?.has_token) {
        this.storage.setLaunch(settings.hub_url);
        this.session({ type: "hubUrl", hubUrl: settings.hub_url });
      }
    } catch {
      // The ready state goes on; the next start reads them again.
    }
    this.enterReady();
    if (!fromSetup) return;
    try {
      const account = await this.backend.tesselAccount();
      if (account?.state !== "linked" && this.state.phase === "ready") this.view({ type: "settings", welcome: true });
    } catch {
      if (this.state.phase === "ready") this.view({ type: "settings", welcome: true });
    }
  }

  // The account pane's sign-out, after the person confirmed it: true when
  // signed out, false when they said no; a failure rejects.
  async signOut(everywhere: boolean): Promise<boolean> {
    const question = everywhere
      ? "Sign out of Pellora on every device? Each one will need to sign in again."
      : `Sign out of Pellora on ${here("this Mac")}?`;
    if (!(await this.backend.confirm(question))) return false;
    await this.backend.signOut(everywhere);
    this.signedOut();
    return true;
  }

  // What every sign-out does once the native sign-out is done.
  signedOut(): void {
    this.storage.clearSignedIn();
    this.apply([{ session: { type: "signedOut" } }, { view: { type: "signedOut" } }], { errorBanner: null });
  }

  // The terms: accepting sends the record's version; declining signs this
  // computer out.
  async acceptTerms(): Promise<void> {
    const terms = this.state.terms;
    if (!terms) return;
    await this.backend.acceptConsent(terms.version);
    this.session({ type: "terms", terms: { ...terms, accepted: true } });
  }

  async declineTerms(): Promise<void> {
    await this.backend.signOut(false);
    this.signedOut();
  }

  // ---- chats ----
  newChat(): void {
    // Fully free belongs to the chat it was turned on in.
    this.leaveFree();
    this.apply(
      [
        { session: { type: "current", chatId: null, assistant: null } },
        { folder: { type: "shown", folder: null } },
        { folder: { type: "unchosen" } },
        { view: { type: "map", open: false } },
        { view: { type: "side", action: { type: "chatChanged" } } },
      ],
      { errorBanner: null },
    );
  }

  openChat(id: string): void {
    if (this.state.currentChatId === id && !mapOpen(this.state)) return;
    const chat = this.state.chats.find((c) => c.id === id);
    this.view({ type: "map", open: false });
    if (this.state.currentChatId === id) return;
    this.leaveFree();
    this.apply(
      [{ session: { type: "current", chatId: id, assistant: chat?.assistant ?? null } }, { view: { type: "side", action: { type: "chatChanged" } } }],
      { errorBanner: null },
    );
    this.showFolder(id, null);
    this.backend
      .getSession(id)
      .then(async (s) => {
        if (this.state.currentChatId !== id) return;
        const session = s as { assistant?: AssistantRef | null; workspace?: HubFolder | null };
        if (session.assistant !== undefined) this.session({ type: "assistant", assistant: session.assistant });
        await this.readRecent();
        if (this.state.currentChatId === id) this.showFolder(id, session.workspace ?? null);
      })
      .catch((err) => {
        if (this.state.currentChatId === id) this.set({ errorBanner: `Couldn't open this chat: ${messageOf(err)}` });
      });
  }

  // Shows the folder the chat works in, and reads its instruction file.
  private showFolder(chatId: string, hub: HubFolder | null): void {
    const folder = folderOf(chatId, this.storage.sessionWorkspaces(), hub, this.state.recent);
    this.folders({ type: "shown", folder });
    if (folder?.kind === "open") void this.readInstructions(chatId, folder.folder.id);
  }

  private async readInstructions(chatId: string | null, folderId: string): Promise<void> {
    try {
      const file = await this.backend.workspaceInstructions(folderId);
      const f = this.state.folder;
      if (this.state.currentChatId === chatId && f?.kind === "open" && f.folder.id === folderId)
        this.folders({ type: "instructions", file: file ?? null });
    } catch {
      // No instructions chip: the chat goes on without it.
    }
  }

  // Records that the chat works in `folder` (none: in no folder), here and on the Hub.
  private bindChat(chatId: string, folder: { id: string; label: string } | null): void {
    this.storage.bindSessionWorkspace(chatId, folder ? folder.id : null);
    this.backend.setSessionWorkspace(chatId, folder).catch(() => {});
  }

  // Opens a folder by path for the current chat.
  async openFolder(path: string): Promise<void> {
    const chatId = this.state.currentChatId;
    try {
      const opened = await this.backend.openWorkspace(path);
      await this.alignMode(opened.id, chatId, true);
      if (this.state.currentChatId === chatId) {
        this.folders({ type: "opened", folder: opened });
        if (chatId) this.bindChat(chatId, { id: opened.id, label: opened.label });
        void this.readInstructions(chatId, opened.id);
      }
    } catch (err) {
      if (this.state.currentChatId === chatId) this.folders({ type: "openFailed", error: messageOf(err) });
    } finally {
      await this.readRecent();
    }
  }

  closeFolder(): void {
    const chatId = this.state.currentChatId;
    this.folders({ type: "shown", folder: null });
    if (chatId) this.bindChat(chatId, null);
  }

  // Sets the folder to the mode last chosen in the chat, capped by what the
  // organization allows; a failure of either folder command changes nothing.
  private async alignMode(folderId: string, chatId: string | null, byUser: boolean): Promise<void> {
    const chosen = this.state.choices[chatId ?? ""]?.mode;
    if (!chosen) return;
    const mode = capMode(chosen, this.state.me?.permission_modes);
    try {
      const now = await this.backend.permissions(folderId, chatId ?? "");
      if (now?.mode === mode) return;
      await this.backend.setPermissionMode(folderId, mode);
    } catch {
      return;
    }
    if (chatId && chatId !== this.state.freeChatId) this.backend.setSessionPermissions(chatId, mode).catch(() => {});
    if (byUser) this.folders({ type: "changed" });
  }

  // The current chat's id, creating it on the Hub first when it is new. The
  // choices made before it existed move to it, and it is bound to the open folder.
  async ensureChat(): Promise<string> {
    const existing = this.state.currentChatId;
    if (existing) return existing;
    const { id } = await this.backend.createSession(this.state.assistant?.id ?? null);
    this.apply([{ session: { type: "created", chatId: id } }, { folder: { type: "created", chatId: id } }]);
    const f = this.state.folder;
    if (f?.kind === "open") this.bindChat(id, { id: f.folder.id, label: f.folder.label });
    return id;
  }

  setChoice(patch: ChatChoices): void {
    this.folders({ type: "choose", chatId: this.state.currentChatId, patch });
  }

  async deleteChat(id: string): Promise<void> {
    const chat = this.state.chats.find((c) => c.id === id);
    const title = chat?.title || "Untitled";
    if (!(await this.backend.confirm(`Delete "${title}" and its files? This can't be undone.`))) return;
    try {
      await this.backend.deleteSession(id);
      if (this.state.currentChatId === id) this.newChat();
    } catch (err) {
      this.set({ errorBanner: `Couldn't delete this chat: ${messageOf(err)}` });
    }
    await this.sync.wrap(() => this.refreshChats());
  }

  // ---- what the chat's turns change ----
  setBusy(busy: boolean): void {
    this.session({ type: "busy", busy });
  }

  setStreamOffline(streamOffline: boolean): void {
    this.session({ type: "offline", which: "streamOffline", offline: streamOffline });
  }

  setSendOffline(sendOffline: boolean): void {
    this.session({ type: "offline", which: "sendOffline", offline: sendOffline });
  }

  showError(text: string | null): void {
    this.set({ errorBanner: text });
  }

  bumpFiles(): void {
    this.set({ filesVersion: this.state.filesVersion + 1 });
  }

  bumpFolder(): void {
    this.folders({ type: "changed" });
  }

  // The folder the agent moved the chat to: aligned to the chat's mode, open
  // when the chat is still current, bound to it, and the recent list re-read.
  async switchedFolder(chatId: string, ws: { id: string; label?: string; path?: string }): Promise<void> {
    await this.alignMode(ws.id, chatId, false);
    await this.readRecent();
    const known = this.state.recent.find((f) => f.id === ws.id);
    const folder = known ?? { id: ws.id, label: ws.label ?? "folder", path: ws.path ?? "", exists: true };
    if (this.state.currentChatId === chatId) this.folders({ type: "shown", folder: { kind: "open", folder } });
    this.bindChat(chatId, { id: folder.id, label: folder.label });
  }

  // The folder's resolved local configuration named this tier.
  configured(folderId: string | null, tier: string | null): void {
    this.folders({ type: "configured", folderId, tier });
  }

  // The configured tier of the folder open now (or of no folder).
  configuredTierNow(): string | null {
    return configuredTierOf(this.state);
  }

  // The assistant a new chat is created with; its tier becomes the new chat's.
  chooseAssistant(a: AssistantRef & { tier?: string | null }): void {
    this.session({ type: "assistant", assistant: a });
    if (a.tier) this.setChoice({ tier: a.tier });
  }

  // A failure shown in the error banner.
  reportError(text: string): void {
    this.set({ errorBanner: text });
  }

  // Counters the panels reload on.
  bump(kind: "files" | "folder"): void {
    if (kind === "files") this.set({ filesVersion: this.state.filesVersion + 1 });
    else this.folders({ type: "changed" });
  }

  // ---- the permission mode ----
  // The open folder's permission record, read again for the menu and the panel.
  async readPermission(): Promise<void> {
    const f = this.state.folder;
    const chatId = this.state.currentChatId;
    if (f?.kind !== "open") return void (this.state.permission && this.folders({ type: "permission", permission: null }));
    try {
      const p = await this.backend.permissions(f.folder.id, chatId ?? "");
      const now = this.state.folder;
      if (now?.kind === "open" && now.folder.id === f.folder.id && this.state.currentChatId === chatId)
        this.folders({ type: "permission", permission: { mode: String(p?.mode ?? "ask"), sandbox: p?.sandbox === true, free: p?.free === true } });
    } catch {
      // The menu shows the mode last chosen in the chat.
    }
  }

  // Sets a mode from the menu or /mode; `remember` false when the policy forces it.
  async setMode(chosen: string, remember = true): Promise<void> {
    const mode = capMode(chosen, this.state.me?.permission_modes);
    const chatId = this.state.currentChatId;
    if (remember) this.setChoice({ mode });
    const f = this.state.folder;
    try {
      if (f?.kind === "open") await this.backend.setPermissionMode(f.folder.id, mode);
      if (chatId && this.state.freeChatId === chatId) {
        await this.backend.setFullyFree(chatId, false);
        this.folders({ type: "free", chatId: null });
      }
    } catch (err) {
      this.set({ errorBanner: `Couldn't change the permission mode: ${messageOf(err)}` });
      return;
    }
    if (chatId) this.backend.setSessionPermissions(chatId, mode).catch(() => {});
    this.folders({ type: "modeSet", mode });
  }

  // After the person confirmed Fully free.
  async turnOnFree(): Promise<void> {
    try {
      const chatId = await this.ensureChat();
      await this.backend.setSessionPermissions(chatId, "free");
      await this.backend.setFullyFree(chatId, true);
      this.folders({ type: "free", chatId });
    } catch (err) {
      const text = messageOf(err);
      this.set({
        errorBanner: text.startsWith("permissions_unsupported")
          ? "Fully free isn't available for this chat: the agent's version doesn't support it yet."
          : `Couldn't turn on Fully free: ${text}`,
      });
    }
  }

  // Choosing the folder's own mode again while in Fully free.
  leaveFree(): void {
    const chatId = this.state.freeChatId;
    if (!chatId) return;
    this.folders({ type: "free", chatId: null });
    this.backend.setFullyFree(chatId, false).catch(() => {});
    const mode = modeAfterFree(this.state, chatId);
    this.backend.setSessionPermissions(chatId, mode).catch(() => {});
  }

  // ---- view flags ----
  toggleSidebar(): void {
    const shown = !this.state.sidebarShown;
    this.storage.setSidebarShown(shown);
    this.view({ type: "sidebar", shown });
  }

  openSettings(): void {
    this.view({ type: "settings" });
    // Read at start-up; again here when that read failed (the Hub was away).
    if (!this.state.me && this.state.phase === "ready") void this.readMe();
  }

  closeSettings(): void {
    this.view({ type: "closeSettings" });
    void this.readAssistants();
  }

  // ---- the settings sections, the activity panel and the map ----
  // A notice of the folder's configuration was answered: resolve again.
  localConfigAnswered(): void {
    this.folders({ type: "changed" });
  }

  // A stop or resume answered the new Stop all state.
  stopChanged(stop: StopState | null): void {
    this.set({ stop, filesVersion: this.state.filesVersion + 1 });
  }

  closeMap(): void {
    if (mapOpen(this.state)) this.view({ type: "map", open: false });
  }

  toggleMap(): void {
    this.view({ type: "map", open: !mapOpen(this.state) });
  }

  toggleFiles(): void {
    this.side({ type: "files" });
  }

  toggleFolder(): void {
    this.side({ type: "folder" });
  }

  // ---- the side panels ----
  side(a: PanelAction): void {
    this.view({ type: "side", action: a });
  }

  // The Activity button: pressed (shown and uncovered) clears it, else opens it.
  activityButton(): void {
    this.view({ type: "activityButton" });
  }

  toggleMetrics(): void {
    this.view({ type: "toggleMetrics" });
  }

  dismissConnect(): void {
    this.set({ connectBanner: null });
  }

  // Dismissing the schedule notices tells the Hub the highest one seen.
  dismissNotices(): void {
    const highest = Math.max(0, ...this.state.notices.map((n) => Number(n.id) || 0));
    this.set({ notices: [] });
    if (highest > 0) this.backend.noticesSeen(highest).catch(() => {});
  }

  noticesToActivity(): void {
    this.activityOpen();
    this.dismissNotices();
  }

  private activityOpen(): void {
    this.side({ type: "activity" });
  }

  // Stop all, and its resume, with a scope: the answer's state is shown
  // everywhere and the panels read again. A resume answers whether anything
  // was on.
  async stopAll(org: boolean, reason: string): Promise<void> {
    const answer = await this.backend.stopAll(org, reason);
    this.stopChanged(answer?.state ?? null);
  }

  async resumeAll(org: boolean): Promise<boolean> {
    const answer = await this.backend.resumeAll(org);
    this.stopChanged(answer?.state ?? null);
    return answer?.lifted !== false;
  }

  // The banner's Resume: the user's own stop when it exists and no operator
  // set it, else the organization's.
  async resumeStop(): Promise<void> {
    const s = this.state.stop;
    if (!s) return;
    const own = !!s.user && s.user.by !== "operator";
    try {
      if (!(await this.resumeAll(!own))) this.set({ errorBanner: STOP_WAS_OFF });
    } catch (err) {
      this.set({ errorBanner: `Couldn't resume: ${messageOf(err)}` });
    }
  }

  // ---- the update offer ----
  async checkUpdate(): Promise<void> {
    try {
      const offer = await this.backend.checkUpdate();
      this.updates({ type: "checked", offer: offer ?? null });
    } catch {
      this.updates({ type: "checked", offer: null });
    }
  }

  async installUpdate(): Promise<void> {
    this.updates({ type: "installing" });
    try {
      await this.backend.installUpdate();
    } catch (err) {
      this.updates({ type: "installFailed", error: messageOf(err) });
      return;
    }
    this.updates({ type: "installed" });
  }

  laterUpdate(): void {
    this.updates({ type: "later" });
  }
}
