import { describe, expect, it } from "vitest";
import type { Tool } from "./state";
import type { Approval } from "./state";
import { agentMark, approvalHead, cardHead, failureLine, fileError, fileLine, shownInputs, type FileAction, type Head } from "./view";

const tool = (p: Partial<Tool>): Tool => ({ tool: "web-research", kind: "run", callId: "c", parentId: null, state: "failed", inputs: {}, startedAt: 0, ...p });

describe("the alert of a failed tool", () => {
  const cases: [string, Partial<Tool>, unknown, string][] = [
    ["nothing known", {}, undefined, "The tool failed."],
    ["the tool's own error until the raw result comes", { error: "boom" }, undefined, "boom"],
    ["the raw result's error wins", { error: "boom" }, { error: "rate limited" }, "rate limited"],
    ["with its HTTP status", {}, { error: "rate limited", http_status: 429 }, "rate limited · HTTP 429"],
    ["a status the error already names", {}, { error: "HTTP 502 from upstream", http_status: 502 }, "HTTP 502 from upstream"],
    ["a status without an error", {}, { http_status: 500 }, "The tool failed. · HTTP 500"],
    ["a status that is not a number or text", {}, { error: "x", http_status: null }, "x"],
    ["with the kickoff id", { kickoffId: "k-7" }, { error: "x", http_status: 404 }, "x · HTTP 404 · kickoff k-7"],
    ["a raw result that is not an object", { kickoffId: "k" }, "plain", "The tool failed. · kickoff k"],
  ];
  for (const [name, t, raw, want] of cases) it(name, () => expect(failureLine(tool(t), raw)).toBe(want));
});

describe("marks and icons of tools and approvals", () => {
  const icon = (i: string): Head => ({ kind: "icon", icon: i } as Head);
  const cards: [Partial<Tool>, Head][] = [
    [{ state: "running" }, { kind: "spinner" }],
    [{ state: "running", tool: "app-action", inputs: { app: "Slack" } }, { kind: "spinner" }],
    [{ state: "done", tool: "app-action", inputs: { app: "Slack" } }, { kind: "logo", app: "Slack" }],
    [{ state: "done", tool: "app-action", inputs: { app: 3 } }, icon("app")],
    [{ state: "failed", tool: "web-research" }, icon("web")],
    [{ state: "done", tool: "table-analysis" }, icon("table")],
    [{ state: "done", tool: "page" }, icon("page")],
    [{ state: "stopped", tool: "something-new" }, icon("tool")],
    [{ state: "done", tool: "constructor" }, icon("tool")],
  ];
  for (const [t, want] of cards) it(`card ${t.tool ?? "web-research"} ${t.state}`, () => expect(cardHead(tool(t))).toEqual(want));

  const groups: [Partial<Tool>, Head][] = [
    [{ state: "running", tool: "web_research" }, { kind: "spinner" }],
    [{ state: "failed", tool: "web_research" }, { kind: "failed" }],
    [{ state: "stopped", tool: "web_research" }, { kind: "stopped" }],
    [{ state: "done", tool: "web_research" }, icon("web")],
    [{ state: "done", tool: "make_page" }, icon("page")],
    [{ state: "done", tool: "workspace" }, icon("folder")],
    [{ state: "done", tool: "connect_app" }, icon("connect")],
    [{ state: "done", tool: "helper" }, icon("agent")],
  ];
  for (const [t, want] of groups) it(`agent ${t.tool} ${t.state}`, () => expect(agentMark(tool({ kind: "agent", ...t }))).toEqual(want));

  const approval = (p: Partial<Approval>): Approval => ({ kind: "action", text: "", title: "Send", fields: [], ...p });
  const approvals: [string, Partial<Approval>, Head][] = [
    ["a plan", { kind: "plan", app: "Slack" }, icon("plan")],
    ["an action in an app", { app: "Slack" }, { kind: "logo", app: "Slack" }],
    ["any other action", {}, icon("shield")],
  ];
  for (const [name, a, want] of approvals) it(name, () => expect(approvalHead(approval(a))).toEqual(want));
});

describe("the line of a file card", () => {
  const cases: [string, string, number | undefined, FileAction | null, boolean, string][] = [
    ["a PDF with its size", "application/pdf", 2048, null, false, "PDF · 2 KB"],
    ["an unknown kind shows its type", "image/png", 10, null, false, "image/png · 10 B"],
    ["no type at all", "", undefined, null, false, "File"],
    ["opening", "text/html", undefined, "open", false, "Page · Opening…"],
    ["finding", "text/csv", 3 * 1024 * 1024, "reveal", false, "CSV · 3.0 MB · Finding…"],
    ["saving hides the last note", "text/plain", undefined, "save", true, "Text · Saving…"],
    ["saved", "text/markdown", undefined, null, true, "Markdown · Saved"],
  ];
  for (const [name, mime, size, doing, saved, want] of cases) it(name, () => expect(fileLine({ mime, size }, doing, saved)).toBe(want));

  it("a file not in the save folder is pointed to Save as", () => {
    expect(fileError("reveal", "not_saved: f1")).toBe("Not in your Pellora folder: use Save as…");
    expect(fileError("open", "not_saved: f1")).toBe("not_saved: f1");
    expect(fileError("reveal", "denied")).toBe("denied");
  });
});

describe("an expanded agent group's inputs", () => {
  it("drops empty and null values and shows the rest as text or indented JSON", () => {
    const got = shownInputs({ question: "Why?", none: null, blank: "", list: [], obj: {}, n: 3, opts: { deep: true }, tags: ["a"] });
    expect(got).toEqual([
      ["question", "Why?"],
      ["n", "3"],
      ["opts", '{\n  "deep": true\n}'],
      ["tags", '[\n  "a"\n]'],
    ]);
  });
});
