import { describe, expect, it } from "vitest";
import { scriptedShell, type Answer } from "../backend/testing/scriptedShell";
import { AppStorage, MemoryStore } from "../storage/storage";
import { AppModel } from "./model";

const FOLDER = { id: "ws1", label: "shop", path: "/tmp/shop", exists: true };

function setup(answer: Answer, patch: object = {}) {
  const store = new MemoryStore();
  const shell = scriptedShell(answer);
  const model = new AppModel(shell.backend, { storage: new AppStorage(() => store), afterPaint: (fn) => fn() });
  (model as unknown as { set(p: object): void }).set({ phase: "ready", folder: { kind: "open", folder: FOLDER }, ...patch });
  const calls = () => shell.calls.map((c) => (c.cmd === "hub_request" ? `${c.args.method} ${c.args.path} ${JSON.stringify(c.args.body ?? null)}` : `${c.cmd} ${JSON.stringify(c.args)}`));
  return { model, shell, calls };
}

describe("the permission mode", () => {
  it("sets the capped mode on the folder, leaves Fully free, and tells the Hub", async () => {
    const { model, calls } = setup(() => null, { currentChatId: "c1", freeChatId: "c1", me: { permission_modes: ["ask", "accept_edits"] } });
    await model.setMode("workspace");
    expect(calls()).toEqual([
      'permissions_set_mode {"id":"ws1","mode":"accept_edits"}',
      'permissions_set_free {"sessionId":"c1","on":false}',
      'PUT /sessions/c1/permissions {"mode":"accept_edits"}',
    ]);
    const s = model.getState();
    expect([s.choices.c1?.mode, s.freeChatId, s.permission?.mode]).toEqual(["accept_edits", null, "accept_edits"]);
  });

  it("a folder command's failure goes to the banner and keeps the record", async () => {
    const { model } = setup((cmd) => {
      if (cmd === "permissions_set_mode") throw { message: "the settings file is locked" };
      return null;
    });
    await model.setMode("ask");
    expect(model.getState().errorBanner).toBe("Couldn't change the permission mode: the settings file is locked");
    expect(model.getState().permission).toBeNull();
  });

  it.each([
    ["permissions_unsupported: old agent", "Fully free isn't available for this chat: the agent's version doesn't support it yet."],
    ["no way", "Couldn't turn on Fully free: no way"],
  ])("Fully free refused with %s", async (error, banner) => {
    const { model } = setup((cmd) => {
      if (cmd === "permissions_set_free") throw { message: error };
      return null;
    }, { currentChatId: "c1" });
    await model.turnOnFree();
    expect(model.getState().errorBanner).toBe(banner);
    expect(model.getState().freeChatId).toBeNull();
  });

  it("Fully free on, then left with the folder's mode", async () => {
    const { model, calls } = setup(() => null, { currentChatId: "c1", permission: { mode: "workspace", sandbox: true, free: false } });
    await model.turnOnFree();
    expect(model.getState().freeChatId).toBe("c1");
    model.leaveFree();
    expect(calls()).toEqual([
      'PUT /sessions/c1/permissions {"mode":"free"}',
      'permissions_set_free {"sessionId":"c1","on":true}',
      'permissions_set_free {"sessionId":"c1","on":false}',
      'PUT /sessions/c1/permissions {"mode":"workspace"}',
    ]);
  });

  it("a new chat or another chat leaves Fully free", async () => {
    const { model, calls } = setup(() => ({}), { currentChatId: "c1", freeChatId: "c1", chats: [{ id: "c2" }] });
    model.openChat("c2");
    expect(model.getState().freeChatId).toBeNull();
    expect(calls().slice(0, 2)).toEqual(['permissions_set_free {"sessionId":"c1","on":false}', 'PUT /sessions/c1/permissions {"mode":"ask"}']);
  });
});

describe("the side panels in the app state", () => {
  it("changing chats drops the canvas, the page and the preview", () => {
    const { model } = setup(() => ({}), { chats: [{ id: "c2" }] });
    model.side({ type: "preview", url: "http://localhost:3000/" });
    model.side({ type: "canvas", file: { file_id: "f", name: "a.html" } });
    expect(model.getState().preview).toEqual({ url: "http://localhost:3000/", open: false });
    model.openChat("c2");
    const s = model.getState();
    expect([s.canvas, s.page, s.preview]).toEqual([null, null, null]);
  });

  it("the files and folder buttons drop a page and toggle", () => {
    const { model } = setup(() => null);
    model.side({ type: "page", workspaceId: "ws1", href: "a.html" });
    model.toggleFolder();
    expect([model.getState().page, model.getState().panels.folder]).toEqual([null, true]);
    model.toggleFiles();
    expect([model.getState().panels.folder, model.getState().panels.files]).toEqual([false, true]);
    model.newChat();
    expect(model.getState().panels.files).toBe(true);
  });
});
