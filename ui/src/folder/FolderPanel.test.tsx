// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { AppModel } from "../app/model";
import { scriptedShell, type Answer } from "../backend/testing/scriptedShell";
import { AppStorage, MemoryStore } from "../storage/storage";
import { FolderPanel } from "./FolderPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const FOLDER = { id: "ws1", label: "shop", path: "/tmp/shop", exists: true };

async function mount(answer: Answer, ready = false) {
  const shell = scriptedShell(answer);
  const store = new MemoryStore();
  const model = new AppModel(shell.backend, { storage: new AppStorage(() => store) });
  (model as unknown as { set(p: object): void }).set({ currentChatId: "c1", folder: { kind: "open", folder: FOLDER }, ...(ready ? { phase: "ready" } : {}) });
  const div = document.createElement("div");
  document.body.appendChild(div);
  root = createRoot(div);
  const render = () => root!.render(<FolderPanel model={model} state={model.getState()} send={() => {}} />);
  model.subscribe(() => act(render));
  await act(async () => render());
  await act(async () => new Promise((r) => setTimeout(r, 0)));
  return shell;
}

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const button = (name: string) =>
  [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent?.trim()) === name) as HTMLButtonElement;

describe("the folder panel", () => {
  it("forces the undo of a file edited since once the question is answered yes", async () => {
    let undos = 0;
    const shell = await mount((cmd, args) => {
      if (cmd === "changes_list") return undos ? [] : [{ path: "a.txt", change: "modified" }, { path: "b.txt", change: "created", changed_since: true }];
      if (cmd === "changes_undo") {
        undos++;
        return args.force ? { undone: ["b.txt"], left: [] } : { undone: ["a.txt"], left: [{ path: "b.txt", changed_since: true }] };
      }
      if (cmd === "dialog_message") return true;
      if (cmd === "workspaces_tree") return { entries: [], truncated: false };
      return null;
    });
    act(() => button("Changes 2").click());
    expect(document.querySelector('[aria-label="created"]')?.textContent).toBe("A");
    expect(document.body.textContent).toContain(" edited since");
    await act(async () => button("Undo all").click());
    await settle();
    const undo = shell.calls.filter((c) => c.cmd === "changes_undo").map((c) => c.args.force);
    expect(undo).toEqual([false, true]);
    const asked = shell.calls.find((c) => c.cmd === "dialog_message")!.args.message;
    expect(asked).toBe("b.txt changed after Pellora's change. Undo anyway and lose that change?");
    expect(document.body.textContent).toContain("No changes by Pellora in this chat.");
  });

  it("puts the check switch back when the command fails, with its text", async () => {
    await mount((cmd) => {
      if (cmd === "workspaces_set_check") throw { message: "the settings file is locked" };
      if (cmd === "workspaces_tree") return { entries: [{ path: "src", type: "dir" }, { path: "a.txt", type: "file" }], truncated: true };
      return null;
    });
    const box = document.querySelector('input[type="checkbox"]') as HTMLInputElement;
    expect(box.checked).toBe(true);
    await act(async () => box.click());
    await settle();
    expect(box.checked).toBe(true);
    expect(document.querySelector(".check-switch")?.textContent).toContain("the settings file is locked");
    expect(document.querySelector('[role="tree"]')?.textContent).toContain("More files not shown");
  });

  it("shows a command that has not landed as its error text", async () => {
    await mount((cmd) => {
      if (cmd === "changes_list") throw { message: "Command changes_list not allowed by ACL" };
      if (cmd === "workspaces_tree") return { entries: [], truncated: false };
      return null;
    });
    act(() => button("Changes").click());
    expect(document.querySelector('[aria-label="Changes"] [role="alert"]')?.textContent).toBe("Command changes_list not allowed by ACL");
    expect(document.querySelector('[role="tree"]')?.textContent).toBe("This folder is empty.");
  });

  it("shows the folder's notices first and resolves again once one is answered", async () => {
    let accepted = false;
    const shell = await mount((cmd) => {
      if (cmd === "local_config_resolve")
        return { settings: {}, skills: [], notices: accepted ? [] : [{ kind: "project_rules_pending", rules: ["cmd.run: npm test*"] }] };
      if (cmd === "local_config_answer") {
        accepted = true;
        return null;
      }
      if (cmd === "workspaces_tree") return { entries: [], truncated: false };
      return null;
    }, true);
    await settle();
    const open = document.querySelector(".folder-open")!;
    expect(open.firstElementChild?.textContent).toContain("This folder asks to always allow: cmd.run: npm test*");
    expect(shell.calls.find((c) => c.cmd === "local_config_resolve")?.args.workspaceId).toBe("ws1");
    await act(async () => button("Allow these").click());
    await settle();
    await settle();
    expect(shell.calls.find((c) => c.cmd === "local_config_answer")?.args).toEqual({ workspaceId: "ws1", answer: "accept_project_rules", handles: [] });
    expect(shell.calls.filter((c) => c.cmd === "local_config_resolve").length).toBe(2);
    expect(document.body.textContent).not.toContain("always allow");
  });
});
