// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { AppModel } from "../app/model";
import { scriptedShell } from "../backend/testing/scriptedShell";
import { AppStorage, MemoryStore } from "../storage/storage";
import { ModeMenu } from "./ModeMenu";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = "";
});

describe("the permission-mode menu", () => {
  it("holds a folder in a mode the organization leaves out to the highest allowed one", async () => {
    let folderMode = "workspace";
    const shell = scriptedShell((cmd, args) => {
      if (cmd === "permissions_get") return { mode: folderMode, sandbox: true, free: false, rules: [] };
      if (cmd === "permissions_set_mode") folderMode = String(args.mode);
      return null;
    });
    const model = new AppModel(shell.backend, { storage: new AppStorage(() => new MemoryStore()) });
    (model as unknown as { set(p: object): void }).set({
      phase: "ready",
      me: { permission_modes: ["ask", "accept_edits"] },
      folder: { kind: "open", folder: { id: "ws1", label: "shop", path: "/tmp/shop" } },
    });
    const div = document.createElement("div");
    document.body.appendChild(div);
    root = createRoot(div);
    const render = () => root!.render(<ModeMenu model={model} state={model.getState()} askFree={() => {}} />);
    model.subscribe(() => act(render));
    await act(async () => render());
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(shell.calls.filter((c) => c.cmd === "permissions_set_mode").map((c) => c.args.mode)).toEqual(["accept_edits"]);
    expect(model.getState().choices[""]?.mode).toBeUndefined();
    const options = [...document.querySelectorAll("option")].map((o) => [o.textContent, o.disabled]);
    expect(options).toEqual([["Ask", false], ["Accept edits", false], ["Workspace free (off by policy)", true]]);
    expect((document.querySelector("select") as HTMLSelectElement).value).toBe("accept_edits");
    expect(shell.calls.filter((c) => c.cmd === "permissions_get").length).toBeLessThan(5);
  });
});
