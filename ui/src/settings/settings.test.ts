import { describe, expect, it } from "vitest";
import { canSave, EMPTY, fromAssistant, noteDisabled, saveBody, saveError, tooManyStarters, deleteQuestion } from "./assistants/editor";
import { chatFolderLabel, saveEarlierFiles, filesHint } from "./files/files";
import { modeName, policyHint, policyRows, timePerMessage } from "./policy/policy";

describe("the assistant editor", () => {
  it("loads an assistant", () => {
    expect(
      fromAssistant({ id: "a", name: "W", starters: ["x", "y"], tier: null, apps: ["gmail"], note_ids: ["n1"], scope: "shared" }),
    ).toEqual({ ...EMPTY, name: "W", starters: "x\ny", limitApps: true, apps: ["gmail"], notes: ["n1"], shared: true });
    expect(fromAssistant({ id: "a", name: "W", apps: null }).limitApps).toBe(false);
  });

  it("warns about a fifth starter and sends all five; scope only for an admin", () => {
    const v = { ...EMPTY, name: "  Writer ", starters: "a\n\n b \nc\nd\ne\n  ", tier: "", emoji: " 📝 " };
    expect(tooManyStarters(v)).toBe(true);
    expect(tooManyStarters({ ...v, starters: "a\nb\nc\nd\n\n" })).toBe(false);
    const body = saveBody(v, false);
    expect(body).toEqual({
      name: "Writer",
      emoji: "📝",
      description: "",
      instructions: "",
      starters: ["a", "b", "c", "d", "e"],
      tier: null,
      apps: null,
      note_ids: [],
    });
    expect(saveBody({ ...v, shared: true, limitApps: true, apps: ["x"] }, true)).toMatchObject({ scope: "shared", apps: ["x"] });
    expect(saveBody(v, true).scope).toBe("personal");
  });

  it("holds ten notes at most", () => {
    const ten = { ...EMPTY, notes: Array.from({ length: 10 }, (_, i) => `n${i}`) };
    expect(noteDisabled(ten, "other")).toBe(true);
    expect(noteDisabled(ten, "n3")).toBe(false);
    expect(noteDisabled({ ...ten, notes: ten.notes.slice(1) }, "other")).toBe(false);
  });

  it.each([
    [{ ...EMPTY, name: "  " }, false, false],
    [{ ...EMPTY, name: "A" }, false, true],
    [{ ...EMPTY, name: "A" }, true, false],
  ])("can save %#", (v, saving, yes) => expect(canSave(v, saving)).toBe(yes));

  it("texts", () => {
    expect(saveError("Error: invalid_assistant: instructions carry a key")).toBe("instructions carry a key");
    expect(deleteQuestion({ name: "W", scope: "shared" })).toBe(
      'Delete the assistant "W"? Everyone in your organization loses it. Chats started with it keep going.',
    );
    expect(deleteQuestion({ name: "W", scope: "personal" })).toBe('Delete the assistant "W"? Chats started with it keep going.');
  });
});

describe("the policy card", () => {
  it.each([
    [null, "20 minutes (Pellora's default)"],
    [60, "1 minute"],
    [120, "2 minutes"],
    [90, "90 s"],
    [0, "0 s"],
  ])("Time per message %s", (s, text) => expect(timePerMessage(s)).toBe(text));

  it.each([
    ["free", "Fully free"],
    ["accept_edits", "accept edits"],
    ["ask", "ask"],
  ])("mode %s", (m, text) => expect(modeName(m)).toBe(text));

  it("rows and hint", () => {
    expect(policyRows({ policy: { own_domains: ["acme.io", "acme.de"], external: "card", turn_writes: 5, bulk_recipients: 20 } })).toEqual([
      ["Highest permission mode", ""],
      ["Never run", "Nothing"],
      ["Always ask", "Only deletes, bulk sends, production deploys and schedule removals"],
      ["Deploys that ask", "Production"],
      ["Sending outside", "acme.io, acme.de: Asks first"],
      ["Asks above", "20 recipients"],
      ["Writes without asking, per message", "5"],
      ["Writes per day", "No limit"],
      ["Time per message", "20 minutes (Pellora's default)"],
    ]);
    expect(policyHint({ set: false, admin: true })).toBe(
      "Pellora's defaults: your organization set none. You are an admin: change it with `pellora policy set`.",
    );
  });
});

describe("files of earlier chats", () => {
  it("labels by local date and title", () => {
    const at = new Date(2026, 2, 1, 23, 30).toISOString();
    expect(chatFolderLabel({ title: "  Trip ", updated_at: at })).toBe("2026-03-01 Trip");
    expect(chatFolderLabel({ title: null, updated_at: at })).toBe("2026-03-01 Untitled chat");
    expect(filesHint(1)).toBe("1 file Pellora can read");
    expect(filesHint(1200)).toBe("1,200 files Pellora can read");
  });

  it("saves only outputs, in order, counting as it goes; a failure stops the run", async () => {
    const saved: string[] = [];
    const counts: number[] = [];
    const files: Record<string, { id: string; name: string; kind: string }[]> = {
      a: [
        { id: "f1", name: "r.pdf", kind: "output" },
        { id: "f2", name: "in.pdf", kind: "upload" },
      ],
      b: [{ id: "f3", name: "s.docx", kind: "output" }],
    };
    const deps = {
      sessions: async () => [
        { id: "a", title: "A", updated_at: null },
        { id: "b", title: "B", updated_at: null },
      ],
      files: async (id: string) => files[id],
      save: async (s: string, label: string, f: string, n: string) => void saved.push(`${s} ${label} ${f} ${n}`),
    };
    expect(await saveEarlierFiles(deps, (n) => counts.push(n))).toBe(2);
    expect(saved).toEqual(["a A f1 r.pdf", "b B f3 s.docx"]);
    expect(counts).toEqual([1, 2]);
    await expect(
      saveEarlierFiles({ ...deps, save: async () => Promise.reject(new Error("disk full")) }, () => {}),
    ).rejects.toThrow("disk full");
  });
});
