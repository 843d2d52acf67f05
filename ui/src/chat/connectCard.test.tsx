// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { ConnectResult, FlowCallbacks, Goal } from "../connections/flow";
import { connectProps, connectView, type ConnectStage } from "./connectCard";
import { DrawnElement } from "./Drawn";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const conn = (name: string) => ({ uuid: "u1", name, application: "Slack", type: "oauth", createdBy: "me" });

describe("the connect card's words", () => {
  const p = connectProps({ org: "Acme", slug: "slack", name: "Slack", accounts: [] });
  const withAccounts = connectProps({ org: "Acme", slug: "slack", name: "Slack", accounts: ["ann@acme", "bob@acme", 3] });
  const cases: [string, ConnectStage, ReturnType<typeof connectProps>, string, boolean, string | null, boolean][] = [
    ["before a click: the organization", { kind: "idle" }, p, "Acme", false, "Connect Slack", false],
    ["before a click: the accounts", { kind: "idle" }, withAccounts, "Connected: ann@acme, bob@acme", false, "Connect Slack", false],
    ["starting", { kind: "starting" }, p, "Acme", false, "Opening…", true],
    [
      "opened",
      { kind: "opened" },
      p,
      "Opened in the Vantorel window: sign in to Slack there and allow access (if its card is only highlighted, click it first). The window closes by itself once it's connected.",
      false,
      "Connect Slack",
      false,
    ],
    [
      "in the browser",
      { kind: "browser" },
      p,
      "Finish connecting Slack in your browser: it opened there. Pellora sees it once Tessel lists it, even if you close the Vantorel window.",
      false,
      "Connect Slack",
      false,
    ],
    ["connected with a name", { kind: "result", result: { state: "connected", connection: conn("Team chat") } }, p, "Connected: Team chat.", false, null, false],
    ["connected without a name", { kind: "result", result: { state: "connected", connection: conn("") } }, p, "Connected.", false, null, false],
    [
      "unconfirmed",
      { kind: "result", result: { state: "unconfirmed", connection: conn("Team chat") } },
      p,
      "Added “Team chat”, but the Vantorel window closed before the authorization finished: if it didn't, connect again.",
      false,
      "Connect Slack",
      false,
    ],
    [
      "unconfirmed without a name",
      { kind: "result", result: { state: "unconfirmed" } },
      p,
      "Added, but the Vantorel window closed before the authorization finished: if it didn't, connect again.",
      false,
      "Connect Slack",
      false,
    ],
    ["closed", { kind: "result", result: { state: "closed" } }, p, "The Vantorel window closed before the connection was made.", false, "Connect Slack", false],
    ["timeout", { kind: "result", result: { state: "timeout" } }, p, "No connection came through yet. Once it's made, ask again.", false, "Connect Slack", false],
    ["failed", { kind: "failed", error: "no window" }, p, "no window", true, "Connect Slack", false],
  ];
  for (const [name, stage, props, line, error, button, disabled] of cases)
    it(name, () => expect(connectView(stage, props)).toEqual({ line, error, button, disabled }));

  it("moved and not offered are shown as errors with the flow's texts", () => {
    for (const state of ["moved", "not_offered"] as const) {
      const v = connectView({ kind: "result", result: { state } }, p);
      expect(v.error).toBe(true);
      expect(v.line).toContain("Slack");
    }
    expect(connectView({ kind: "result", result: { state: "not_offered" } }, p).line).toMatch(/^Tessel doesn't offer Slack to connect/);
  });

  it("props of the wrong type", () => {
    expect(connectProps({ slug: "notion", name: 5, accounts: "x" })).toEqual({ org: "", slug: "notion", name: "notion", accounts: [] });
  });
});

describe("the connect card", () => {
  let root: ReturnType<typeof createRoot> | null = null;
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    document.body.innerHTML = "";
  });

  it("its button starts the flow with the card's app and follows the stages", async () => {
    const goals: Goal[] = [];
    let cbs: FlowCallbacks = {};
    let finish: (r: ConnectResult) => void = () => {};
    const connect = (g: Goal, cb: FlowCallbacks) => {
      goals.push(g);
      cbs = cb;
      return new Promise<ConnectResult>((r) => (finish = r));
    };
    const div = document.createElement("div");
    document.body.appendChild(div);
    root = createRoot(div);
    const d = { uiId: "c", component: "connect", status: "ready", props: { org: "Acme", slug: "slack", name: "Slack", accounts: [] } };
    act(() => root!.render(<DrawnElement d={d} connect={connect} />));
    const button = () => div.querySelector("button");
    expect(div.textContent).toContain("Acme");
    act(() => button()!.click());
    expect(goals).toEqual([{ org: "Acme", slug: "slack", name: "Slack" }]);
    expect(button()!.textContent).toBe("Opening…");
    expect(button()!.disabled).toBe(true);
    act(() => cbs.opened!());
    expect(div.textContent).toContain("Opened in the Vantorel window: sign in to Slack there");
    expect(button()!.disabled).toBe(false);
    act(() => cbs.browser!());
    expect(div.textContent).toContain("Finish connecting Slack in your browser");
    await act(async () => finish({ state: "connected", connection: conn("Team chat") }));
    expect(div.textContent).toContain("Connected: Team chat.");
    expect(div.textContent).toContain("✓ Connected");
    expect(button()).toBeNull();
  });

  it("a failure to start is shown as an error and the button works again", async () => {
    const div = document.createElement("div");
    document.body.appendChild(div);
    root = createRoot(div);
    const d = { uiId: "c", component: "connect", status: "ready", props: { slug: "slack", name: "Slack" } };
    act(() => root!.render(<DrawnElement d={d} connect={() => Promise.reject({ message: "no window" })} />));
    await act(async () => div.querySelector("button")!.click());
    expect(div.querySelector('[role="alert"]')!.textContent).toBe("no window");
    expect(div.querySelector("button")!.disabled).toBe(false);
  });
});
