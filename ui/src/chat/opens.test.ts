import { describe, expect, it } from "vitest";
import { knowPreviews, madePage, newPreview } from "./opens";
import type { ChatState, Message } from "./state";

const reply = (outputs: { file_id: string; name: string; mime: string }[], role: Message["role"] = "assistant"): ChatState => ({
  busy: true,
  messages: [{ id: "a-1", role, content: "", status: "streaming", tools: [], outputs }],
});

describe("pages made by a turn", () => {
  const page = (id: string) => ({ file_id: id, name: `${id}.html`, mime: "text/html" });
  const pdf = { file_id: "d", name: "d.pdf", mime: "application/pdf" };
  const cases: [string, ChatState, string[], string | null, string[]][] = [
    ["no outputs", reply([]), [], null, []],
    ["a page", reply([pdf, page("p1")]), [], "p1", ["p1"]],
    ["the newest of two new pages, both remembered", reply([page("p1"), page("p2")]), [], "p2", ["p1", "p2"]],
    ["a page already shown", reply([page("p1")]), ["p1"], null, ["p1"]],
    ["only pages count", reply([pdf]), [], null, []],
    ["a user message", reply([page("p1")], "user"), [], null, []],
  ];
  for (const [name, chat, before, want, after] of cases)
    it(name, () => {
      const shown = new Set(before);
      expect(madePage(chat, shown)?.file_id ?? null).toBe(want);
      expect([...shown]).toEqual(after);
    });
});

describe("new previews", () => {
  const row = (preview_id: string, session_id = "c1", state = "running") => ({ preview_id, session_id, state, url: `http://${preview_id}` });
  const cases: [string, unknown, string | null][] = [
    ["a new one of the chat", [row("a"), row("n")], "http://n"],
    ["the first of several", [row("n1"), row("n2")], "http://n1"],
    ["destroyed", [row("n", "c1", "destroyed")], null],
    ["another chat's", [row("n", "c2")], null],
    ["not a list", { previews: [] }, null],
    ["rows without an id", [{ session_id: "c1", url: "http://x" }, null], null],
  ];
  for (const [name, list, want] of cases)
    it(name, () => {
      const known = new Set<string>();
      knowPreviews([row("a")], known);
      expect(newPreview(list, known, "c1")).toBe(want);
      // Each new one is told once.
      expect(newPreview(list, known, "c1")).toBeNull();
    });
});
