// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { AppModel } from "./app/model";
import { scriptedShell } from "./backend/testing/scriptedShell";
import { preloadMarkdown } from "./chat/Markdown";
import { AppStorage, MemoryStore } from "./storage/storage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock("./chat/Markdown", async (original) => ({ ...(await original<typeof import("./chat/Markdown")>()), preloadMarkdown: vi.fn() }));

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.mocked(preloadMarkdown).mockClear();
});

function modelWith(signedIn: boolean) {
  const store = new MemoryStore();
  const storage = new AppStorage(() => store);
  storage.setLaunch("http://hub");
  storage.setSessions([{ id: "c1", title: "Plans", updated_at: new Date().toISOString() }]);
  const { backend } = scriptedShell(() => null);
  const model = new AppModel(backend, { storage });
  // The screen the cached launch gives, kept: no Hub answers here.
  model.start = async () => {};
  if (!signedIn) model.signedOut();
  return model;
}

async function show(model: AppModel) {
  const div = document.createElement("div");
  document.body.appendChild(div);
  root = createRoot(div);
  await act(async () => root!.render(<App backend={model.backend} model={model} />));
  return div;
}

describe("the Markdown renderer's background load", () => {
  it("starts once the chat screen is up with its list painted, once", async () => {
    const model = modelWith(true);
    let listed = () => {};
    model.listed = new Promise((r) => (listed = r));
    const div = await show(model);
    expect(div.querySelector('nav[aria-label="Chats"]')).not.toBeNull();
    expect(preloadMarkdown).not.toHaveBeenCalled();
    await act(async () => listed());
    expect(preloadMarkdown).toHaveBeenCalledTimes(1);
    await act(async () => model.openSettings());
    await act(async () => model.closeSettings());
    expect(preloadMarkdown).toHaveBeenCalledTimes(1);
  });

  it("waits on the sign-in screen", async () => {
    const model = modelWith(false);
    model.listed = Promise.resolve();
    const div = await show(model);
    await act(async () => {});
    expect(div.textContent).toContain("Sign in to Pellora");
    expect(preloadMarkdown).not.toHaveBeenCalled();
  });
});
