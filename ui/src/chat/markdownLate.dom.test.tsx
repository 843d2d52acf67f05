// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { loadMarkdown } from "./Markdown";
import type { Message } from "./state";
import { Thread, type ThreadActions } from "./Thread";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The renderer's chunk arrives only when the test lets it.
const chunk = vi.hoisted(() => {
  let arrive = () => {};
  const arrived = new Promise<void>((r) => (arrive = r));
  return { arrive, arrived };
});
vi.mock("./MarkdownRender", async (original) => {
  await chunk.arrived;
  return original();
});

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const tick = () => new Promise((r) => setTimeout(r, 0));
const TEXT = "Some **bold** text and [a link](https://a.example/).\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n<b>raw</b>";

describe("a reply drawn before the Markdown renderer has arrived", () => {
  it("shows its text as written, then its formatted form", async () => {
    const links: string[] = [];
    const actions: ThreadActions = { link: (h) => links.push(h), openFile: async () => null, saveFile: async () => false };
    const messages: Message[] = [
      { id: "u-1", role: "user", content: "Hi", status: "done", tools: [] },
      { id: "a-1", role: "assistant", content: TEXT, status: "done", tools: [] },
    ];
    const div = document.createElement("div");
    document.body.appendChild(div);
    root = createRoot(div);
    await act(async () => {
      root!.render(<Thread messages={messages} busy={false} actions={actions} />);
      for (let i = 0; i < 3; i++) await tick();
    });
    const plain = div.querySelector(".stream-plain")!;
    expect(plain.textContent).toBe(TEXT);
    expect(div.querySelector("strong, table, a")).toBeNull();

    await act(async () => {
      chunk.arrive();
      await loadMarkdown();
      await tick();
    });
    expect(div.querySelector(".stream-plain")).toBeNull();
    expect(div.querySelector(".markdown strong")!.textContent).toBe("bold");
    expect(div.querySelector(".markdown .md-table > table")).not.toBeNull();
    // Raw HTML stays text.
    expect(div.querySelector(".markdown b")).toBeNull();
    expect(div.querySelector(".markdown")!.textContent).toContain("<b>raw</b>");
    await act(async () => (div.querySelector(".markdown a") as HTMLAnchorElement).click());
    expect(links).toEqual(["https://a.example/"]);
  });
});
