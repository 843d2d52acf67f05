// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { AppModel } from "../app/model";
import { useAppState, useStore } from "../app/useModel";
import type { Backend } from "../backend";
import { hubTable, scriptedShell } from "../backend/testing/scriptedShell";
import { controllerOf } from "../chat/ChatView";
import { MessageBox } from "../composer/box";
import { ComposerDock, type TurnOps } from "../composer/ComposerDock";
import { AppStorage, MemoryStore } from "../storage/storage";
import { Banners } from "./Banners";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("the message box seen from the frame", () => {
  const cases: [string, string, boolean, boolean][] = [
    ["empty", "", true, false],
    ["blanks only", " \n\t", true, false],
    ["text", " hi ", false, true],
  ];
  for (const [name, text, blank, sends] of cases)
    it(name, () => {
      const box = new MessageBox();
      let sent = 0;
      box.hold(text, () => void sent++);
      expect(box.blank()).toBe(blank);
      expect(box.send()).toBe(sends);
      expect(sent).toBe(sends ? 1 : 0);
    });

  it("tells its watchers only when blankness changes", () => {
    const box = new MessageBox();
    let told = 0;
    box.subscribe(() => void told++);
    for (const t of ["a", "ab", "", "", "x"]) box.hold(t, null);
    expect(told).toBe(3);
  });
});

describe("the offline banner", () => {
  it("Retry sends the message put back into the box, and is off while it is blank or a reply runs", async () => {
    const texts: string[] = [];
    let release: () => void = () => {};
    const sendTurn: Backend["sendTurn"] = async (_id, body, onEvent) => {
      texts.push((body as { text: string }).text);
      if (texts.length === 1) throw "unreachable: connection refused";
      await new Promise<void>((r) => (release = r));
      onEvent({ type: "message_done", content: "hello back" });
      return null;
    };
    const { backend } = scriptedShell(hubTable({ "POST /sessions": { id: "c1" }, "GET /sessions": [] }));
    const b: Backend = { ...backend, sendTurn, attention: () => {}, onFileDrop: () => () => {} };
    const model = new AppModel(b, { storage: new AppStorage(() => new MemoryStore()) });
    (model as unknown as { set(p: object): void }).set({ phase: "ready" });
    const chat = controllerOf(model);
    function Harness() {
      const state = useAppState(model);
      const view = useStore(chat);
      const turns: TurnOps = {
        busy: view.chat.busy,
        stopping: view.stopping,
        send: (text, o) => chat.send(text, { fileId: o.fileId, fileName: o.fileName, plan: o.plan }),
        stop: () => {},
        newestFile: () => null,
      };
      return (
        <>
          <Banners model={model} state={state} />
          <ComposerDock model={model} state={state} turns={turns} askFullyFree={() => {}} />
        </>
      );
    }
    const div = document.createElement("div");
    document.body.appendChild(div);
    root = createRoot(div);
    await act(async () => root!.render(<Harness />));

    const textarea = () => document.querySelector("textarea")!;
    const type = (text: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(textarea(), text);
        textarea().dispatchEvent(new Event("input", { bubbles: true }));
      });
    const retry = () => [...document.querySelectorAll(".banner button")].find((x) => x.textContent === "Retry") as HTMLButtonElement | undefined;

    type("hello");
    await act(async () => {
      textarea().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      for (let i = 0; i < 10; i++) await tick();
    });
    expect(document.body.textContent).toContain("Can't reach the Pellora server. Your message is kept.");
    expect(textarea().value).toBe("hello");
    expect(retry()!.disabled).toBe(false);

    type("  ");
    expect(retry()!.disabled).toBe(true);
    type("hello again");
    await act(async () => {
      retry()!.click();
      for (let i = 0; i < 10; i++) await tick();
    });
    expect(texts).toEqual(["hello", "hello again"]);
    expect(textarea().value).toBe("");
    // While the reply runs the banner stays until the turn ends, its Retry off.
    type("next");
    expect(retry()?.disabled ?? true).toBe(true);
    await act(async () => {
      release();
      for (let i = 0; i < 10; i++) await tick();
    });
    expect(retry()).toBeUndefined();
  });
});

describe("the banners' own buttons", () => {
  const render = async (patch: object) => {
    const { backend } = scriptedShell(hubTable({}));
    const model = new AppModel(backend, { storage: new AppStorage(() => new MemoryStore()) });
    (model as unknown as { set(p: object): void }).set({ phase: "ready", ...patch });
    function Harness() {
      return <Banners model={model} state={useAppState(model)} />;
    }
    const div = document.createElement("div");
    document.body.appendChild(div);
    root = createRoot(div);
    await act(async () => root!.render(<Harness />));
    const button = (name: string) => [...document.querySelectorAll(".banner button")].find((x) => x.textContent === name) as HTMLButtonElement | undefined;
    return { model, button };
  };
  it("an error can be dismissed", async () => {
    const { model, button } = await render({ errorBanner: "Couldn't open ../outside.txt: outside the folder" });
    await act(async () => button("Dismiss")!.click());
    expect(model.getState().errorBanner).toBeNull();
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });
  it.each([
    ["Link your Vantorel account in Pellora first (Settings → Vantorel account), then connect the app again.", true],
    ["Choose your Vantorel organization in Pellora first (Settings → Vantorel account).", true],
    ["Pellora ignored a connect link: it didn't name an app.", false],
  ])("a connect banner %j offers the account section: %s", async (text, offered) => {
    const { model, button } = await render({ connectBanner: text });
    expect(!!button("Open Vantorel account")).toBe(offered);
    if (!offered) return;
    await act(async () => button("Open Vantorel account")!.click());
    expect(model.getState()).toMatchObject({ screen: { kind: "settings" }, connectBanner: null });
  });
});
