// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { AppModel, AppState } from "../app/model";
import type { ChatSummary } from "../backend/types";
import { ChatList } from "./ChatList";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The list renders the rows its box has room for: give every box a window's size.
const sizes = ["clientWidth", "clientHeight"] as const;
const real = sizes.map((k) => Object.getOwnPropertyDescriptor(HTMLElement.prototype, k));
beforeAll(() => {
  for (const k of sizes) Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get: () => (k === "clientWidth" ? 260 : 900) });
});
afterAll(() => {
  sizes.forEach((k, i) => (real[i] ? Object.defineProperty(HTMLElement.prototype, k, real[i]!) : delete (HTMLElement.prototype as never)[k]));
});

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const model = {} as AppModel;
const NOW = new Date(2026, 5, 10, 12, 0).getTime();
const at = (day: number) => new Date(2026, 5, day, 9, 0).toISOString();
const chats: ChatSummary[] = [
  { id: "a", title: "Plan", updated_at: at(10) },
  { id: "b", title: "Notes", updated_at: at(9) },
];
const base = { chats, busy: false, screen: { kind: "chat" }, currentChatId: "a", notices: [] } as unknown as AppState;

function shown(): { groups: string[]; current: string | null; disabled: boolean; titles: string[] } {
  const nav = document.querySelector("nav.chats")!;
  return {
    groups: [...nav.querySelectorAll(".chat-group")].map((g) => g.textContent ?? ""),
    current: nav.querySelector("[aria-current=page] .chat-title")?.textContent ?? null,
    disabled: [...nav.querySelectorAll("button")].every((b) => (b as HTMLButtonElement).disabled),
    titles: [...nav.querySelectorAll(".chat-title")].map((t) => t.textContent ?? ""),
  };
}

// The list skips renders its own fields do not ask for; each change it shows
// must still reach the screen.
describe("the chat list after a change of the state", () => {
  const cases: [string, Partial<AppState>, number, ReturnType<typeof shown>][] = [
    ["nothing it shows (a notice)", { notices: [{ id: "n" }] } as unknown as Partial<AppState>, NOW,
      { groups: ["Today", "Yesterday"], current: "Plan", disabled: false, titles: ["Plan", "Notes"] }],
    ["the current chat", { currentChatId: "b" }, NOW,
      { groups: ["Today", "Yesterday"], current: "Notes", disabled: false, titles: ["Plan", "Notes"] }],
    ["busy", { busy: true }, NOW,
      { groups: ["Today", "Yesterday"], current: "Plan", disabled: true, titles: ["Plan", "Notes"] }],
    ["the map opened", { screen: { kind: "map" } }, NOW,
      { groups: ["Today", "Yesterday"], current: null, disabled: false, titles: ["Plan", "Notes"] }],
    ["a new list", { chats: [{ id: "c", title: "Budget", updated_at: at(10) }] }, NOW,
      { groups: ["Today"], current: null, disabled: false, titles: ["Budget"] }],
    ["the same day, later", {}, NOW + 6 * 3600_000,
      { groups: ["Today", "Yesterday"], current: "Plan", disabled: false, titles: ["Plan", "Notes"] }],
    ["the next day", {}, NOW + 24 * 3600_000,
      { groups: ["Yesterday", "Previous 7 days"], current: "Plan", disabled: false, titles: ["Plan", "Notes"] }],
  ];
  it.each(cases)("%s", (_name, patch, now, expected) => {
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<ChatList model={model} state={base} now={NOW} />));
    expect(shown()).toEqual({ groups: ["Today", "Yesterday"], current: "Plan", disabled: false, titles: ["Plan", "Notes"] });
    act(() => root!.render(<ChatList model={model} state={{ ...base, ...patch }} now={now} />));
    expect(shown()).toEqual(expected);
  });
});
