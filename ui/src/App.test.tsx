import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { App } from "./App";
import { AppModel } from "./app/model";
import { scriptedShell } from "./backend/testing/scriptedShell";
import { AppStorage, MemoryStore } from "./storage/storage";

function modelWith(cached: boolean) {
  const store = new MemoryStore();
  const storage = new AppStorage(() => store);
  if (cached) {
    storage.setLaunch("http://hub");
    storage.setSessions([{ id: "c1", title: "Plans", updated_at: new Date().toISOString(), assistant: { name: "Writer", emoji: "✍️" } }]);
  }
  const { backend } = scriptedShell(() => null);
  return new AppModel(backend, { storage });
}

const render = (model: AppModel) => renderToStaticMarkup(<App backend={model.backend} model={model} />);

describe("the screens", () => {
  it("renders nothing while loading", () => {
    expect(render(modelWith(false))).toBe("");
  });

  it("renders the frame at once from the cached launch, with the cached chats grouped", () => {
    const html = render(modelWith(true));
    expect(html).toContain('aria-label="+ New chat"');
    expect(html).toContain('<nav class="chats" aria-label="Chats">');
    expect(html).toMatch(/<h2 class="chat-group"[^>]*>Today<\/h2>/);
    expect(html).toContain('title="Plans (Writer)"');
    expect(html).toContain('aria-label="Delete Plans"');
    expect(html).toContain('aria-label="Hide sidebar"');
    expect(html).toContain('aria-label="Chat"');
    expect(html).toContain("Connected");
  });

  it("renders the sign-in screen in setup", () => {
    const model = modelWith(true);
    model.signedOut();
    const html = render(model);
    expect(html).toContain("Sign in to Pellora");
    expect(html).toContain("Sign in with Vantorel");
    expect(html).toContain("Use another Hub, or a Hub token");
    expect(html).toContain('value="http://hub"');
  });

  it("renders the settings shell on the account section, and the terms over the frame", () => {
    const model = modelWith(true);
    model.openSettings();
    let html = render(model);
    expect(html).toContain('aria-label="Settings sections"');
    expect(html).toContain('aria-current="page">Vantorel account');
    expect(html).toContain('aria-label="Close settings"');
    expect(html).toContain("Signed in to Pellora.");
    model.closeSettings();
    (model as unknown as { set(p: object): void }).set({
      terms: { accepted: false, version: 1, text: { en: { title: "Before you start", points: ["One", "Two"], accept: "I agree", decline: "No thanks" } } },
    });
    html = render(model);
    expect(html).toContain('role="dialog" aria-labelledby="terms-title"');
    expect(html).toContain("<li>One</li><li>Two</li>");
    expect(html).toContain("I agree");
  });
});
