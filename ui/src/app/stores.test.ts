// The app's small stores as tables: each action from a given state, and what
// it leaves; an action that changes nothing answers the same state, so the
// model tells no one.
import { describe, expect, it } from "vitest";
import { configuredTierOf, folderReducer, modeAfterFree, NO_FOLDER, shownMode, type FolderAction, type FolderState } from "./folderStore";
import { sessionReducer, type SessionAction, type SessionState } from "./session";
import { NO_UPDATE, updateReducer, type UpdateAction, type UpdateState } from "./updates";
import { mapOpen, NO_PANELS, settingsOpen, settingsWelcome, viewReducer, type ViewAction, type ViewState } from "./view";

const SIGNED_IN: SessionState = {
  phase: "ready",
  setupHubUrl: null,
  hubUrl: "https://hub.example",
  chats: [{ id: "c1", title: "First" }],
  currentChatId: "c1",
  assistant: { id: "a1", name: "Ada" },
  busy: true,
  listOffline: true,
  sendOffline: true,
  streamOffline: true,
  terms: { accepted: true, version: 2 },
  me: { name: "Me" },
  assistants: [{ id: "a1" }],
};

describe("the session", () => {
  it.each<[string, SessionState, SessionAction, Partial<SessionState>]>([
    ["no account: the sign-in screen offers the address and shows no chats", SIGNED_IN, { type: "setup", hubUrl: "https://other" }, { phase: "setup", setupHubUrl: "https://other", chats: [], currentChatId: null, hubUrl: "https://hub.example" }],
    ["signed in with the list already in: the list is back", { ...SIGNED_IN, phase: "loading" }, { type: "ready", hubUrl: "https://new", chats: [] }, { phase: "ready", hubUrl: "https://new", chats: [], listOffline: false }],
    ["signed in before the list: the cached chats and status stay", { ...SIGNED_IN, phase: "setup" }, { type: "ready" }, { phase: "ready", hubUrl: "https://hub.example", chats: SIGNED_IN.chats, listOffline: true }],
    ["a listed chat list brings the list back", SIGNED_IN, { type: "listed", chats: [] }, { chats: [], listOffline: false, sendOffline: true }],
    ["one status changes alone", SIGNED_IN, { type: "offline", which: "sendOffline", offline: false }, { sendOffline: false, listOffline: true, streamOffline: true }],
    ["a new chat has no id until it is created", SIGNED_IN, { type: "current", chatId: null, assistant: null }, { currentChatId: null, assistant: null }],
    ["created keeps the assistant chosen for it", { ...SIGNED_IN, currentChatId: null }, { type: "created", chatId: "c9" }, { currentChatId: "c9", assistant: SIGNED_IN.assistant }],
    [
      "signing out forgets the account and offers the last Hub again",
      SIGNED_IN,
      { type: "signedOut" },
      { phase: "setup", setupHubUrl: "https://hub.example", hubUrl: "https://hub.example", terms: null, me: null, chats: [], currentChatId: null, assistant: null, listOffline: false, sendOffline: false, streamOffline: false, busy: true },
    ],
  ])("%s", (_name, from, action, want) => {
    const before = structuredClone(from);
    expect(sessionReducer(from, action)).toEqual({ ...from, ...want });
    expect(from).toEqual(before);
  });

  it.each<[string, SessionAction]>([
    ["busy as it was", { type: "busy", busy: true }],
    ["offline as it was", { type: "offline", which: "streamOffline", offline: true }],
  ])("%s changes nothing", (_name, action) => {
    expect(sessionReducer(SIGNED_IN, action)).toBe(SIGNED_IN);
  });
});

const OPEN: FolderState = {
  ...NO_FOLDER,
  recent: [{ id: "w1", label: "site", path: "/home/me/site" }],
  folder: { kind: "open", folder: { id: "w1", label: "site", path: "/home/me/site" } },
  instructions: { path: "AGENTS.md", text: "Be brief.", cut: false },
  folderError: "earlier failure",
  choices: { "": { mode: "workspace" }, c1: { tier: "fast" } },
  freeChatId: "c1",
  permission: { mode: "ask", sandbox: true, free: false },
  configuredTier: { folderId: "w1", tier: "strong" },
  folderVersion: 4,
};

describe("the folder and its permissions", () => {
  it.each<[string, FolderAction, Partial<FolderState>]>([
    ["a folder shown drops the last one's instructions", { type: "shown", folder: null }, { folder: null, instructions: null, folderError: "earlier failure" }],
    [
      "a folder opened exists and clears the failure",
      { type: "opened", folder: { id: "w2", label: "api", path: "/api", exists: false } },
      { folder: { kind: "open", folder: { id: "w2", label: "api", path: "/api", exists: true } }, instructions: null, folderError: null },
    ],
    ["a choice of a created chat joins its others", { type: "choose", chatId: "c1", patch: { mode: "ask" } }, { choices: { "": { mode: "workspace" }, c1: { tier: "fast", mode: "ask" } } }],
    ["a choice before the chat exists is kept under no id", { type: "choose", chatId: null, patch: { tier: "deep" } }, { choices: { "": { mode: "workspace", tier: "deep" }, c1: { tier: "fast" } } }],
    ["the created chat takes the choices made before it", { type: "created", chatId: "c2" }, { choices: { c1: { tier: "fast" }, c2: { mode: "workspace" } } }],
    ["a new chat starts without them", { type: "unchosen" }, { choices: { c1: { tier: "fast" } } }],
    ["a mode set keeps the sandbox and leaves Fully free", { type: "modeSet", mode: "workspace" }, { permission: { mode: "workspace", sandbox: true, free: false }, folderVersion: 5 }],
    ["a changed folder is read again", { type: "changed" }, { folderVersion: 5 }],
    ["another configured tier", { type: "configured", folderId: null, tier: "fast" }, { configuredTier: { folderId: null, tier: "fast" } }],
  ])("%s", (_name, action, want) => {
    const before = structuredClone(OPEN);
    expect(folderReducer(OPEN, action)).toEqual({ ...OPEN, ...want });
    expect(OPEN).toEqual(before);
  });

  it("the chat created without choices made first keeps the others as they are", () => {
    const none = { ...OPEN, choices: { c1: { tier: "fast" } } };
    expect(folderReducer(none, { type: "created", chatId: "c2" }).choices).toEqual({ c1: { tier: "fast" } });
  });

  it("the same configured tier changes nothing", () => {
    expect(folderReducer(OPEN, { type: "configured", folderId: "w1", tier: "strong" })).toBe(OPEN);
  });

  it.each<[string, FolderState, string | null]>([
    ["the open folder's", OPEN, "strong"],
    ["another folder's is not this one's", { ...OPEN, configuredTier: { folderId: "w9", tier: "strong" } }, null],
    ["no folder's, with no folder open", { ...OPEN, folder: null, configuredTier: { folderId: null, tier: "fast" } }, "fast"],
    ["a missing folder counts as none", { ...OPEN, folder: { kind: "missing", id: "w1", label: "site" } }, null],
  ])("the configured tier: %s", (_name, s, want) => expect(configuredTierOf(s)).toBe(want));

  it.each<[string, FolderState, string]>([
    ["the shown record's mode", OPEN, "ask"],
    ["else the chat's choice", { ...OPEN, permission: null, choices: { c1: { mode: "accept_edits" } } }, "accept_edits"],
    ["else Ask", { ...OPEN, permission: null, choices: {} }, "ask"],
  ])("leaving Fully free goes back to %s", (_name, s, want) => expect(modeAfterFree(s, "c1")).toBe(want));

  it.each<[string, FolderState, string | null, string]>([
    ["Fully free, on for this chat", OPEN, "c1", "free"],
    ["not Fully free for another chat: the folder's record", OPEN, "c2", "ask"],
    ["without a record, the chat's choice", { ...OPEN, permission: null, freeChatId: null, choices: { c2: { mode: "workspace" } } }, "c2", "workspace"],
    ["the new chat's choice", { ...OPEN, permission: null, freeChatId: null }, null, "workspace"],
    ["else Ask", { ...NO_FOLDER }, "c3", "ask"],
  ])("the mode shown: %s", (_name, s, chatId, want) => expect(shownMode({ ...s, currentChatId: chatId })).toBe(want));
});

describe("the update offer", () => {
  const offer = { current: "1.0.0", version: "1.1.0", installable: true };
  const shown: UpdateState = { offer, hidden: true, installing: true, error: "no space" };
  it.each<[string, UpdateState, UpdateAction[], UpdateState]>([
    ["a check shows its offer afresh", shown, [{ type: "checked", offer }], { offer, hidden: false, installing: false, error: null }],
    ["a failed check shows none", shown, [{ type: "checked", offer: null }], NO_UPDATE],
    ["an install that fails says why and can be tried again", { ...NO_UPDATE, offer }, [{ type: "installing" }, { type: "installFailed", error: "no space" }], { offer, hidden: false, installing: false, error: "no space" }],
    ["an install that ends keeps the offer", { ...NO_UPDATE, offer }, [{ type: "installing" }, { type: "installed" }], { ...NO_UPDATE, offer }],
    ["later hides it until the next check", { ...NO_UPDATE, offer }, [{ type: "later" }], { ...NO_UPDATE, offer, hidden: true }],
  ])("%s", (_name, from, actions, want) => expect(actions.reduce(updateReducer, from)).toEqual(want));
});

describe("the window around the chat", () => {
  const CLOSED: ViewState = {
    screen: { kind: "chat" },
    panels: NO_PANELS,
    sidebarShown: true,
    dropOver: false,
    canvas: null,
    page: null,
    preview: null,
  };
  const MAP: ViewState = { ...CLOSED, screen: { kind: "map" } };
  const file = { file_id: "f", name: "report.html" };
  it.each<[string, ViewState, ViewAction[], Partial<ViewState>]>([
    ["settings opened over the map show the map again when closed", MAP, [{ type: "settings" }, { type: "closeSettings" }], { screen: { kind: "map" } }],
    ["settings over the map keep the map open under them", MAP, [{ type: "settings" }], { screen: { kind: "settings", over: "map", welcome: false } }],
    ["the map closed under settings leaves the chat under them", MAP, [{ type: "settings" }, { type: "map", open: false }, { type: "closeSettings" }], {}],
    ["the map opened under settings shows when they close", CLOSED, [{ type: "settings" }, { type: "map", open: true }, { type: "closeSettings" }], { screen: { kind: "map" } }],
    ["the welcome ends with the settings", CLOSED, [{ type: "settings", welcome: true }, { type: "closeSettings" }], {}],
    ["opened again, settings keep the welcome", CLOSED, [{ type: "settings", welcome: true }, { type: "settings" }], { screen: { kind: "settings", over: "chat", welcome: true } }],
    ["signing out closes settings and the map", MAP, [{ type: "settings", welcome: true }, { type: "signedOut" }], { panels: NO_PANELS }],
    ["the Activity button opens the panel", CLOSED, [{ type: "activityButton" }], { panels: { ...NO_PANELS, activity: true } }],
    ["pressed again it clears it", CLOSED, [{ type: "activityButton" }, { type: "activityButton" }], {}],
    [
      "under the files panel it uncovers the activity",
      { ...CLOSED, panels: { ...NO_PANELS, files: true, activity: true } },
      [{ type: "activityButton" }],
      { panels: { ...NO_PANELS, activity: true } },
    ],
    ["a canvas shown closes the files panel and keeps the metrics", { ...CLOSED, panels: { ...NO_PANELS, files: true, metrics: true } }, [{ type: "side", action: { type: "canvas", file } }], { canvas: file, panels: { ...NO_PANELS, metrics: true } }],
    ["another chat drops the canvas", CLOSED, [{ type: "side", action: { type: "canvas", file } }, { type: "side", action: { type: "chatChanged" } }], {}],
    ["metrics toggle by themselves", CLOSED, [{ type: "toggleMetrics" }], { panels: { ...NO_PANELS, metrics: true } }],
  ])("%s", (_name, from, actions, want) => expect(actions.reduce(viewReducer, from)).toEqual({ ...from, screen: { kind: "chat" }, ...want }));

  it.each<[string, ViewState["screen"], boolean, boolean, boolean]>([
    ["the chat", { kind: "chat" }, false, false, false],
    ["the map", { kind: "map" }, false, false, true],
    ["settings over the chat", { kind: "settings", over: "chat", welcome: false }, true, false, false],
    ["the welcome over the map", { kind: "settings", over: "map", welcome: true }, true, true, true],
  ])("%s: settings %s, welcome %s, map %s", (_name, screen, settings, welcome, map) => {
    expect([settingsOpen({ screen }), settingsWelcome({ screen }), mapOpen({ screen })]).toEqual([settings, welcome, map]);
  });
});
