import { describe, expect, it } from "vitest";
import { appendsOf, CLOSED_EARLY, EMPTY, joinTokens, reduce, type Action, type ChatState, type TurnEvent } from "./state";

const ev = (event: TurnEvent, now = 1000): Action => ({ type: "event", event, now });
const run = (actions: Action[], from: ChatState = EMPTY) => actions.reduce(reduce, from);
const sent = (text = "hi", n = 1): Action => ({ type: "send", n, text });
const last = (s: ChatState) => s.messages.at(-1)!;

describe("the chat reducer over event sequences", () => {
  const cases: { name: string; events: TurnEvent[]; check: (s: ChatState) => void }[] = [
    {
      name: "tokens append in order, message_done keeps the final text",
      events: [{ type: "turn_start", route: "fast" }, { type: "token", text: "Hel" }, { type: "token", text: "lo" }, { type: "message_done", message_id: "m1", content: "Hello" }],
      check: (s) => {
        expect(last(s)).toMatchObject({ content: "Hello", status: "done", serverId: "m1", route: "fast" });
        expect(last(s).parts).toBeUndefined();
        expect(s.busy).toBe(false);
      },
    },
    {
      name: "text, tool, text in that order; a final text equal to the stream adds no part",
      events: [
        { type: "token", text: "Looking. " },
        { type: "tool_start", tool: "web-research", call_id: "t1", inputs: { question: "q" } },
        { type: "tool_end", tool: "web-research", call_id: "t1", ok: true, duration_s: 2 },
        { type: "token", text: "Found it." },
        { type: "message_done", content: "Looking. Found it." },
      ],
      check: (s) => {
        expect(last(s).parts).toEqual([{ kind: "text", text: "Looking. " }, { kind: "tool", index: 0 }, { kind: "text", text: "Found it." }]);
        expect(last(s).tools[0]).toMatchObject({ state: "done", kind: "run", durationS: 2 });
      },
    },
    {
      name: "a tool without a call id ends the last running tool of its name",
      events: [{ type: "tool_start", tool: "page" }, { type: "tool_progress", tool: "page", step: "writing" }, { type: "tool_end", tool: "page", ok: false, error: "boom" }],
      check: (s) => expect(last(s).tools[0]).toMatchObject({ state: "failed", step: "writing", error: "boom" }),
    },
    {
      name: "a client call shows env.set's value names only, inside the running agent tool",
      events: [
        { type: "tool_start", tool: "workspace", kind: "agent", call_id: "a1" },
        { type: "client_call", call_id: "c1", kind: "env.set", args: { values: { API_KEY: "secret" } } },
        { type: "client_call", call_id: "c1", kind: "env.set", args: { values: { API_KEY: "secret" } } },
      ],
      check: (s) => {
        const t = last(s).tools;
        expect(t).toHaveLength(2);
        expect(t[1]).toMatchObject({ kind: "client", parentId: "a1", inputs: { keys: ["API_KEY"] }, label: "Connect the app to its vantor (.env)" });
        expect(JSON.stringify(t)).not.toContain("secret");
        expect(last(s).parts).toEqual([{ kind: "tool", index: 0 }]);
      },
    },
    {
      name: "an approval defaults its fields; an empty items list is dropped",
      events: [{ type: "approval", kind: "action", text: "Send it?", title: "Send mail", items: [] }, { type: "message_done", content: "Send it?" }],
      check: (s) => expect(last(s).approval).toEqual({ kind: "action", text: "Send it?", title: "Send mail", app: undefined, account: undefined, body: undefined, fields: [] }),
    },
    {
      name: "to-dos are set, and an empty list removes them",
      events: [{ type: "todos", todos: [{ text: "a", status: "done" }] }, { type: "todos", todos: [] }],
      check: (s) => expect(s.todos).toBeUndefined(),
    },
    {
      name: "an error event fails the reply: interrupted with text, not busy",
      events: [{ type: "token", text: "part" }, { type: "error", message: "Hub broke", retryable: true }],
      check: (s) => {
        expect(last(s)).toMatchObject({ status: "interrupted", error: "Hub broke", retryable: true });
        expect(s.busy).toBe(false);
      },
    },
    {
      name: "a gone error with no text is an error",
      events: [{ type: "error", kind: "gone", message: "The turn is gone.", retryable: false }],
      check: (s) => expect(last(s)).toMatchObject({ status: "error", retryable: false }),
    },
    {
      name: "reconnecting is shown until the next event",
      events: [{ type: "reconnecting", session_id: "s" }],
      check: (s) => {
        expect(last(s).reconnecting).toBe(true);
        expect(last(reduce(s, ev({ type: "token", text: "x" }))).reconnecting).toBe(false);
      },
    },
    {
      name: "a stopped message_done stops running tools; empty file_refs keep the saved files",
      events: [
        { type: "tool_start", tool: "page", call_id: "p" },
        { type: "file_saved", file_id: "f1", name: "a.pdf", mime: "application/pdf" },
        { type: "message_done", content: "", stopped: true, file_refs: [] },
      ],
      check: (s) => {
        expect(last(s)).toMatchObject({ stopped: true, outputs: [{ file_id: "f1", name: "a.pdf" }] });
        expect(last(s).tools[0].state).toBe("stopped");
      },
    },
    {
      name: "a ui element is replaced by id; the model is set",
      events: [
        { type: "ui", ui_id: "u", component: "chart", status: "drawing" },
        { type: "ui", ui_id: "u", component: "chart", status: "ready", props: { kind: "bar" } },
        { type: "model", tier: "strong", model: "x/big" },
      ],
      check: (s) => {
        expect(last(s).ui).toEqual([{ uiId: "u", component: "chart", status: "ready", props: { kind: "bar" }, reason: undefined }]);
        expect(last(s).model).toMatchObject({ tier: "strong", model: "x/big" });
      },
    },
    { name: "unknown events change nothing", events: [{ type: "mystery", text: "x" }], check: (s) => expect(last(s).content).toBe("") },
  ];
  for (const c of cases) it(c.name, () => c.check(run([sent(), ...c.events.map((e) => ev(e))])));

  it("moves a plan to the newest reply", () => {
    const s = run([sent("a", 1), ev({ type: "plan", plan_id: "p", title: "T", steps: [], awaiting: "confirm" }), ev({ type: "message_done", content: "" }), sent("b", 2), ev({ type: "plan", plan_id: "p", title: "T2", steps: [{ title: "s", status: "done" }] })]);
    expect(s.messages[1].plan).toBeUndefined();
    expect(last(s).plan).toMatchObject({ planId: "p", title: "T2", steps: [{ title: "s", status: "done" }] });
  });

  it("sending while an approval waits answers it: typed, or the reply word", () => {
    const waiting = run([sent(), ev({ type: "approval", kind: "action", text: "ok?" }), ev({ type: "message_done", content: "ok?" })]);
    expect(run([sent("something else", 2)], waiting).messages[1].approval!.answer).toBe("typed");
    expect(run([{ type: "send", n: 2, text: "Cancel", reply: "cancel" }], waiting).messages[1].approval!.answer).toBe("cancel");
  });

  it("an approval outcome finds its message by server id", () => {
    const s = run([sent(), ev({ type: "approval", kind: "a", text: "x" }), ev({ type: "message_done", message_id: "m1", content: "x" }), sent("go", 2), ev({ type: "approval_outcome", message_id: "m1", outcome: "left_behind" })]);
    expect(s.messages[1].approval!.answer).toBe("left");
  });

  it("ended, failed, retry and unsent", () => {
    const ended = run([sent(), { type: "ended" }]);
    expect(last(ended)).toMatchObject({ status: "error", error: CLOSED_EARLY, retryable: true });
    expect(run([{ type: "ended" }], run([sent(), ev({ type: "message_done", content: "x" })]))).toMatchObject({ busy: false });
    const retried = run([{ type: "retry", n: 2 }], ended);
    expect(retried.messages.map((m) => m.id)).toEqual(["u-1", "a-2"]);
    expect(retried.busy).toBe(true);
    expect(run([sent(), { type: "unsent" }]).messages).toEqual([]);
  });

  it("client output keeps the last 20,000 characters, and answers set state and summary", () => {
    let s = run([sent(), ev({ type: "client_call", call_id: "c", kind: "fs.read", args: { path: "a.txt" } }, 1000)]);
    s = reduce(s, { type: "client_output", callId: "c", kind: "fs.read", text: "x".repeat(15000) });
    s = reduce(s, { type: "client_output", callId: "c", kind: "fs.read", text: "y".repeat(15000) });
    expect(last(s).tools[0].output!.length).toBe(20000);
    s = reduce(s, { type: "client_answer", callId: "c", kind: "fs.read", outcome: { ok: true, value: { start_line: 1, lines: 3, total_lines: 3 } }, now: 3500 });
    expect(last(s).tools[0]).toMatchObject({ state: "done", summary: "lines 1–3 of 3", durationS: 2.5, label: "Read a.txt" });
    s = reduce(s, { type: "client_answer", callId: "c", kind: "fs.read", outcome: { ok: false, error: { kind: "refused", message: "no" } }, now: 3500 });
    expect(last(s).tools[0]).toMatchObject({ state: "failed", error: "Refused: no" });
  });

  it("loads stored messages: interrupted, calls replayed in part order, approvals answered", () => {
    const s = reduce(EMPTY, {
      type: "load",
      messages: [
        { id: "1", role: "user", content: "hi", file_refs: [{ file_id: "f", name: "a.pdf" }] },
        {
          id: "2",
          role: "assistant",
          content: "done",
          calls: [{ call_id: "c1", kind: "fs.read", client: true, args: { path: "x" }, ok: false, outcome: "refused", error: "nope" }, { call_id: "t1", tool: "page" }],
          parts: [{ text: "a" }, { call_id: "c1" }, { call_id: "t1" }],
          approval: { kind: "action", text: "ok?" },
        },
        { id: "3", role: "assistant", content: "cut", interrupted: true },
      ],
      toolRuns: [],
      todos: [{ text: "t", status: "in_progress" }],
    });
    expect(s.messages[0].files).toEqual(["a.pdf"]);
    expect(s.messages[1].tools.map((t) => [t.state, t.error ?? null])).toEqual([["failed", "Refused: nope"], ["stopped", null]]);
    expect(s.messages[1].parts?.at(-1)).toEqual({ kind: "text", text: "done" });
    expect(s.messages[1].approval!.answer).toBe("typed");
    expect(s.messages[2]).toMatchObject({ status: "interrupted", retryable: true });
    expect(s.todos).toEqual([{ text: "t", status: "in_progress" }]);
  });
});

describe("a run of token events folded in as one", () => {
  const t = (text: unknown): TurnEvent => ({ type: "token", text, seq: 1 });
  const cases: { name: string; actions: Action[]; folds: number }[] = [
    { name: "tokens only", actions: [sent(), ev(t("a")), ev(t("b")), ev(t("c"))], folds: 2 },
    {
      name: "a tool between two runs keeps its place in the parts",
      actions: [sent(), ev(t("Looking. ")), ev(t("Still. ")), ev({ type: "tool_start", tool: "web", call_id: "t1" }), ev(t("Found")), ev(t(" it."))],
      folds: 4,
    },
    {
      name: "reconnecting between tokens is cleared by the next one",
      actions: [sent(), ev(t("a")), { type: "reconnecting" }, ev(t("b")), ev(t("c"))],
      folds: 4,
    },
    { name: "a token without text is kept apart", actions: [sent(), ev(t("a")), ev(t(7)), ev(t("b")), ev(t("c"))], folds: 4 },
    {
      name: "the reply's end after its tokens",
      actions: [sent(), ev(t("Hel")), ev(t("lo")), ev({ type: "message_done", message_id: "m1" }), ev(t("late"))],
      folds: 4,
    },
  ];
  it.each(cases)("$name", ({ actions, folds }) => {
    const joined = joinTokens(actions);
    expect(joined).toHaveLength(folds);
    expect(run(joined)).toEqual(run(actions));
  });
});

describe("the chat read again after the Hub lost its reply", () => {
  const GONE = "The Pellora server no longer has this reply (it restarted). The chat shows how it ended.";
  const gone: TurnEvent = { type: "error", kind: "gone", message: GONE, retryable: false };
  const stored = (text: string) => [
    { id: "u9", role: "user", content: text },
    { id: "a9", role: "assistant", content: "The whole answer." },
  ];
  it.each([
    ["the Hub kept the turn: its record replaces the thread", ["hi", "Partial "], stored("hi"), ["hi", "The whole answer."], "done", undefined],
    ["the Hub lost the turn: the message and the partial reply stay", ["hi", "Partial "], [], ["hi", "Partial "], "interrupted", true],
    ["the Hub lost it before any word: an error to retry", ["hi", null], [], ["hi", ""], "error", true],
    ["the Hub holds only an older turn", ["hi", "Partial "], stored("earlier"), ["hi", "Partial "], "interrupted", true],
  ])("%s", (_name, [text, streamed], messages, contents, status, retryable) => {
    const s = run([
      sent(text as string),
      ...(streamed ? [ev({ type: "token", text: streamed })] : []),
      ev({ type: "tool_start", tool: "web-research", call_id: "t1" }),
      ev(gone),
      { type: "reloaded", messages, toolRuns: [], todos: [] },
    ]);
    expect(s.messages.map((m) => m.content)).toEqual(contents);
    expect(last(s)).toMatchObject({ status, ...(retryable ? { retryable, error: GONE } : {}) });
    if (retryable) expect(last(s).tools.map((t) => t.state)).toEqual(["stopped"]);
    expect(s.busy).toBe(false);
  });
});

describe("a reply's appends", () => {
  // A view reads only what the appends added; an event that keeps the text
  // must keep them, or the next drawing reads the whole text again.
  it.each<[string, TurnEvent]>([
    ["a tool's progress", { type: "tool_progress", tool: "page", step: "writing" }],
    ["a drawn element", { type: "ui", ui_id: "u1", component: "chart", status: "drawing" } as TurnEvent],
    ["the end without a final text", { type: "message_done", message_id: "m1" }],
  ])("stay with the text across %s", (_, event) => {
    const s = run([sent(), ev({ type: "tool_start", tool: "page" }), ev({ type: "token", text: "Hel" }), ev({ type: "token", text: "lo" }), ev(event)]);
    const g = appendsOf(last(s));
    expect(last(s).content).toBe("Hello");
    expect(g && g.chunks.slice(0, g.count).join("")).toBe("Hello");
    expect(g?.length).toBe(5);
  });
  it("are not kept for a text that was replaced", () => {
    const s = run([sent(), ev({ type: "token", text: "Hel" }), ev({ type: "message_done", content: "Other" })]);
    expect(appendsOf(last(s))).toBeUndefined();
  });
});
