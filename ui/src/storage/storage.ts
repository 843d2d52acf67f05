// The app's browser storage keys. Values are JSON text; a value that does not
// parse reads as nothing, and a write that fails is ignored.
import type { ChatSummary, TesselAccount } from "../backend/types";

export const KEYS = {
  launch: "pellora.launch",
  sessions: "pellora.sessions",
  tesselAccount: "pellora.tessel-account",
  connectionsPrefix: "pellora.tessel-connections.",
  sessionWorkspaces: "pellora.sessionWorkspaces",
  sidebar: "pellora.sidebar",
} as const;

// The chat-to-folder map keeps this many entries, the newest.
export const SESSION_WORKSPACES_CAP = 500;

// The part of Web Storage the app uses, so tests can pass a plain one.
export interface KeyValueStore {
  readonly length: number;
  key(index: number): string | null;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function browserStore(): KeyValueStore | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export class AppStorage {
  constructor(private readonly store: () => KeyValueStore | null = browserStore) {}

  read<T>(key: string): T | undefined {
    try {
      const text = this.store()?.getItem(key);
      if (text === null || text === undefined) return undefined;
      return JSON.parse(text) as T;
    } catch {
      return undefined;
    }
  }

  write(key: string, value: unknown): void {
    try {
      this.store()?.setItem(key, JSON.stringify(value));
    } catch {
      // Storage full or refused: the cache is only a cache.
    }
  }

  remove(key: string): void {
    try {
      this.store()?.removeItem(key);
    } catch {
      // As for writes.
    }
  }

  keys(): string[] {
    const s = this.store();
    if (!s) return [];
    const out: string[] = [];
    try {
      for (let i = 0; i < s.length; i++) {
        const k = s.key(i);
        if (k !== null) out.push(k);
      }
    } catch {
      // Nothing to list.
    }
    return out;
  }

  // ---- the keys ----
  launch = () => this.read<{ hub_url?: string }>(KEYS.launch);
  setLaunch = (hubUrl: string) => this.write(KEYS.launch, { hub_url: hubUrl });

  sessions(): ChatSummary[] | undefined {
    const v = this.read<unknown>(KEYS.sessions);
    return Array.isArray(v) ? (v as ChatSummary[]) : undefined;
  }
  setSessions = (list: ChatSummary[]) => this.write(KEYS.sessions, list);

  tesselAccount = () => this.read<TesselAccount>(KEYS.tesselAccount);
  setTesselAccount = (a: TesselAccount) => this.write(KEYS.tesselAccount, a);

  connections = <T>(org: string) => this.read<T>(KEYS.connectionsPrefix + org);
  setConnections = (org: string, list: unknown) => this.write(KEYS.connectionsPrefix + org, list);

  sessionWorkspaces(): Record<string, string> {
    const v = this.read<unknown>(KEYS.sessionWorkspaces);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, string>) : {};
  }

  // Binds a chat to a folder (none: unbinds). A re-bound chat becomes the
  // newest; beyond the cap the oldest entries go.
  bindSessionWorkspace(sessionId: string, workspaceId: string | null): void {
    const map = this.sessionWorkspaces();
    delete map[sessionId];
    if (workspaceId !== null) map[sessionId] = workspaceId;
    const keys = Object.keys(map);
    for (const k of keys.slice(0, Math.max(0, keys.length - SESSION_WORKSPACES_CAP))) delete map[k];
    this.write(KEYS.sessionWorkspaces, map);
  }

  sidebarShown = () => this.read<unknown>(KEYS.sidebar) !== "collapsed";
  setSidebarShown = (shown: boolean) => this.write(KEYS.sidebar, shown ? "open" : "collapsed");

  // What signing out forgets: the launch record, the cached chats, the
  // platform account and every organization's connections. The chat-to-folder
  // map and the sidebar state stay.
  clearSignedIn(): void {
    for (const k of [KEYS.launch, KEYS.sessions, KEYS.tesselAccount]) this.remove(k);
    for (const k of this.keys()) if (k.startsWith(KEYS.connectionsPrefix)) this.remove(k);
  }
}

// An in-memory store with Web Storage's behaviour, for tests and for pages
// without storage.
export class MemoryStore implements KeyValueStore {
  private map = new Map<string, string>();
  get length() {
    return this.map.size;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(k: string) {
    return this.map.has(k) ? this.map.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, String(v));
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
}
