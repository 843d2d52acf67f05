// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { AppModel } from "../app/model";
import { hubTable, scriptedShell } from "../backend/testing/scriptedShell";
import { AppStorage, MemoryStore } from "../storage/storage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ORG = { uuid: "o1", name: "Acme" };

function setup(extra: Record<string, unknown> = {}) {
  const storage = new AppStorage(() => new MemoryStore());
  storage.setLaunch("http://hub");
  const shell = scriptedShell(
    hubTable(
      {
        "GET /tessel/account": { state: "linked", email: "ann@acme.io", org: ORG },
        "GET /tessel/orgs": [ORG],
        "GET /tessel/action-token": { configured: false },
        "GET /tessel/catalog": [
          { slug: "gmail", name: "Gmail", description: "Mail", category: "Mail", tools: 3 },
          { slug: "zoom", name: "Zoom", description: "Meetings", category: "Meetings", tools: 1 },
        ],
        "GET /tessel/catalog/gmail": { actions: [{ slug: "send", name: "Send", description: "Send a mail" }], triggers: [] },
        "GET /policy": { set: false, admin: false, policy: {} },
        "GET /auth/devices": [],
        "GET /me": { email: "ann@acme.io" },
        "PUT /tessel/connections": {},
        ...extra,
      },
      {
        load_settings: { hub_url: "http://hub", has_token: true },
        tessel_connections: { connections: null, agentApps: null, connectionStatus: null },
        tessel_connect_stage: "started",
      },
    ),
  );
  const model = new AppModel(shell.backend, { storage });
  return { shell, model };
}

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const byText = (text: string, sel = "button") =>
  [...host.querySelectorAll<HTMLElement>(sel)].find((b) => b.textContent?.trim() === text);
const byLabel = <T extends HTMLElement>(label: string) => host.querySelector<T>(`[aria-label="${label}"]`);

async function openIntegrations(model: AppModel, shell: ReturnType<typeof setup>["shell"]) {
  model.openSettings();
  await act(async () => root.render(<App backend={shell.backend} model={model} />));
  for (let i = 0; i < 5; i++) await flush();
  await act(async () => byText("Integrations")!.click());
  for (let i = 0; i < 5; i++) await flush();
}

function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("the Integrations pane", () => {
  it("refuses a token of 7 characters, blanks not counted", async () => {
    const { shell, model } = setup();
    await openIntegrations(model, shell);
    const field = host.querySelector<HTMLInputElement>('input[type="password"]')!;
    const save = () => byText("Save")! as HTMLButtonElement;
    await act(async () => typeInto(field, "  1234567  "));
    expect(save().disabled).toBe(true);
    await act(async () => typeInto(field, "12345678"));
    expect(save().disabled).toBe(false);
  });

  it("Escape closes the app sheet and leaves the settings open", async () => {
    const { shell, model } = setup();
    await openIntegrations(model, shell);
    await act(async () => byLabel("About Gmail")!.click());
    await flush();
    expect(host.querySelector('[role="dialog"][aria-label="Gmail"]')).not.toBeNull();
    expect(byLabel("Actions")!.textContent).toContain("Send");
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(model.getState().screen.kind).toBe("settings");
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(model.getState().screen.kind).toBe("chat");
  });

  it("a double click on Connect starts one flow", async () => {
    const { shell, model } = setup();
    await openIntegrations(model, shell);
    vi.useFakeTimers();
    const connect = byLabel("Connect Gmail")!;
    await act(async () => {
      connect.click();
      connect.click();
    });
    await act(async () => void (await vi.advanceTimersByTimeAsync(3_000)));
    const count = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).length;
    expect(count("open_tessel_connect")).toBe(2);
    expect(count("tessel_connect_stage")).toBe(3);
  });
});

describe("the account section", () => {
  it("shows the linked platform account with its organization, and the policy card", async () => {
    const { shell, model } = setup();
    model.openSettings();
    await act(async () => root.render(<App backend={shell.backend} model={model} />));
    for (let i = 0; i < 5; i++) await flush();
    expect(byLabel("Vantorel account")!.textContent).toContain("ann@acme.io");
    expect(byLabel<HTMLSelectElement>("Organization")!.value).toBe("o1");
    expect(byLabel("Organization policy")!.textContent).toContain("20 minutes (Pellora's default)");
  });
});

describe("the Assistants pane", () => {
  const openAssistants = async (model: AppModel, shell: ReturnType<typeof setup>["shell"]) => {
    model.openSettings();
    await act(async () => root.render(<App backend={shell.backend} model={model} />));
    for (let i = 0; i < 5; i++) await flush();
    await act(async () => byText("Assistants")!.click());
    for (let i = 0; i < 5; i++) await flush();
    return byLabel("Assistants")!.textContent ?? "";
  };
  it.each([
    ["a bridge without the operation", false, null, "This Pellora server keeps no assistants.", "not_found"],
    ["a Hub that answers not found", true, null, "not_found: GET /assistants", "keeps no assistants"],
    ["a Hub with none yet", true, { assistants: [], admin: false }, "No assistants yet.", "keeps no assistants"],
  ])("%s", async (_name, offered, answer, shown, absent) => {
    const { shell, model } = setup(answer ? { "GET /assistants": answer } : {});
    if (!offered) delete (shell.backend as { listAssistants?: unknown }).listAssistants;
    const text = await openAssistants(model, shell);
    expect(text).toContain(shown);
    expect(text).not.toContain(absent);
  });
});
