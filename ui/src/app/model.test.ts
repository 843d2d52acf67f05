import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hubTable, scriptedShell, type Answer } from "../backend/testing/scriptedShell";
import { AppStorage, KEYS, MemoryStore } from "../storage/storage";
import { hubStatus } from "../backend/status";
import { AppModel, EARLY_LIST_WAIT_MS } from "./model";
import { askFirstReads } from "./firstReads";
import { SyncCounter } from "./sync";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const HUB = "http://127.0.0.1:8470";
const READY_HUB = {
  "GET /sessions": [{ id: "c1", title: "First", updated_at: "2026-01-01T00:00:00Z" }],
  "GET /tessel/account": { state: "unlinked" },
  "GET /notices": { notices: [], stop: null },
  "GET /consent": { accepted: true, version: 2 },
  "GET /assistants": { assistants: [] },
  "GET /me": { name: "Ana", email: "ana@example.com" },
};

function setup(answer: Answer, seed: (s: AppStorage, store: MemoryStore) => void = () => {}) {
  const store = new MemoryStore();
  const storage = new AppStorage(() => store);
  seed(storage, store);
  const shell = scriptedShell(answer);
  const model = new AppModel(shell.backend, { storage, sync: new SyncCounter(), afterPaint: (fn) => fn(), offlineRetryMs: 1000 });
  const phases: string[] = [model.getState().phase];
  model.subscribe(() => {
    const p = model.getState().phase;
    if (phases.at(-1) !== p) phases.push(p);
  });
  return { model, shell, store, storage, phases };
}

const settings = (v: unknown) => hubTable(READY_HUB, { load_settings: v, workspaces_recent: [] });

describe("start-up", () => {
  it.each([
    ["cached launch, token", true, { hub_url: HUB, has_token: true }, ["ready"]],
    ["cached launch, no token", true, { hub_url: HUB, has_token: false }, ["ready", "setup"]],
    ["nothing cached, token", false, { hub_url: HUB, has_token: true }, ["loading", "ready"]],
    ["nothing cached, no token", false, { hub_url: HUB, has_token: false }, ["loading", "setup"]],
    ["nothing cached, no settings", false, null, ["loading", "setup"]],
  ])("%s", async (_name, cached, loaded, phases) => {
    const t = setup(settings(loaded), (s) => {
      if (cached) {
        s.setLaunch("http://old");
        s.setSessions([{ id: "cached" }]);
      }
    });
    if (cached) expect(t.model.getState().chats.map((c) => c.id)).toEqual(["cached"]);
    await t.model.start();
    await vi.runAllTimersAsync();
    expect(t.phases).toEqual(phases);
    const s = t.model.getState();
    if (s.phase === "ready") {
      expect(t.storage.launch()).toEqual({ hub_url: HUB });
      expect(s.chats.map((c) => c.id)).toEqual(["c1"]);
      expect(t.storage.sessions()?.map((c) => c.id)).toEqual(["c1"]);
    } else {
      expect(t.storage.launch()).toBeUndefined();
      expect(s.chats).toEqual([]);
      expect(s.setupHubUrl).toBe(loaded ? HUB : null);
    }
  });

  // The entry module asks the settings and the list before the app loads: the
  // model takes those answers and asks neither again, cached launch or not.
  it.each([
    ["cached launch", true, { hub_url: HUB, has_token: true }, ["ready"]],
    ["nothing cached", false, { hub_url: HUB, has_token: true }, ["loading", "ready"]],
    ["nothing cached, no token", false, { hub_url: HUB, has_token: false }, ["loading", "setup"]],
    ["the settings unreadable", false, new Error("keyring locked"), ["loading", "setup"]],
  ])("reads asked before the model: %s", async (_name, cached, loaded, phases) => {
    const store = new MemoryStore();
    const storage = new AppStorage(() => store);
    if (cached) storage.setLaunch("http://old");
    const shell = scriptedShell(
      hubTable(READY_HUB, {
        load_settings: () => {
          if (loaded instanceof Error) throw loaded;
          return loaded;
        },
        workspaces_recent: [],
      }),
    );
    const firstReads = askFirstReads(shell.backend);
    const asked = shell.calls.length;
    const model = new AppModel(shell.backend, { storage, sync: new SyncCounter(), afterPaint: (fn) => fn(), firstReads });
    const seen = [model.getState().phase];
    model.subscribe(() => seen.at(-1) !== model.getState().phase && seen.push(model.getState().phase));
    await model.start();
    await vi.runAllTimersAsync();
    expect(seen).toEqual(phases);
    expect(shell.calls.filter((c) => c.cmd === "load_settings")).toHaveLength(1);
    expect(shell.requests().filter((r) => r === "GET /sessions")).toHaveLength(1);
    expect(shell.calls.slice(0, asked).map((c) => c.cmd)).toEqual(["hub_request", "load_settings"]);
    if (model.getState().phase === "ready") expect(model.getState().chats.map((c) => c.id)).toEqual(["c1"]);
  });

  // Nothing cached: the list asked for beside the settings goes into the first
  // ready state when it answers in time, else it follows; it is asked once.
  it.each([
    ["answers at once", 0, ["c1"]],
    ["answers within the wait", EARLY_LIST_WAIT_MS / 2, ["c1"]],
    ["answers after the wait", EARLY_LIST_WAIT_MS + 400, []],
  ])("the early chat list %s", async (_name, delay, atReady) => {
    const list = READY_HUB["GET /sessions"];
    const t = setup(
      hubTable(
        { ...READY_HUB, "GET /sessions": () => (delay ? new Promise((res) => setTimeout(() => res(list), delay)) : list) },
        { load_settings: { hub_url: HUB, has_token: true }, workspaces_recent: [] },
      ),
    );
    let firstReady: string[] | null = null;
    t.model.subscribe(() => {
      const s = t.model.getState();
      if (s.phase === "ready" && firstReady === null) firstReady = s.chats.map((c) => c.id);
    });
    void t.model.start();
    await vi.runAllTimersAsync();
    expect(firstReady).toEqual(atReady);
    expect(t.model.getState().chats.map((c) => c.id)).toEqual(["c1"]);
    expect(t.storage.sessions()?.map((c) => c.id)).toEqual(["c1"]);
    expect(t.shell.requests().filter((r) => r === "GET /sessions")).toHaveLength(1);
    // A slow list is refreshed after the account's sync is done.
    const marks = t.shell.calls.filter((c) => c.cmd === "launch_mark").map((c) => c.args.step);
    expect(marks[0]).toBe("chat shown");
    expect(marks.slice(1).sort()).toEqual(["chats refreshed", "tessel sync done"]);
  });

  it("gives setup with no address when the settings cannot be read", async () => {
    const t = setup((cmd) => {
      if (cmd === "load_settings") throw "keyring: locked";
      return null;
    });
    await t.model.start();
    expect(t.model.getState()).toMatchObject({ phase: "setup", setupHubUrl: null });
  });

  it("marks the launch steps in order and reads what the ready state needs", async () => {
    const t = setup(settings({ hub_url: HUB, has_token: true }));
    await t.model.start();
    await vi.runAllTimersAsync();
    const marks = t.shell.calls.filter((c) => c.cmd === "launch_mark").map((c) => c.args.step);
    expect(marks).toEqual(["chat shown", "chats refreshed", "tessel sync done"]);
    expect(new Set(t.shell.requests())).toEqual(new Set(Object.keys(READY_HUB)));
    expect(t.model.getState().me).toEqual({ name: "Ana", email: "ana@example.com" });
    expect(t.shell.calls.some((c) => c.cmd === "refresh_token")).toBe(false);
  });

  it("rotates the token when the Hub asks for it", async () => {
    const t = setup(hubTable({ ...READY_HUB, "GET /me": { token: { rotate: true } } }, { load_settings: { hub_url: HUB, has_token: true } }));
    await t.model.start();
    await vi.runAllTimersAsync();
    expect(t.shell.calls.filter((c) => c.cmd === "refresh_token")).toHaveLength(1);
  });
});

describe("the Hub status", () => {
  it("is offline while the Hub cannot be reached and recovers by itself when it returns", async () => {
    let down = true;
    const t = setup(
      hubTable(
        {
          ...READY_HUB,
          "GET /sessions": () => {
            if (down) throw { message: "unreachable: connection refused", status: null, detail: null };
            return READY_HUB["GET /sessions"];
          },
        },
        { load_settings: { hub_url: HUB, has_token: true } },
      ),
    );
    await t.model.start();
    await vi.advanceTimersByTimeAsync(10);
    expect(hubStatus(t.model.getState())).toBe("offline");
    await vi.advanceTimersByTimeAsync(1000);
    expect(hubStatus(t.model.getState())).toBe("offline");
    down = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(hubStatus(t.model.getState())).toBe("connected");
    expect(t.model.getState().chats.map((c) => c.id)).toEqual(["c1"]);
  });

  it("follows a Hub that goes away while nothing is asked of it, and comes back by itself", async () => {
    let down = false;
    const away = () => {
      if (down) throw { message: "unreachable: connection refused", status: null, detail: null };
      return READY_HUB["GET /sessions"];
    };
    const store = new MemoryStore();
    const shell = scriptedShell(hubTable({ ...READY_HUB, "GET /sessions": away, "GET /health": () => (away(), { ok: true }) }, { load_settings: { hub_url: HUB, has_token: true } }));
    const model = new AppModel(shell.backend, { storage: new AppStorage(() => store), sync: new SyncCounter(), afterPaint: (fn) => fn(), offlineRetryMs: 1000, hubWatchMs: 30_000 });
    await model.start();
    await vi.advanceTimersByTimeAsync(10);
    expect(hubStatus(model.getState())).toBe("connected");
    down = true;
    await vi.advanceTimersByTimeAsync(29_000);
    expect(hubStatus(model.getState())).toBe("connected");
    await vi.advanceTimersByTimeAsync(1_500);
    expect(hubStatus(model.getState())).toBe("offline");
    down = false;
    await vi.advanceTimersByTimeAsync(1_500);
    expect(hubStatus(model.getState())).toBe("connected");
    // Asked once per period while all is well, not while it is known away.
    expect(shell.requests().filter((r) => r === "GET /health")).toHaveLength(1);
    model.stop();
  });

  it("stays connected when the list fails for another reason", async () => {
    const t = setup(
      hubTable({ ...READY_HUB, "GET /sessions": () => { throw { message: "server_error: boom", status: 500 }; } }, { load_settings: { hub_url: HUB, has_token: true } }),
    );
    await t.model.start();
    await vi.runAllTimersAsync();
    expect(hubStatus(t.model.getState())).toBe("connected");
  });
});

describe("sign-out and terms", () => {
  const seeded = (s: AppStorage) => {
    s.setLaunch(HUB);
    s.setSessions([{ id: "c1" }]);
    s.setTesselAccount({ state: "linked" });
    s.setConnections("Acme", []);
    s.bindSessionWorkspace("c1", "w1");
    s.setSidebarShown(false);
  };
  const keys = (store: MemoryStore) => [...Array(store.length)].map((_, i) => store.key(i)).sort();

  it.each([
    ["this computer", false, "Sign out of Pellora on this computer?"],
    ["every device", true, "Sign out of Pellora on every device? Each one will need to sign in again."],
  ])("signs out of %s after a yes, clearing what sign-out clears", async (_n, everywhere, question) => {
    const t = setup(hubTable(READY_HUB, { load_settings: { hub_url: HUB, has_token: true }, dialog_message: true }), seeded);
    await t.model.start();
    await vi.runAllTimersAsync();
    t.model.openSettings();
    expect(await t.model.signOut(everywhere)).toBe(true);
    expect(t.shell.calls.find((c) => c.cmd === "dialog_message")?.args).toEqual({
      message: question,
      title: "Pellora",
      kind: "warning",
      buttons: "yes_no",
    });
    expect(t.shell.calls.find((c) => c.cmd === "sign_out")?.args).toEqual({ everywhere });
    expect(t.model.getState()).toMatchObject({ phase: "setup", setupHubUrl: HUB, chats: [], screen: { kind: "chat" }, terms: null });
    expect(keys(t.store)).toEqual([KEYS.sessionWorkspaces, KEYS.sidebar].sort());
  });

  it("does nothing on a no", async () => {
    const t = setup(hubTable(READY_HUB, { load_settings: { hub_url: HUB, has_token: true }, dialog_message: false }), seeded);
    await t.model.start();
    await vi.runAllTimersAsync();
    expect(await t.model.signOut(false)).toBe(false);
    expect(t.shell.calls.some((c) => c.cmd === "sign_out")).toBe(false);
    expect(t.model.getState().phase).toBe("ready");
  });

  it("shows the terms until accepted, sending the record's version", async () => {
    const posted: unknown[] = [];
    const t = setup(
      hubTable(
        { ...READY_HUB, "GET /consent": { accepted: false, version: "v7", text: {} }, "POST /consent": (b: unknown) => posted.push(b) },
        { load_settings: { hub_url: HUB, has_token: true } },
      ),
    );
    await t.model.start();
    await vi.runAllTimersAsync();
    expect(t.model.getState().terms?.accepted).toBe(false);
    await t.model.acceptTerms();
    expect(posted).toEqual([{ version: "v7" }]);
    expect(t.model.getState().terms?.accepted).toBe(true);
  });

  it("declining the terms signs this computer out only", async () => {
    const t = setup(hubTable({ ...READY_HUB, "GET /consent": { accepted: false, version: 1 } }, { load_settings: { hub_url: HUB, has_token: true } }));
    await t.model.start();
    await vi.runAllTimersAsync();
    await t.model.declineTerms();
    expect(t.shell.calls.filter((c) => c.cmd === "sign_out").map((c) => c.args)).toEqual([{ everywhere: false }]);
    expect(t.model.getState().phase).toBe("setup");
  });

  it("opens settings after a first sign-in when the platform account is not linked", async () => {
    let token = false;
    const t = setup(hubTable(READY_HUB, { load_settings: () => ({ hub_url: HUB, has_token: token }) }));
    await t.model.start();
    expect(t.model.getState().phase).toBe("setup");
    token = true;
    await t.model.signedIn();
    await vi.runAllTimersAsync();
    expect(t.model.getState()).toMatchObject({ phase: "ready", screen: { kind: "settings", welcome: true }, hubUrl: HUB });
    expect(t.storage.launch()).toEqual({ hub_url: HUB });
    // The note that says why goes with the screen, and does not come back when it is opened by hand.
    t.model.closeSettings();
    t.model.openSettings();
    expect(t.model.getState()).toMatchObject({ screen: { kind: "settings", welcome: false } });
  });
});

describe("chats and view flags", () => {
  it("asks before deleting a chat, names it, and starts a new chat when it was current", async () => {
    const t = setup(hubTable({ ...READY_HUB, "GET /sessions/c1": {}, "DELETE /sessions/c1": null }, { load_settings: { hub_url: HUB, has_token: true }, dialog_message: true }));
    await t.model.start();
    await vi.runAllTimersAsync();
    t.model.openChat("c1");
    await vi.runAllTimersAsync();
    await t.model.deleteChat("c1");
    expect(t.shell.calls.find((c) => c.cmd === "dialog_message")?.args.message).toBe('Delete "First" and its files? This can\'t be undone.');
    expect(t.model.getState().currentChatId).toBeNull();
  });

  it("shows the activity again when the files panel over it closes", () => {
    const t = setup(() => null);
    t.model.activityButton();
    t.model.toggleFiles();
    expect(t.model.getState().panels).toMatchObject({ files: true, activity: true });
    t.model.toggleFiles();
    expect(t.model.getState().panels).toMatchObject({ files: false, activity: true });
  });

  it("sends the highest notice id seen when the notices are dismissed", async () => {
    const seen: unknown[] = [];
    const t = setup(
      hubTable(
        { ...READY_HUB, "GET /notices": { notices: [{ id: 4, text: "a" }, { id: 9, text: "b" }] }, "POST /notices/seen": (b: unknown) => seen.push(b) },
        { load_settings: { hub_url: HUB, has_token: true } },
      ),
    );
    await t.model.start();
    await vi.runAllTimersAsync();
    expect(t.model.getState().notices).toHaveLength(2);
    t.model.dismissNotices();
    await vi.runAllTimersAsync();
    expect(seen).toEqual([{ up_to: 9 }]);
    expect(t.model.getState().notices).toEqual([]);
  });

  it("shows the drop overlay while a file is over the window", async () => {
    const t = setup(settings({ hub_url: HUB, has_token: true }));
    await t.model.start();
    t.shell.event("drag-drop", { type: "over" });
    expect(t.model.getState().dropOver).toBe(true);
    t.shell.event("drag-drop", { type: "drop", paths: ["/tmp/a.pdf"] });
    expect(t.model.getState().dropOver).toBe(false);
  });
});

describe("folders of chats", () => {
  const RECENT = [{ id: "w1", label: "Site", path: "/home/a/site", exists: true }];
  const native = (extra: Record<string, unknown> = {}) => ({
    load_settings: { hub_url: HUB, has_token: true },
    workspaces_recent: RECENT,
    workspace_instructions: { path: "/home/a/site/AGENTS.md", text: "Be brief.", cut: false },
    workspaces_open: { id: "w1", label: "Site", path: "/home/a/site" },
    permissions_get: { mode: "ask", sandbox: true, free: false, rules: [] },
    ...extra,
  });

  it("opens a chat in the folder the Hub names, with its instruction file", async () => {
    const t = setup(hubTable({ ...READY_HUB, "GET /sessions/c1": { workspace: { id: "w1", label: "Site" } } }, native()));
    await t.model.start();
    await vi.runAllTimersAsync();
    t.model.openChat("c1");
    await vi.runAllTimersAsync();
    expect(t.model.getState().folder).toEqual({ kind: "open", folder: RECENT[0] });
    expect(t.model.getState().instructions?.path).toBe("/home/a/site/AGENTS.md");
  });

  it("a new chat takes the folder and the mode chosen before it existed, capped by the organization", async () => {
    const puts: unknown[] = [];
    const t = setup(
      hubTable(
        {
          ...READY_HUB,
          "GET /me": { permission_modes: ["ask", "accept_edits"] },
          "POST /sessions": { id: "new/1" },
          "PUT /sessions/new%2F1/workspace": (b: unknown) => puts.push(b),
        },
        native(),
      ),
    );
    await t.model.start();
    await vi.runAllTimersAsync();
    t.model.setChoice({ mode: "workspace" });
    await t.model.openFolder("/home/a/site");
    expect(t.shell.calls.filter((c) => c.cmd === "permissions_set_mode").map((c) => c.args)).toEqual([{ id: "w1", mode: "accept_edits" }]);
    expect(t.model.getState().folderVersion).toBe(1);
    const id = await t.model.ensureChat();
    await vi.runAllTimersAsync();
    expect(id).toBe("new/1");
    expect(t.model.getState().choices).toEqual({ "new/1": { mode: "workspace" } });
    expect(t.storage.sessionWorkspaces()).toEqual({ "new/1": "w1" });
    expect(puts).toEqual([{ workspace: { id: "w1", label: "Site" } }]);
    t.model.closeFolder();
    await vi.runAllTimersAsync();
    expect(t.storage.sessionWorkspaces()).toEqual({});
    expect(puts.at(-1)).toEqual({ workspace: null });
  });

  it("opens the folder with its mode as it was when the mode cannot be set", async () => {
    const t = setup(
      hubTable(READY_HUB, native({ permissions_set_mode: () => { throw "permissions: locked"; } })),
    );
    await t.model.start();
    await vi.runAllTimersAsync();
    t.model.setChoice({ mode: "workspace" });
    await t.model.openFolder("/home/a/site");
    expect(t.model.getState().folderVersion).toBe(0);
    expect(t.model.getState().folder?.kind).toBe("open");
  });
});

describe("Stop all from the frame and the command", () => {
  const ON = { stopped: true, user: { said: "now", by: "you" }, org: null, org_admin: false };
  const OFF = { stopped: false, user: null, org: null, org_admin: false };
  const started = async (table: Record<string, unknown>) => {
    const t = setup(hubTable({ ...READY_HUB, "GET /notices": { notices: [], stop: ON }, ...table }, { load_settings: { hub_url: HUB, has_token: true }, workspaces_recent: [] }));
    await t.model.start();
    await vi.runAllTimersAsync();
    return t;
  };
  it("a stop's answer becomes the banner's state and the files version moves", async () => {
    const t = await started({ "GET /notices": { notices: [], stop: null }, "POST /stop": { state: ON } });
    const before = t.model.getState().filesVersion;
    await t.model.stopAll(false, "lunch");
    expect(t.model.getState().stop).toEqual(ON);
    expect(t.model.getState().filesVersion).toBe(before + 1);
    expect(t.shell.calls.find((c) => c.args.path === "/stop")?.args.body).toEqual({ scope: "user", reason: "lunch" });
  });
  it.each([
    ["lifted", { state: OFF, lifted: true }, null, OFF],
    ["nothing was on", { state: OFF, lifted: false }, "Stop all wasn't on.", OFF],
    ["failed", () => { throw { message: "unreachable: connection refused", status: null, detail: null }; }, "Couldn't resume: unreachable: connection refused", ON],
  ])("the banner's Resume: %s", async (_name, answer, banner, stop) => {
    const t = await started({ "DELETE /stop?scope=user": answer });
    const before = t.model.getState().filesVersion;
    await t.model.resumeStop();
    const s = t.model.getState();
    expect([s.errorBanner, s.stop, s.filesVersion]).toEqual([banner, stop, before + (stop === OFF ? 1 : 0)]);
  });
});
