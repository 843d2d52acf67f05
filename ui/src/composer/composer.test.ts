import { describe, expect, it } from "vitest";
import { attach, supported, type Attachment } from "./attach";
import { findAssistant, runCommand, type CommandContext } from "./commands";
import { keyAction } from "./keys";
import { distance, menuEntries, menuLabel, choose, skillNote, skillDescription, stopAllArgs, submission, typoLimit, type SkillEntry } from "./slash";
import { canonicalJson, cutDescription, DigestsSent, invokedHandle, localSkillsRecord, sha256Hex } from "./turnSkills";

const skill = (handle: string, source: string, more: Partial<SkillEntry> = {}): SkillEntry => ({ handle, source, ...more });
const SKILLS = [
  skill("deploy", "org"),
  skill("deploy-docs", "user"),
  skill("review", "project", { origin: "claude" }),
  skill("release", "project"),
  skill("new", "project"),
  skill("old-remote", "user", { needs_hub: true }),
];

describe("the slash menu", () => {
  const names = (draft: string, skills: SkillEntry[] | null = SKILLS) =>
    menuEntries(draft, skills).map((e) => (e.kind === "command" ? e.command.name : `skill:${e.skill.handle}`));
  it.each([
    ["/", 17 + 5],
    ["/st", 0],
    ["/re", 0],
    ["/x y", 0],
    ["/st op", 0],
  ])("%s", (draft, count) => {
    if (count) expect(names(draft)).toHaveLength(count);
  });
  it("ranks commands by prefix, then inner match, then skills by source and handle", () => {
    expect(names("/st")).toEqual(["stop", "stop-all", "assistant"]);
    expect(names("/de")).toEqual(["model", "mode", "sidebar", "skill:deploy-docs", "skill:deploy"]);
    expect(names("/n")).toEqual(["new", "open", "plan", "assistant", "init", "config"]);
    expect(names("/rev")).toEqual(["skill:review"]);
    expect(names("/x y")).toEqual([]);
    expect(names("/mod")).toEqual(["model", "mode"]);
  });
  it("never lists a skill named like a shown command, and at most 8 skills", () => {
    expect(names("/new")).toEqual(["new"]);
    const many = Array.from({ length: 12 }, (_, i) => skill(`zz${String(i).padStart(2, "0")}`, "user"));
    expect(names("/zz", many)).toHaveLength(8);
    expect(menuLabel(menuEntries("/zz", many))).toBe("Skills");
    expect(menuLabel(menuEntries("/s", many))).toBe("Commands and skills");
  });
  it("notes, badges and descriptions of skill entries", () => {
    expect(skillNote(skill("a", "user", { needs_hub: true }))).toBe("· needs a newer Pellora server");
    expect(skillNote(skill("a", "project", { shadows: ["home:a", "org:a", "home:b"] }))).toBe("· overrides user, org");
    expect(skillDescription(skill("make_release-notes", "user"))).toBe("Make release notes");
  });
  it("choosing puts an argument command or a skill in the draft, and runs the rest", () => {
    const mode = menuEntries("/mode", null)[1];
    expect(choose(mode)).toEqual({ draft: "/mode " });
    expect(choose(menuEntries("/help", null)[0])).toEqual({ run: "help" });
    expect(choose(menuEntries("/rel", SKILLS)[0])).toEqual({ draft: "/release " });
  });
});

describe("submitting", () => {
  it.each([
    ["hello", { kind: "send", text: "hello" }],
    ["  ", { kind: "refuse" }],
    ["/MODE edits", { kind: "command", name: "mode", arg: "edits" }],
    ["/usr/local/bin/x is missing", { kind: "send", text: "/usr/local/bin/x is missing" }],
    ["/ alone", { kind: "send", text: "/ alone" }],
    ["/release now", { kind: "send", text: "/release now" }],
    ["/old-remote", { kind: "note", text: "/old-remote is a skill on this computer, and your Pellora server needs an update to run it: nothing was sent." }],
    ["/modle ask", { kind: "note", text: "/modle isn't a command. Did you mean /mode?" }],
    ["/me", { kind: "note", text: "/me isn't a command. Did you mean /config?" }],
    ["/Folder x", { kind: "note", text: "/Folder isn't a command. Did you mean /workspace?" }],
    ["/revew", { kind: "note", text: "/revew isn't a command. Did you mean /review?" }],
    ["/qq", { kind: "note", text: "/qq isn't a command or one of your organization's skills: nothing was sent. Type / to see them." }],
  ])("%s", (draft, want) => {
    expect(submission(draft, SKILLS, true)).toEqual(want);
  });
  it("an unknown word is sent while the skill list is unknown or incomplete", () => {
    expect(submission("/qq", null, false)).toEqual({ kind: "send", text: "/qq" });
    expect(submission("/qq", SKILLS, false)).toEqual({ kind: "send", text: "/qq" });
  });
  it.each([
    ["/ab", 1],
    ["/abc", 1],
    ["/abcd", 2],
    ["/abcdefghi", 3],
    ["//abc", 1],
  ])("the typo limit of %s is %i", (w, n) => expect(typoLimit(w)).toBe(n));
  it("edit distance counts insertions, deletions and substitutions", () => {
    expect(distance("/modle", "/mode")).toBe(1);
    expect(distance("kitten", "sitting")).toBe(3);
    expect(distance("", "ab")).toBe(2);
  });
  it.each([
    ["", { action: "on", org: false, reason: "" }],
    ["OFF org", { action: "off", org: true, reason: "" }],
    ["org status", { action: "status", org: true, reason: "" }],
    ["on the build is broken off", { action: "on", org: false, reason: "the build is broken off" }],
    ["off on because", { action: "on", org: false, reason: "because" }],
  ])("/stop-all %s", (arg, want) => expect(stopAllArgs(arg)).toEqual(want));
});

describe("commands", () => {
  const ctx = (over: Partial<CommandContext> = {}): CommandContext & { log: string[] } => {
    const log: string[] = [];
    const rec = (what: string) => (...a: unknown[]) => void log.push(`${what}${a.length ? " " + JSON.stringify(a) : ""}`);
    return {
      log,
      busy: false, folderOpen: false, currentMode: "ask", tier: "auto", allowedModes: null, modesNote: null, assistants: [],
      offers: { map: false, activity: true, stopAll: true },
      newChat: rec("new"), stop: rec("stop"), openNewestFile: () => false, openFiles: rec("files"), send: rec("send"),
      setPlan: rec("plan"), setTier: rec("tier"), setMode: rec("mode"), askFullyFree: rec("free?"), closeFolder: rec("close"),
      openFolder: rec("open"), pickFolder: rec("pick"), openSettings: rec("settings"), openMap: rec("map"),
      toggleSidebar: rec("sidebar"), openActivity: rec("activity"), setDraft: rec("draft"),
      stopAllStatus: () => "status", stopAll: rec("stopAll"), resumeAll: (...a: unknown[]) => (rec("resume")(...a), true),
      ...over,
    };
  };
  it.each([
    ["new", "", { busy: true }, "A reply is still running: /stop ends it first.", []],
    ["stop", "", {}, "Nothing is running.", []],
    ["open", "", {}, "No file in this chat yet.", []],
    ["plan", "", {}, "Plan first: the next message gets a plan to approve before anything changes.", ["plan [true]"]],
    ["plan", "do it", {}, null, ['send ["do it",{"plan":true}]']],
    ["model", "Strong", {}, "Model for this chat: Strong.", ['tier ["strong"]']],
    ["model", "huge", {}, "Model: auto. /model auto, light, default or strong changes it.", []],
    ["mode", "edits", {}, "Permission mode: edits. It applies to the folder this chat opens.", ['mode ["accept_edits"]']],
    ["mode", "workspace", { folderOpen: true }, "Permission mode: workspace.", ['mode ["workspace"]']],
    ["mode", "workspace", { allowedModes: ["ask"], modesNote: "Ask only here." }, "Workspace free is off by your organization's policy. Ask only here.", []],
    ["mode", "free", { allowedModes: ["ask", "free"] }, null, ["free?"]],
    ["mode", "free", {}, "Fully free is off by your organization's policy.", []],
    ["mode", "free", { allowedModes: ["ask"], modesNote: "Ask only here." }, "Fully free is off by your organization's policy. Ask only here.", []],
    ["mode", "", { folderOpen: true, currentMode: "workspace" }, "Mode: workspace. /mode ask, edits or workspace changes it.", []],
    ["workspace", "off", {}, "No folder is open.", []],
    ["workspace", "off", { folderOpen: true }, "The folder is closed for this chat.", ["close"]],
    ["init", "", {}, "No folder is open: /workspace opens one, then /init.", []],
    ["map", "", {}, "This Pellora server has no Map.", []],
    ["assistant", "off", {}, "New chat with Pellora.", ["new [null]"]],
    ["assistant", "", {}, "No assistants yet: Settings, Assistants creates one.", ["new [null]"]],
    ["stop-all", "status", {}, "status", []],
    ["stop-all", "org off", {}, "Resuming: writes run again, and the schedules Stop all paused resume.", ["resume [true]"]],
    ["stop-all", "off", { resumeAll: () => false }, "Stop all wasn't on.", []],
    ["stop-all", "off", { resumeAll: () => Promise.reject("unreachable: down") }, "Couldn't resume: unreachable: down", []],
    ["stop-all", "on", { stopAll: () => Promise.reject({ message: "forbidden: not yours" }) }, "Couldn't stop: forbidden: not yours", []],
    ["help", "", {}, null, ['draft ["/"]']],
  ])("/%s %s", async (name, arg, over, answer, log) => {
    const c = ctx(over as Partial<CommandContext>);
    expect(await runCommand(name, arg, c)).toBe(answer);
    expect(c.log).toEqual(log);
  });
  it("finds an assistant by id, exact name, or prefix", () => {
    const list = [{ id: "a1", name: "Writer", emoji: "✍️" }, { id: "a2", name: "Writer Pro" }, { id: "a3", name: "Coder" }];
    expect(findAssistant("writer", list)).toEqual({ found: list[0] });
    expect(findAssistant("a3", list)).toEqual({ found: list[2] });
    expect(findAssistant("Co", list)).toEqual({ found: list[2] });
    expect(findAssistant("Wri", list)).toEqual({ message: '"Wri" could be ✍️ Writer, Writer Pro: type more of its name.' });
    expect(findAssistant("zed", list)).toEqual({ message: 'No assistant named "zed". Yours: ✍️ Writer, Writer Pro, Coder.' });
  });
});

describe("keys of the message box", () => {
  const k = (key: string, shift = false, composing = false) => ({ key, shift, composing });
  const open = { menuOpen: true, entries: 3, highlighted: 0, busy: false };
  it.each([
    [k("ArrowDown"), { ...open, highlighted: 2 }, { kind: "highlight", index: 0 }],
    [k("ArrowUp"), open, { kind: "highlight", index: 2 }],
    [k("Tab"), { ...open, highlighted: 1 }, { kind: "choose", index: 1 }],
    [k("Enter"), open, { kind: "choose", index: 0 }],
    [k("Enter", false, true), open, { kind: "none" }],
    [k("Escape"), { ...open, busy: true }, { kind: "closeMenu" }],
    [k("Escape"), { ...open, menuOpen: false, busy: true }, { kind: "stop" }],
    [k("Enter", true), { ...open, menuOpen: false }, { kind: "none" }],
    [k("Enter", false, true), { ...open, menuOpen: false }, { kind: "none" }],
    [k("Enter"), { ...open, menuOpen: false }, { kind: "submit" }],
  ])("%o in %o", (key, state, want) => expect(keyAction(key, state)).toEqual(want));
});

describe("attaching", () => {
  it.each([
    ["/tmp/Report.PDF", true],
    ["C:\\docs\\a.Docx", true],
    ["notes.md", true],
    ["backup.tar.gz", false],
    ["README", false],
  ])("%s supported: %s", (p, ok) => expect(supported(p.split(/[/\\]/).pop()!)).toBe(ok));
  it("shows progress, then ready; a refused type never uploads", async () => {
    const shown: Attachment[] = [];
    let filesBumped = 0;
    const ops = {
      ensureChat: async () => "c1",
      uploadFile: async (_c: string, _p: string, on: (p: { sent: number; total: number }) => void) => {
        on({ sent: 5, total: 10 });
        on({ sent: 0, total: 0 });
        return { file_id: "f1", chars: 1234 };
      },
      filesChanged: () => void filesBumped++,
    };
    await attach("/tmp/a.csv", ops, (a) => shown.push(a), () => true, String);
    expect(shown.map((a) => [a.state, a.progress])).toEqual([["uploading", 0], ["uploading", 0.5], ["uploading", 1], ["ready", 1]]);
    expect(shown[3]).toMatchObject({ fileId: "f1", chars: 1234 });
    expect(filesBumped).toBe(1);
    shown.length = 0;
    await attach("/tmp/x.tar.gz", ops, (a) => shown.push(a), () => true, String);
    expect(shown).toEqual([{ name: "x.tar.gz", state: "error", progress: 0, error: "x.tar.gz: this file type isn't supported yet. Use PDF, DOCX, XLSX, CSV or text." }]);
    shown.length = 0;
    await attach("/tmp/b.pdf", { ...ops, uploadFile: async () => Promise.reject("too big") }, (a) => shown.push(a), () => true, String);
    expect(shown.at(-1)).toMatchObject({ state: "error", error: "too big" });
  });
});

describe("skills and instructions in a turn", () => {
  it("canonical JSON sorts keys and writes no blanks", () => {
    expect(canonicalJson({ b: [1, { z: "é", a: null }], a: "x\"y" })).toBe('{"a":"x\\"y","b":[1,{"a":null,"z":"é"}]}');
  });
  it("SHA-256 of the UTF-8 bytes, lower-case hexadecimal", async () => {
    expect(await sha256Hex("abc")).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });
  it.each([
    ["a".repeat(300), "a".repeat(300)],
    ["a".repeat(301), "a".repeat(299) + "…"],
    ["  " + "😀".repeat(301), "😀".repeat(299) + "…"],
  ])("description cut %#", (d, want) => expect(cutDescription(d)).toBe(want));
  it("lists project skills first, with digests only, and drops from the end past the limits", async () => {
    const r = await localSkillsRecord([
      { handle: "u", source: "user", sha256: "u1", description: " d ", scripts: Array.from({ length: 25 }, (_, i) => i) },
      { handle: "p", source: "project", origin: "claude", sha256: "p1" },
      { handle: "o", source: "org", sha256: "o1" },
      { handle: "n", source: "project" },
    ]);
    expect(r.items.map((i) => [i.handle, i.origin, i.scripts.length])).toEqual([["p", "claude", 0], ["u", "pellora", 20]]);
    expect(r.sha256).toBe(await sha256Hex(canonicalJson(r.items)));
    const many = Array.from({ length: 70 }, (_, i) => ({ handle: `s${i}`, source: "user", sha256: "x" }));
    expect((await localSkillsRecord(many)).items).toHaveLength(64);
    const big = Array.from({ length: 30 }, (_, i) => ({ handle: `s${i}`, source: "user", sha256: "x", description: "d".repeat(1000) }));
    const cut = (await localSkillsRecord(big)).items;
    expect(canonicalJson(cut).length).toBeLessThanOrEqual(24000);
    expect(canonicalJson(big.slice(0, cut.length + 1)).length).toBeGreaterThan(24000);
  });
  it("the invoked handle, and each record whole once per digest", () => {
    expect(invokedHandle("/Release now")).toBe("release");
    expect(invokedHandle("/9x")).toBeNull();
    expect(invokedHandle("/a/b")).toBeNull();
    const sent = new DigestsSent();
    const rec = { sha256: "d1", cut: false, text: "be brief" };
    expect(sent.shape("ui", rec, "text")).toEqual(rec);
    expect(sent.shape("ui", rec, "text")).toEqual({ sha256: "d1", cut: false });
    expect(sent.shape("skills", { sha256: "d1", items: [] }, "items")).toEqual({ sha256: "d1", items: [] });
  });
});

describe("the folder's local configuration in the composer", async () => {
  const { composerSkills, resolveArgs, skillRefusal } = await import("../skills/localConfig");
  it("asks with the policy and the highest allowed mode", () => {
    const a = resolveArgs("ws1", { permission_modes: ["ask", "workspace"], skills: { sources: ["project"], local: true } }, null);
    expect(a.policy).toEqual({ skill_sources: ["project"], project_rules: null, max_mode: "workspace" });
    expect(a.orgSkills).toEqual([]);
    expect(a.commands).toContain("stop-all");
    expect(resolveArgs(null, null, null).policy.max_mode).toBeNull();
  });
  it("marks local skills when the Hub takes none, and falls back to the organization's", () => {
    const config = { skills: [{ handle: "a", source: "project" }, { handle: "b", source: "org" }, { handle: "c", source: "user", user_invocable: false }] };
    expect(composerSkills(config, { skills: {} }, null)?.map((s) => [s.handle, s.needs_hub])).toEqual([["a", true], ["b", false]]);
    expect(composerSkills(config, { skills: { local: true } }, null)?.map((s) => s.needs_hub)).toEqual([false, false]);
    expect(composerSkills(null, null, [{ handle: "o" }])).toEqual([{ handle: "o", description: undefined, source: "org", version: undefined }]);
    expect(composerSkills(null, null, null)).toBeNull();
  });
  it.each([
    ["skills_unsupported: x", "This skill needs the Pellora server updated before it can run: nothing was sent."],
    ["policy_skill_source: project skills are off here", "Project skills are off here: nothing was sent."],
    ["policy_skill_source", "Your organization turned these skills off: nothing was sent."],
    ["other", null],
  ])("%s", (e, want) => expect(skillRefusal(e)).toBe(want));
});
