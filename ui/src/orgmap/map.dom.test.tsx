// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { AppModel } from "../app/model";
import { hubTable, scriptedShell } from "../backend/testing/scriptedShell";
import { AppStorage, MemoryStore } from "../storage/storage";
import { OrgMapView } from "./OrgMapView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the map without WebGL", () => {
  it("leaves the sphere empty and still lists the automations; a 409 asks for the account", async () => {
    const autos = Array.from({ length: 7 }, (_, i) => ({ uuid: `a${i}`, name: `Auto ${i}`, online: true }));
    const shell = scriptedShell(hubTable({ "GET /tessel/map": { at: Date.now() / 1000, automations: autos, agents: [] } }));
    const model = new AppModel(shell.backend, { storage: new AppStorage(() => new MemoryStore()) });
    HTMLCanvasElement.prototype.getContext = (() => null) as never;
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<OrgMapView model={model} />));
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    const canvas = host.querySelector("canvas")!;
    expect(canvas.dataset.sphere).toBe("none");
    expect(canvas.getAttribute("aria-label")).toBe("7 automations: 0 running, 0 failed");
    expect(host.textContent).toContain("See all 7");
    expect(host.textContent).toContain("Online, never ran");
    act(() => root.unmount());

    const refused = scriptedShell(() => {
      throw { message: "tessel_unlinked", status: 409, detail: null };
    });
    const m2 = new AppModel(refused.backend, { storage: new AppStorage(() => new MemoryStore()) });
    const root2 = createRoot(host);
    await act(async () => root2.render(<OrgMapView model={m2} />));
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    expect(host.querySelector('[role="alert"]')!.textContent).toContain("Link your Vantorel account to see your organization.");
    act(() => root2.unmount());
  });
});
