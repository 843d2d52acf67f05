// Turn events parsed once into their typed records: a member of the wrong
// type counts as absent, an unknown type is kept apart, and the reducer
// folds a parsed event and its wire form alike.
import { describe, expect, it } from "vitest";
import { chatEvent, parseEvent, tokenEvent } from "./events";
import { EMPTY, reduce, type Action, type ChatState } from "./state";

describe("a turn event parsed from its wire form", () => {
  it.each([
    ["a token", { type: "token", text: "Hi", seq: 3 }, { type: "token", text: "Hi" }],
    ["a token whose text is not a string", { type: "token", text: 7 }, { type: "token", text: undefined }],
    [
      "a tool start with its defaults",
      { type: "tool_start", call_id: 5, inputs: [1] },
      { type: "tool_start", tool: "tool", kind: "run", call_id: null, parent_call_id: null, inputs: {}, label: undefined, summary: undefined },
    ],
    [
      "a tool end that failed only when ok is false",
      { type: "tool_end", call_id: "t", ok: null, duration_s: Infinity },
      { type: "tool_end", call_id: "t", ok: true, duration_s: undefined },
    ],
    [
      "a client call without a string kind",
      { type: "client_call", call_id: "c", kind: 4, args: null, round: 2 },
      { type: "client_call", call_id: "c", kind: "", args: {}, round: 2, round_calls: undefined },
    ],
    [
      "an approval outcome read as its answer",
      { type: "approval_outcome", outcome: "left_behind", message_id: "m" },
      { type: "approval_outcome", answer: "left", message_id: "m" },
    ],
    ["an approval outcome of no known word", { type: "approval_outcome", outcome: "toString" }, { type: "approval_outcome", answer: undefined }],
    [
      "a saved file",
      { type: "file_saved", file_id: "f", name: "a.pdf", mime: "application/pdf", size: 3 },
      { type: "file_saved", file_id: "f", file: { file_id: "f", name: "a.pdf", mime: "application/pdf", size: 3 } },
    ],
    [
      "a reply's end whose files are not a list",
      { type: "message_done", content: 1, file_refs: "x", stopped: "yes", metrics: { tokens: 2 } },
      { type: "message_done", content: undefined, file_refs: [], stopped: false, metrics: { tokens: 2 } },
    ],
    ["an error, retryable only when true", { type: "error", kind: "gone", retryable: 1 }, { type: "error", kind: "gone", retryable: false }],
    ["a reconnecting note drops its members", { type: "reconnecting", session_id: "s" }, { type: "reconnecting" }],
    ["a type of no event", { type: "mystery", text: "x" }, { type: "unknown", name: "mystery" }],
    ["a type named like an object's own member", { type: "constructor" }, { type: "unknown", name: "constructor" }],
    ["no object at all", null, { type: "unknown", name: undefined }],
    ["a list", [{ type: "token" }], { type: "unknown", name: undefined }],
  ])("%s", (_name, wire, parsed) => {
    expect(parseEvent(wire)).toEqual(parsed);
  });

  it("is parsed once: the parsed event passes through as itself", () => {
    const e = parseEvent({ type: "token", text: "a" });
    expect(chatEvent(e)).toBe(e);
    const t = tokenEvent("ab");
    expect(chatEvent(t)).toBe(t);
    const wire = { type: "token", text: "a" };
    expect(chatEvent(wire)).not.toBe(wire);
  });
});

describe("the reducer folds a parsed event and its wire form alike", () => {
  const ev = (event: Record<string, unknown>, parsed: boolean): Action => ({
    type: "event",
    event: parsed ? parseEvent(event) : event,
    now: 500,
  });
  const stream: Record<string, unknown>[] = [
    { type: "turn_start", route: "deep" },
    { type: "token", text: "Looking. " },
    { type: "tool_start", tool: "workspace", kind: "agent", call_id: "a1" },
    { type: "client_call", call_id: "c1", kind: "fs.read", args: { path: "a.txt" } },
    { type: "tool_progress", call_id: "a1", step: "reading", count: 2 },
    { type: "tool_end", call_id: "a1", ok: false, error: "boom", output: 9 },
    { type: "ui", ui_id: "u", component: "chart", props: { kind: "bar" } },
    { type: "file_saved", file_id: "f1", name: "a.pdf" },
    { type: "plan", plan_id: "p", title: "T", steps: [{ title: "s" }], awaiting: "retry" },
    { type: "approval", text: "Go?", fields: [{ name: "to", value: 3 }] },
    { type: "model", tier: "strong", note: 4 },
    { type: "todos", todos: [{ text: "t", status: "in_progress" }] },
    { type: "mystery" },
    { type: "message_done", message_id: "m1", content: "Done.", stopped: true, file_refs: [{ file_id: "f2" }] },
    { type: "approval_outcome", outcome: "approved", message_id: "m1" },
  ];
  const fold = (parsed: boolean): ChatState =>
    [{ type: "send", n: 1, text: "hi" } as Action, ...stream.map((e) => ev(e, parsed))].reduce(reduce, EMPTY);

  it("gives the same chat", () => {
    const chat = fold(true);
    expect(chat).toEqual(fold(false));
    const reply = chat.messages.at(-1)!;
    expect(reply).toMatchObject({ status: "done", serverId: "m1", route: "deep", stopped: true, approval: { text: "Go?", answer: "confirm" } });
    expect(reply.tools.map((t) => [t.kind, t.state])).toEqual([["agent", "failed"], ["client", "stopped"]]);
    expect(reply.outputs).toEqual([{ file_id: "f2", name: "file", mime: "", size: undefined }]);
  });
});

describe("an outcome word that names an object's own member", () => {
  it.each(["toString", "constructor", "__proto__"])("%s answers no approval, live or stored", (word) => {
    const live = [
      { type: "send", n: 1, text: "hi" } as Action,
      { type: "event", event: { type: "approval", text: "Send?" }, now: 1 } as Action,
      { type: "event", event: { type: "message_done", message_id: "m1", content: "Send?" }, now: 2 } as Action,
      { type: "event", event: { type: "approval_outcome", outcome: word, message_id: "m1" }, now: 3 } as Action,
    ].reduce(reduce, EMPTY);
    expect(live.messages.at(-1)!.approval!.answer).toBeUndefined();
    const stored = reduce(EMPTY, {
      type: "load",
      messages: [{ id: "m1", role: "assistant", content: "Send?", approval: { text: "Send?", outcome: word } }],
      toolRuns: [],
      todos: [],
    });
    expect(stored.messages[0].approval!.answer).toBeUndefined();
  });
});
