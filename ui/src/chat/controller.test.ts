import { describe, expect, it } from "vitest";
import { AppModel } from "../app/model";
import type { Backend } from "../backend";
import { hubTable, scriptedShell } from "../backend/testing/scriptedShell";
import { AppStorage, MemoryStore } from "../storage/storage";
import { ChatController } from "./controller";
import { HandledCalls } from "./handled";

type SendTurn = Backend["sendTurn"];

function rig(sendTurn: SendTurn, more: Partial<Backend> = {}) {
  const posted: unknown[] = [];
  const { backend } = scriptedShell(
    hubTable({
      "POST /sessions": { id: "c1" },
      "GET /sessions": [],
      "POST /sessions/c1/client-results": (body: unknown) => (posted.push(body), { accepted: true }),
    }),
  );
  const b: Backend = { ...backend, sendTurn, attention: () => {}, ...more };
  const model = new AppModel(b, { storage: new AppStorage(() => new MemoryStore()) });
  const chat = new ChatController(model, b, { handled: new HandledCalls(() => new MemoryStore()), focused: () => true });
  return { model, chat, posted };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("sending", () => {
  it("an unreachable Hub leaves no trace and gives the text back", async () => {
    const { model, chat } = rig(async () => Promise.reject("unreachable: connection refused"));
    expect(await chat.send("hello")).toBe("hello");
    expect(chat.getState().chat.messages).toEqual([]);
    expect(model.getState().sendOffline).toBe(true);
    expect(model.getState().busy).toBe(false);
  });

  it("a Hub that lacks a digest gets the turn again, with a new turn key", async () => {
    const bodies: Record<string, unknown>[] = [];
    const { chat } = rig(async (_id, body, onEvent) => {
      bodies.push(body as Record<string, unknown>);
      if (bodies.length === 1) throw "project_instructions_unknown";
      onEvent({ type: "token", text: "ok" });
      onEvent({ type: "message_done", content: "ok" });
      return null;
    });
    expect(await chat.send("hi")).toBeNull();
    expect(bodies).toHaveLength(2);
    expect(bodies[0].turn_key).not.toBe(bodies[1].turn_key);
    expect(bodies[1]).toMatchObject({ text: "hi", known_workspaces: [], permissions: { mode: "ask", sandbox: false } });
    expect(chat.getState().chat.messages.at(-1)).toMatchObject({ content: "ok", status: "done" });
  });

  it("the composer's skills go in the body by digest, and whole when the Hub lacks one", async () => {
    const bodies: Record<string, unknown>[] = [];
    const { chat } = rig(async (_id, body, onEvent) => {
      bodies.push(body as Record<string, unknown>);
      if (bodies.length === 1) throw "local_skills_unknown";
      onEvent({ type: "message_done", content: "ok" });
      return null;
    });
    const skills = async (full: boolean) => ({ local_skills: full ? [{ name: "s", text: "whole" }] : [{ name: "s", sha256: "d" }] });
    expect(await chat.send("hi", { plan: true, skills })).toBeNull();
    expect(bodies[0]).toMatchObject({ plan: true, local_skills: [{ name: "s", sha256: "d" }] });
    expect(bodies[1]).toMatchObject({ plan: true, local_skills: [{ name: "s", text: "whole" }] });
  });

  it("asks for the save folder's settings before the new turn is drawn, and sends once they came", async () => {
    const order: string[] = [];
    let answer: (v: Record<string, unknown>) => void = () => {};
    const { chat } = rig(
      async (_id, _body, onEvent) => {
        order.push("turn");
        onEvent({ type: "message_done", content: "ok" });
        return null;
      },
      { workspaceInfo: () => (order.push("info"), new Promise((r) => (answer = r))) },
    );
    chat.subscribe(() => order.push(`drawn ${chat.getState().chat.messages.length}`));
    const sent = chat.send("hi");
    await tick();
    expect(order.slice(0, 2)).toEqual(["info", "drawn 2"]);
    expect(order).not.toContain("turn");
    answer({ auto_attach: false });
    expect(await sent).toBeNull();
    expect(order.filter((o) => o === "info" || o === "turn")).toEqual(["info", "turn"]);
  });

  it("a file of the save folder the Hub picks is uploaded and attached when none was given", async () => {
    const bodies: Record<string, unknown>[] = [];
    const uploads: string[] = [];
    const done = async (_id: string, body: unknown, onEvent: (e: unknown) => void) => {
      bodies.push(body as Record<string, unknown>);
      onEvent({ type: "message_done", content: "ok" });
      return null;
    };
    const saveFolder = (upload: Backend["workspaceUpload"]): Partial<Backend> => ({
      workspaceInfo: async () => ({ auto_attach: true }),
      workspaceFiles: async () => [{ path: "Budget/plan.md" }, { path: "notes.txt" }],
      workspaceResolve: async () => ({ path: "Budget/plan.md" }),
      workspaceUpload: upload,
    });
    const { chat } = rig(done, saveFolder(async (_s, path) => (uploads.push(path), { file_id: "f9" })));
    expect(await chat.send("about the plan")).toBeNull();
    expect(uploads).toEqual(["Budget/plan.md"]);
    expect(bodies[0]).toMatchObject({ file_id: "f9", workspace: ["Budget/plan.md", "notes.txt"] });
    expect(chat.getState().chat.messages[0].files).toEqual(["plan.md"]);

    // An attachment of the user's own wins: the files are offered, nothing uploaded.
    await chat.send("mine", { fileId: "own", fileName: "own.pdf" });
    expect(uploads).toHaveLength(1);
    expect(bodies[1]).toMatchObject({ file_id: "own", workspace: ["Budget/plan.md", "notes.txt"] });

    const failing = rig(done, saveFolder(async () => Promise.reject("no such file")));
    expect(await failing.chat.send("again")).toBeNull();
    expect(failing.chat.getState().chat.messages.at(-1)).toMatchObject({
      status: "error",
    });
    expect(JSON.stringify(failing.chat.getState().chat.messages.at(-1))).toContain(
      "Couldn't attach Budget/plan.md from your Pellora folder: no such file",
    );
  });

  it("a stream that ends without its final event fails the reply", async () => {
    const { chat } = rig(async (_id, _b, onEvent) => (onEvent({ type: "token", text: "half" }), null));
    await chat.send("hi");
    expect(chat.getState().chat.messages.at(-1)).toMatchObject({ status: "interrupted", error: "The connection closed before the reply finished." });
  });
});

describe("asks", () => {
  it("an ask still pending at a new chat is refused, and its call posts the refusal", async () => {
    let finish: () => void = () => {};
    const { model, chat, posted } = rig(
      async (_id, _b, onEvent) => {
        onEvent({ type: "client_call", call_id: "w1", kind: "browser.fetch", args: { url: "https://x.example" } });
        await new Promise<void>((r) => (finish = r));
        return null;
      },
      { runClientCall: async () => ({ ok: false, error: { kind: "ask", message: "m", rule: "", declined: "not allowed here" } }) },
    );
    const sending = chat.send("go");
    for (let i = 0; i < 5 && !chat.getState().pending.length; i++) await tick();
    expect(chat.getState().pending.map((p) => p.call.kind)).toEqual(["browser.fetch"]);
    model.newChat();
    expect(chat.getState().pending).toEqual([]);
    for (let i = 0; i < 5 && !posted.length; i++) await tick();
    expect(posted).toEqual([{ call_id: "w1", kind: "browser.fetch", ok: false, error: { kind: "refused", message: "not allowed here" } }]);
    finish();
    await sending;
  });
});

describe("what a turn opens beside the chat", () => {
  const FOLDER = { id: "w1", label: "Site", path: "/tmp/site", exists: true };
  const openFolder = (model: AppModel) =>
    (model as unknown as { set(p: object): void }).set({ folder: { kind: "open", folder: FOLDER } });
  const turn =
    (...events: Record<string, unknown>[]): SendTurn =>
    async (_id, _b, onEvent) => {
      for (const e of events) onEvent(e);
      for (let i = 0; i < 10; i++) await tick();
      return null;
    };
  const done = (content: string, more: Record<string, unknown> = {}) => ({ type: "message_done", content, ...more });

  const cases: [string, Record<string, unknown>[], Partial<Backend>, boolean, object][] = [
    [
      "a command that names a local address opens its preview",
      [{ type: "client_call", call_id: "r1", kind: "cmd.run", args: { command: "npm run dev" } }, done("running")],
      { runClientCall: async () => ({ ok: true, value: { exit_code: 0, preview: [{ url: "http://localhost:5173/" }] } }) },
      true,
      { preview: { url: "http://localhost:5173/", open: true } },
    ],
    [
      "a command with a remote address opens nothing",
      [{ type: "client_call", call_id: "r1", kind: "cmd.run", args: { command: "x" } }, done("ok")],
      { runClientCall: async () => ({ ok: true, value: { exit_code: 0, preview: [{ url: "http://example.com:80" }] } }) },
      true,
      { preview: null },
    ],
    [
      "a final text that links a page of the folder shows the last one",
      [done("See [a](a.html) and [the site](<site/index.html#top> \"Site\").")],
      {},
      true,
      { page: { workspaceId: "w1", href: "site/index.html#top" } },
    ],
    ["a stopped turn shows no page", [done("[a](a.html)", { stopped: true })], {}, true, { page: null }],
    ["without a folder no page is shown", [done("[a](a.html)")], {}, false, { page: null }],
    [
      "a page the turn made is shown in the canvas",
      [{ type: "file_saved", file_id: "f1", name: "report.html", mime: "text/html" }, done("made it")],
      {},
      false,
      { canvas: { file_id: "f1", name: "report.html", mime: "text/html" } },
    ],
    [
      "other files made stay out of the canvas",
      [{ type: "file_saved", file_id: "f2", name: "report.pdf", mime: "application/pdf" }, done("made it")],
      {},
      false,
      { canvas: null },
    ],
  ];
  for (const [name, events, more, folder, want] of cases)
    it(name, async () => {
      const { model, chat } = rig(turn(...events), more);
      if (folder) openFolder(model);
      await chat.send("go");
      for (let i = 0; i < 5; i++) await tick();
      expect(model.getState()).toMatchObject(want);
    });

  it("a page is shown once in the page's life", async () => {
    const { model, chat } = rig(turn({ type: "file_saved", file_id: "f1", name: "p.html", mime: "text/html" }, done("x")));
    await chat.send("one");
    model.side({ type: "closeCanvas" });
    await chat.send("two");
    expect(model.getState().canvas).toBeNull();
  });

  it("a new live preview of this chat opens after the turn", async () => {
    const lists = [
      [{ preview_id: "old", session_id: "c1", state: "running", url: "http://old" }],
      [
        { preview_id: "old", session_id: "c1", state: "running", url: "http://old" },
        { preview_id: "gone", session_id: "c1", state: "destroyed", url: "http://gone" },
        { preview_id: "other", session_id: "c2", state: "running", url: "http://other" },
        { preview_id: "new", session_id: "c1", state: "running", url: "https://hub.example/p/abc/" },
      ],
    ];
    let reads = 0;
    const { model, chat } = rig(turn(done("ok")), { listPreviews: async () => lists[Math.min(reads++, 1)] });
    await chat.send("go");
    for (let i = 0; i < 5; i++) await tick();
    expect(reads).toBe(2);
    expect(model.getState().preview).toEqual({ url: "https://hub.example/p/abc/", open: true });
  });

  it("previews are not looked for when the list could not be read before the turn", async () => {
    let reads = 0;
    const { model, chat } = rig(turn(done("ok")), {
      listPreviews: async () => {
        if (reads++ === 0) throw "unreachable";
        return [{ preview_id: "p", session_id: "c1", state: "running", url: "http://p" }];
      },
    });
    await chat.send("go");
    for (let i = 0; i < 5; i++) await tick();
    expect(reads).toBe(1);
    expect(model.getState().preview).toBeNull();
  });
});

describe("the folder's model tier", () => {
  it("reaches a turn, and a retry, of a chat without a choice of its own; the chat's choice wins", async () => {
    const bodies: Record<string, unknown>[] = [];
    const { model, chat } = rig(async (_id, body, onEvent) => {
      bodies.push(body as Record<string, unknown>);
      onEvent({ type: "message_done", content: "ok" });
      return null;
    });
    model.configured(null, "strong");
    expect(await chat.send("first")).toBeNull();
    await chat.retry();
    model.configured("another-folder", "light");
    expect(await chat.send("second")).toBeNull();
    model.setChoice({ tier: "light" });
    expect(await chat.send("third")).toBeNull();
    expect(bodies.map((b) => [b.text, b.tier])).toEqual([
      ["first", "strong"],
      ["first", "strong"],
      // A tier resolved for a folder that is not open is not this chat's.
      ["second", undefined],
      ["third", "light"],
    ]);
  });
});

describe("a Hub that goes away during a reply", () => {
  it("shows offline while the stream reconnects, and keeps the turn it came back without", async () => {
    const seen: string[] = [];
    let status = () => "";
    const { model, chat } = rig(
      async (_id, _body, onEvent) => {
        onEvent({ type: "turn_start", turn_id: "t1" });
        onEvent({ type: "token", text: "Half an " });
        seen.push(status());
        onEvent({ type: "reconnecting", session_id: "c1", attempt: 1 });
        seen.push(status());
        onEvent({ type: "error", kind: "gone", session_id: "c1", retryable: false, message: "The Pellora server no longer has this reply (it restarted). The chat shows how it ended." });
        return null;
      },
      { getSession: async () => ({ id: "c1", messages: [], tool_runs: [], todos: [] }) },
    );
    const { hubStatus } = await import("../backend/status");
    status = () => hubStatus(model.getState());
    expect(await chat.send("Tell me everything")).toBeNull();
    seen.push(status());
    expect(seen).toEqual(["connected", "offline", "connected"]);
    const messages = chat.getState().chat.messages;
    expect(messages.map((m) => [m.role, m.content, m.status])).toEqual([
      ["user", "Tell me everything", "done"],
      ["assistant", "Half an ", "interrupted"],
    ]);
    expect(messages[1].retryable).toBe(true);
  });
});
