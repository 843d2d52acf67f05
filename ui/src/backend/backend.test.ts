import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend as windowBackend, createBackend, HubRequestError, NO_SHELL } from ".";
import { installFakeShell, type FakeShell } from "./testing/fakeShell";

let shell: FakeShell;
let uninstall: () => void;

beforeEach(() => {
  ({ shell, uninstall } = installFakeShell());
});
afterEach(() => uninstall());

// Lets promise callbacks that are already due run.
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("calling commands", () => {
  it("passes the name and one JSON object, and answers the command's value", async () => {
    const answer = windowBackend.call("workspace_info", { workspaceId: "w1", path: undefined });
    expect(shell.last().cmd).toBe("workspace_info");
    expect(shell.last().args).toEqual({ workspaceId: "w1" });
    expect(Object.keys(shell.last().args as object)).toEqual(["workspaceId"]);
    shell.last().resolve({ auto_save: true });
    await expect(answer).resolves.toEqual({ auto_save: true });
  });

  it("calls without arguments and passes bytes through untouched", async () => {
    void windowBackend.call("load_settings");
    expect(shell.last().args).toBeUndefined();
    const bytes = new Uint8Array([1, 2, 3]).buffer;
    void windowBackend.call("upload_file", bytes);
    expect(shell.last().args).toBe(bytes);
  });

  it("rejects with the command's error value as it is", async () => {
    const answer = windowBackend.call("workspaces_open", { path: "/nope" });
    shell.last().reject("invalid args `path` for command `workspaces_open`: missing");
    await expect(answer).rejects.toBe("invalid args `path` for command `workspaces_open`: missing");
  });

  it("finds the shell object when it appears after the backend was made", async () => {
    uninstall();
    const late = createBackend();
    await expect(late.call("load_settings")).rejects.toBe(NO_SHELL);
    ({ shell, uninstall } = installFakeShell());
    void late.call("load_settings");
    expect(shell.calls.map((c) => c.cmd)).toEqual(["load_settings"]);
  });

  it("turns a shell that throws into a rejection", async () => {
    shell.invoke = () => {
      throw "Command nope not allowed by ACL";
    };
    await expect(windowBackend.call("nope" as never)).rejects.toBe("Command nope not allowed by ACL");
  });
});

describe("channels", () => {
  it("hands each message to the handler once, in the order native sent them", async () => {
    const seen: unknown[] = [];
    const answer = windowBackend.stream("upload_file", { sessionId: "s", path: "/f" }, "onProgress", (m) =>
      seen.push(m),
    );
    const { args } = shell.last();
    expect(args).toEqual({ sessionId: "s", path: "/f", onProgress: "__CHANNEL__:1" });
    for (let i = 1; i <= 5; i++) shell.__deliver(1, { sent: i * 10, total: 50 });
    shell.last().resolve({ file_id: "f1", chars: 3 });
    await expect(answer).resolves.toEqual({ file_id: "f1", chars: 3 });
    expect(seen).toEqual([10, 20, 30, 40, 50].map((sent) => ({ sent, total: 50 })));
  });

  it("gives each call a fresh channel and keeps two calls' messages apart", async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const first = windowBackend.stream("send_turn", { sessionId: "1" }, "onEvent", (m) => a.push(m));
    const second = windowBackend.stream("send_turn", { sessionId: "2" }, "onEvent", (m) => b.push(m));
    expect(shell.calls.map((c) => (c.args as Record<string, unknown>).onEvent)).toEqual([
      "__CHANNEL__:1",
      "__CHANNEL__:2",
    ]);
    shell.__deliver(2, "b1");
    shell.__deliver(1, "a1");
    shell.__deliver(2, "b2");
    shell.calls[0].resolve(null);
    shell.calls[1].resolve(null);
    await Promise.all([first, second]);
    expect(a).toEqual(["a1"]);
    expect(b).toEqual(["b1", "b2"]);
  });

  it("closes the channel when the command settles, also on failure", async () => {
    const seen: unknown[] = [];
    const ok = windowBackend.stream("attach_turn", {}, "onEvent", (m) => seen.push(m));
    const bad = windowBackend.stream("attach_turn", {}, "onEvent", (m) => seen.push(m));
    expect(shell.openChannels()).toEqual([1, 2]);
    shell.calls[0].resolve(null);
    shell.calls[1].reject("gone");
    await ok;
    await expect(bad).rejects.toBe("gone");
    expect(shell.openChannels()).toEqual([]);
    shell.__deliver(1, "late");
    expect(seen).toEqual([]);
  });

  it("keeps delivering after a handler throws", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const answer = windowBackend.stream("client_call", {}, "onOutput", (m) => {
      seen.push(m);
      if (m === 1) throw new Error("boom");
    });
    shell.__deliver(1, 1);
    shell.__deliver(1, 2);
    shell.last().resolve("done");
    await expect(answer).resolves.toBe("done");
    expect(seen).toEqual([1, 2]);
    expect(err).toHaveBeenCalledOnce();
    err.mockRestore();
  });
});

describe("shell events", () => {
  it("delivers events until unlistened; unlisten twice is harmless", () => {
    const got: unknown[] = [];
    const stop = windowBackend.listen("drag-drop", (p) => got.push(p));
    shell.__event("drag-drop", { type: "drop", paths: ["/a"] });
    shell.__event("other", "ignored");
    stop();
    stop();
    shell.__event("drag-drop", { type: "leave" });
    expect(got).toEqual([{ type: "drop", paths: ["/a"] }]);
    expect(shell.listenerCount("drag-drop")).toBe(0);
  });

  it("keeps other listeners of the same event when one stops", () => {
    const got: string[] = [];
    const stopA = windowBackend.listen("connect-link", () => got.push("a"));
    windowBackend.listen("connect-link", () => got.push("b"));
    stopA();
    shell.__event("connect-link", null);
    expect(got).toEqual(["b"]);
  });

  it("the connect-link listener is called without a payload", () => {
    const cb = vi.fn();
    const stop = windowBackend.onConnectLink(cb);
    shell.__event("connect-link", { ignored: true });
    stop();
    shell.__event("connect-link", null);
    expect(cb).toHaveBeenCalledTimes(1);
    expect(cb).toHaveBeenCalledWith();
  });

  it("listening outside the app window is a no-op", () => {
    uninstall();
    const stop = createBackend().listen("connect-link", () => {});
    expect(stop).not.toThrow();
    ({ shell, uninstall } = installFakeShell());
  });
});

describe("launch marks", () => {
  it("sends the step and ignores a failure", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    expect(windowBackend.launchMark("script started")).toBeUndefined();
    expect(shell.last()).toMatchObject({ cmd: "launch_mark", args: { step: "script started" } });
    shell.last().reject("Command launch_mark not allowed by ACL");
    await settle();
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe("Hub requests", () => {
  it("passes method, path and body, leaving an absent hub URL out", async () => {
    const answer = windowBackend.hubRequest("POST", "/sessions", { assistant_id: "a" });
    expect(shell.last()).toMatchObject({
      cmd: "hub_request",
      args: { method: "POST", path: "/sessions", body: { assistant_id: "a" } },
    });
    expect("hubUrl" in (shell.last().args as object)).toBe(false);
    shell.last().resolve({ id: "s1" });
    await expect(answer).resolves.toEqual({ id: "s1" });
    void windowBackend.hubRequest("POST", "/login", {}, "https://hub.example");
    expect((shell.last().args as Record<string, unknown>).hubUrl).toBe("https://hub.example");
  });

  it.each([
    [{ message: "not found", status: 404, detail: { why: "x" } }, "not found", 404, { why: "x" }],
    [{ message: "unreachable: timed out" }, "unreachable: timed out", null, null],
    [{ message: "odd", status: "500", detail: undefined }, "odd", null, null],
    [{ message: "zero detail", status: 0, detail: 0 }, "zero detail", 0, 0],
    ["unreachable: connection refused", "unreachable: connection refused", null, null],
    [{ status: 500 }, '{"status":500}', null, null],
    [42, "42", null, null],
    [null, "null", null, null],
  ])("rejection %j becomes a HubRequestError", async (reason, message, status, detail) => {
    const answer = windowBackend.hubRequest("GET", "/me");
    shell.last().reject(reason);
    const err = await answer.then(
      () => expect.unreachable(),
      (e: unknown) => e,
    );
    expect(err).toBeInstanceOf(HubRequestError);
    expect(err).toMatchObject({ message, status, detail });
    expect(String(err)).toBe(message);
  });

  it("a missing shell is a HubRequestError too", async () => {
    uninstall();
    await expect(createBackend().hubRequest("GET", "/me")).rejects.toEqual(new HubRequestError(NO_SHELL));
    ({ shell, uninstall } = installFakeShell());
  });
});

describe("connect links", () => {
  it("takes the waiting link", async () => {
    const link = windowBackend.takeConnectLink();
    expect(shell.last().cmd).toBe("take_connect_link");
    shell.last().resolve({ app: "slack", org: "acme" });
    await expect(link).resolves.toEqual({ app: "slack", org: "acme" });
    const none = windowBackend.takeConnectLink();
    shell.last().resolve({ app: "zoom", org: null });
    await expect(none).resolves.toEqual({ app: "zoom", org: null });
  });
});
