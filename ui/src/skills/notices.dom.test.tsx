// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { AppModel } from "../app/model";
import { scriptedShell } from "../backend/testing/scriptedShell";
import { AppStorage, MemoryStore } from "../storage/storage";
import { NoticesCard } from "./NoticesCard";
import type { Resolution } from "./texts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the notices card", () => {
  it("keeps Not now per place, answers with the handles and resolves again", async () => {
    const shell = scriptedShell(() => null);
    const model = new AppModel(shell.backend, { storage: new AppStorage(() => new MemoryStore()) });
    const r: Resolution = {
      notices: [
        { kind: "project_rules_pending", rules: ["Bash(npm test)"] },
        { kind: "new_project_skills", handles: ["lint"] },
      ],
      skills: [{ handle: "lint", source: "project", origin: "claude" }],
    };
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <>
          <div id="panel">
            <NoticesCard model={model} folderId="w1" resolution={r} />
          </div>
          <div id="chat">
            <NoticesCard model={model} folderId="w1" resolution={r} />
          </div>
        </>,
      ),
    );
    const panel = host.querySelector("#panel")!;
    const button = (scope: Element, text: string) => [...scope.querySelectorAll("button")].find((b) => b.textContent === text)!;
    await act(async () => button(panel, "Not now").click());
    expect(panel.textContent).not.toContain("always allow");
    expect(host.querySelector("#chat")!.textContent).toContain("This folder asks to always allow: Bash(npm test)");
    // A fresh resolution with the same rules stays put off in that place.
    await act(async () =>
      root.render(
        <>
          <div id="panel">
            <NoticesCard model={model} folderId="w1" resolution={{ ...r, notices: [...r.notices!] }} />
          </div>
          <div id="chat" />
        </>,
      ),
    );
    expect(host.querySelector("#panel")!.textContent).not.toContain("always allow");
    expect(host.querySelector("#panel")!.textContent).toContain("This folder brings 1 skill: /lint (from .claude/skills).");
    const version = model.getState().folderVersion;
    await act(async () => button(host.querySelector("#panel")!, "Turn them off for this folder").click());
    expect(shell.calls.find((c) => c.cmd === "local_config_answer")?.args).toEqual({ workspaceId: "w1", answer: "disable_skills", handles: ["lint"] });
    expect(model.getState().folderVersion).toBe(version + 1);
    act(() => root.unmount());
  });
});
