import { describe, expect, it } from "vitest";
import { maxMode } from "../app/folders";
import { backgroundLine, capMode, exportLine, menuTooltip, modeOptions, switchCheck, undoChanges, type UndoAnswer } from "./folder";

describe("modes against the organization's policy", () => {
  it.each([
    ["workspace", ["ask", "accept_edits"], "accept_edits"],
    ["workspace", null, "workspace"],
    ["free", ["ask", "workspace"], "workspace"],
    ["accept_edits", ["workspace"], "ask"],
    ["ask", [], "ask"],
  ])("%s capped by %o is %s", (m, allowed, want) => expect(capMode(m, allowed as string[] | null)).toBe(want));
  it.each([
    [null, null],
    [[], "ask"],
    [["ask", "workspace"], "workspace"],
    [["free", "ask"], "free"],
  ])("highest of %o is %s", (allowed, want) => expect(maxMode(allowed as string[] | null)).toBe(want));
  const base = { allowed: ["ask", "accept_edits"], note: null, folderOpen: true, selected: "ask", free: false, sandbox: true };
  it("a mode the list leaves out is disabled; Fully free is only shown when offered or with a note", () => {
    expect(modeOptions(base).map((o) => [o.label, o.disabled])).toEqual([["Ask", false], ["Accept edits", false], ["Workspace free (off by policy)", true]]);
    expect(modeOptions({ ...base, note: "Ask your admin." }).at(-1)).toEqual({ value: "free", label: "Fully free (off by policy)", disabled: true, title: "Ask your admin." });
    expect(modeOptions({ ...base, allowed: ["ask", "accept_edits", "workspace", "free"], folderOpen: false }).map((o) => [o.label, o.title])).toEqual([
      ["Ask", "Applies to the folder this chat opens"],
      ["Accept edits", "Applies to the folder this chat opens"],
      ["Workspace free", "Applies to the folder this chat opens"],
      ["Fully free", "Applies to the folder this chat opens"],
    ]);
    expect(modeOptions({ ...base, selected: "workspace" })[2].disabled).toBe(false);
  });
  // Fully free is offered only when the organization's list names it.
  it.each([
    ["no list known", null, false, false],
    ["a list without it", ["ask", "workspace"], false, false],
    ["a list with it", ["ask", "free"], false, true],
    ["no list, the chat already in it", null, true, true],
  ])("Fully free with %s", (_name, allowed, free, shown) => {
    const options = modeOptions({ ...base, allowed, free, selected: free ? "free" : "ask" });
    expect(options.some((o) => o.value === "free" && !o.disabled)).toBe(shown);
    expect(options.slice(0, 3).every((o) => !o.disabled || allowed !== null)).toBe(true);
  });
  it.each([
    [{ selected: "ask" }, "Asks before each change to a file and each command"],
    [{ selected: "workspace", sandbox: false }, "No sandbox on this computer: commands still ask unless a rule allows them"],
    [{ selected: "accept_edits", folderOpen: false, note: "Set by IT." }, "Changes files in the folder without asking; asks before commands. Applies to the folder this chat opens. Set by IT."],
  ])("tooltip %#", (over, want) => expect(menuTooltip({ ...base, ...over })).toBe(want));
});

describe("the folder panel's texts", () => {
  it.each([
    [{ name: "shop.zip", files: 1, deploy_md: "kept" }, "Saved shop.zip: 1 file, with your DEPLOY.md."],
    [{ name: "shop.zip", files: 12, deploy_md: "generated", left_out: { secrets: [".env"], folders: ["node_modules"] } }, "Saved shop.zip: 12 files, with a DEPLOY.md; left out 1 secret file and dependency and build folders."],
    [{ name: "s.zip", files: 2, deploy_md: "generated", left_out: { secrets: ["a", "b"], folders: [] } }, "Saved s.zip: 2 files, with a DEPLOY.md; left out 2 secret files."],
  ])("export %#", (s, want) => expect(exportLine(s)).toBe(want));
  it.each([
    [{ id: "1", command: "npm run dev", running: true, exit_code: null }, " running"],
    [{ id: "1", command: "x", running: false, exit_code: null }, " ended"],
    [{ id: "1", command: "x", running: false, exit_code: 2 }, " ended · exit 2"],
  ])("background %#", (b, want) => expect(backgroundLine(b)).toBe(want));
});

describe("undoing changes", () => {
  const run = (first: UndoAnswer, forced: UndoAnswer, yes: boolean) => {
    const calls: [string | null, boolean][] = [];
    const questions: string[] = [];
    const ops = {
      undo: async (p: string | null, force: boolean) => (calls.push([p, force]), force ? forced : first),
      confirm: async (q: string) => (questions.push(q), yes),
    };
    return { calls, questions, result: undoChanges(ops, null) };
  };
  const first: UndoAnswer = {
    undo: ["a.txt"],
    left: [{ path: "b.txt", changed_since: true }, { path: "c.txt", error: "permission denied" }, { path: "d.txt" }],
  };
  it("asks once about files edited since, and forces on yes", async () => {
    const r = run(first, { undo: ["b.txt"], left: [{ path: "c.txt", error: "permission denied" }] }, true);
    expect(await r.result).toEqual({ undone: ["a.txt", "b.txt"], failures: "c.txt: permission denied" });
    expect(r.questions).toEqual(["b.txt changed after Pellora's change. Undo anyway and lose that change?"]);
    expect(r.calls).toEqual([[null, false], [null, true]]);
  });
  it("no leaves that file and reports nothing for it", async () => {
    const r = run(first, { undo: [], left: [] }, false);
    expect(await r.result).toEqual({ undone: ["a.txt"], failures: "c.txt: permission denied; d.txt: not undone" });
    expect(r.calls).toEqual([[null, false]]);
  });
});

describe("the check switch", () => {
  it("is put back when the command fails", async () => {
    const shown: boolean[] = [];
    expect(await switchCheck(false, (on) => shown.push(on), async () => Promise.reject({ message: "locked" }), (e) => (e as { message: string }).message)).toBe("locked");
    expect(shown).toEqual([false, true]);
    shown.length = 0;
    expect(await switchCheck(true, (on) => shown.push(on), async () => null, String)).toBeNull();
    expect(shown).toEqual([true]);
  });
});
