import { describe, expect, it } from "vitest";
import type { Tool } from "./state";
import { failureLine } from "./view";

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
