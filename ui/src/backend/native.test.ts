import { describe, expect, it } from "vitest";
import { connectionReads } from "./backend";
import { scriptedShell } from "./testing/scriptedShell";

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("bridge operations that use the shell's dialogs", () => {
  it("saves a chat file only when the save dialog gave a path", async () => {
    let answer: string | null = "/home/a/report.pdf";
    const t = scriptedShell((cmd) => (cmd === "dialog_save" ? answer : null));
    expect(await t.backend.saveFileAs("f1", "report.pdf")).toBe(true);
    answer = null;
    expect(await t.backend.saveFileAs("f2", "other.pdf")).toBe(false);
    expect(t.calls).toEqual([
      { cmd: "dialog_save", args: { defaultPath: "report.pdf" } },
      { cmd: "save_file", args: { fileId: "f1", path: "/home/a/report.pdf" } },
      { cmd: "dialog_save", args: { defaultPath: "other.pdf" } },
    ]);
  });

  it("offers the archive's default destination under its own title, and the export as <label>.zip", async () => {
    const t = scriptedShell((cmd) => (cmd === "zip_import_default" ? "/home/a/Pellora/site" : cmd === "dialog_save" ? null : { files: 3 }));
    expect(await t.backend.chooseImportDest("site.zip")).toBeNull();
    expect(await t.backend.exportZip("w1", "Site", false)).toBeNull();
    expect(t.calls).toEqual([
      { cmd: "zip_import_default", args: { name: "site.zip" } },
      { cmd: "dialog_save", args: { title: "Extract site.zip into a new folder", defaultPath: "/home/a/Pellora/site" } },
      { cmd: "dialog_save", args: { defaultPath: "Site.zip", filters: [{ name: "Zip", extensions: ["zip"] }] } },
    ]);
  });

  it.each([
    ["pickFile", { directory: false, multiple: false, filters: [{ name: "Documents", extensions: ["pdf", "docx", "xlsx", "csv", "txt", "md", "zip"] }] }],
    ["pickFolder", { directory: true, multiple: false }],
    ["pickZip", { directory: false, multiple: false, filters: [{ name: "Zip", extensions: ["zip"] }] }],
  ] as const)("%s asks the open dialog for %j and answers null when cancelled", async (op, args) => {
    const t = scriptedShell(() => null);
    expect(await t.backend[op]()).toBeNull();
    expect(t.calls).toEqual([{ cmd: "dialog_open", args }]);
  });

  it("confirms with the message box: Pellora, a warning, Yes and No", async () => {
    const t = scriptedShell(() => true);
    expect(await t.backend.confirm("Delete it?")).toBe(true);
    expect(t.calls[0]).toEqual({ cmd: "dialog_message", args: { message: "Delete it?", title: "Pellora", kind: "warning", buttons: "yes_no" } });
  });
});

describe("drops and attention", () => {
  it("reports enter and over as over, leave, and a drop with its paths only", () => {
    const t = scriptedShell(() => null);
    const seen: unknown[] = [];
    const stop = t.backend.onFileDrop((e) => seen.push(e));
    for (const p of [{ type: "enter" }, { type: "over" }, { type: "leave" }, { type: "drop", paths: ["/a.pdf", 5, "/b.csv"] }, null, { type: "other" }])
      t.event("drag-drop", p);
    stop();
    t.event("drag-drop", { type: "over" });
    expect(seen).toEqual([{ type: "over" }, { type: "over" }, { type: "leave" }, { type: "drop", paths: ["/a.pdf", "/b.csv"] }]);
  });

  it.each([
    ["granted", ["window_attention", "notification_state", "notification_show"]],
    ["denied", ["window_attention", "notification_state"]],
    ["default", ["window_attention", "notification_state", "notification_request"]],
  ])("with the permission %s it calls %j", async (state, cmds) => {
    const t = scriptedShell((cmd) => {
      if (cmd === "window_attention") throw "no window";
      if (cmd === "notification_state") return state;
      if (cmd === "notification_request") return "denied";
      return null;
    });
    t.backend.attention("Pellora needs you", "A card waits.");
    await flush();
    expect(t.calls.map((c) => c.cmd)).toEqual(cmds);
    if (state === "granted") expect(t.calls.at(-1)?.args).toEqual({ title: "Pellora needs you", body: "A card waits." });
  });
});

describe("connection reads", () => {
  it("share a pending read for one organization and run reads for two one after the other", async () => {
    const started: string[] = [];
    const release = new Map<string, () => void>();
    const read = connectionReads(
      (org) =>
        new Promise((resolve) => {
          started.push(org);
          release.set(org, () => resolve([]));
        }),
    );
    const a1 = read("Acme");
    const a2 = read("Acme");
    const b = read("Beta");
    await flush();
    expect(a1).toBe(a2);
    expect(started).toEqual(["Acme"]);
    release.get("Acme")!();
    await a1;
    await flush();
    expect(started).toEqual(["Acme", "Beta"]);
    release.get("Beta")!();
    await b;
  });
});
