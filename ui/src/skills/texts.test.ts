import { describe, expect, it } from "vitest";
import {
  diffLines,
  filterOrgSkills,
  localConfigRows,
  noticeKey,
  noticeSentence,
  overrideNote,
  reasonText,
  reviewLines,
  skillTitle,
  sourceBadge,
  sourcesNote,
  withoutFrontmatter,
} from "./texts";

describe("reason texts", () => {
  it.each([
    ["shadowed", "a nearer skill has the same name"],
    ["unsealed", "changed outside Pellora"],
    ["description_too_long", "description over 1,024 characters"],
    ["bad_rule", "bad rule"],
    ["toString", "toString"],
  ])("%s", (code, text) => expect(reasonText(code)).toBe(text));
});

describe("source lists", () => {
  it.each([
    [{ source: "project", origin: "claude" }, "Project (.claude)"],
    [{ source: "project" }, "Project"],
    [{ source: "user" }, "You"],
    [{ source: "org" }, "Org"],
  ])("badge %j", (s, text) => expect(sourceBadge(s)).toBe(text));

  it.each([
    [[], ""],
    [["home:x", "ws:a", "org:y", "ws:b"], "· overrides user, project, org"],
  ])("override note %j", (shadows, text) => expect(overrideNote(shadows)).toBe(text));

  it.each([
    [undefined, null],
    [{ sources: ["project", "user"] }, null],
    [{ sources: ["user"] }, "Project skills are off."],
    [{ sources: [], note: "ask IT" }, "Project skills and Your skills are off: ask IT"],
  ])("sources note %j", (skills, text) => expect(sourcesNote(skills)).toBe(text));
});

describe("notices", () => {
  const skills = [
    { handle: "a", source: "project", origin: "claude" },
    { handle: "b", source: "project" },
  ];
  it.each([
    [
      { kind: "new_project_skills", handles: ["a", "b"] },
      "This folder brings 2 skills: /a, /b (from .pellora/skills and .claude/skills). They guide the agent and can't change your permissions; their scripts run under this folder's mode.",
    ],
    [
      { kind: "new_project_skills", handles: ["z"] },
      "This folder brings 1 skill: /z. They guide the agent and can't change your permissions; their scripts run under this folder's mode.",
    ],
    [{ kind: "project_rules_pending", rules: ["Bash(npm test)", "Read"] }, "This folder asks to always allow: Bash(npm test), Read"],
    [{ kind: "odd_kind" }, "odd_kind"],
  ])("%j", (n, text) => expect(noticeSentence(n, skills)).toBe(text));

  it("keys and review lines", () => {
    expect(noticeKey({ kind: "k", handles: ["a", "b"], rules: ["r"] })).toBe("k:a,b");
    expect(noticeKey({ kind: "k", rules: ["r", "s"] })).toBe("k:r,s");
    expect(reviewLines([{ key: "allow", file: "f.json", reason: "unsealed" }, { key: "x", reason: "other" }])).toEqual([
      "allow in f.json",
      "Until you keep them, Pellora uses your other settings for this folder.",
    ]);
    expect(reviewLines([])[0]).toBe("The permissions in .pellora/settings.local.json");
  });
});

describe("organization skills", () => {
  it("titles, front matter, filtering", () => {
    expect(skillTitle("--weekly-news__summary")).toBe("Weekly news summary");
    expect(withoutFrontmatter("---\nname: x\n---\n\n# Body")).toBe("# Body");
    expect(withoutFrontmatter("# No block\n---\n")).toBe("# No block\n---\n");
    const list = [
      { handle: "zeta", description: "Sends MAIL" },
      { handle: "alpha", description: "x" },
    ];
    expect(filterOrgSkills(list, "").map((s) => s.handle)).toEqual(["alpha", "zeta"]);
    expect(filterOrgSkills(list, "  Mail ").map((s) => s.handle)).toEqual(["zeta"]);
    expect(filterOrgSkills(list, "ALP").map((s) => s.handle)).toEqual(["alpha"]);
  });

  it("diff lines", () => {
    expect(diffLines("--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new\n same\n").map((l) => l.kind)).toEqual([
      "header",
      "header",
      "hunk",
      "del",
      "add",
      "same",
    ]);
  });

  it("local config rows", () => {
    const rows = localConfigRows({
      settings: {
        mode: "ask",
        mode_source: "folder",
        mode_capped_by: "organization",
        model_tier: "default",
        model_tier_source: "user",
        allow: [],
        disabled_skills: ["a", "b"],
        user_instructions: { chars: 12345, cut: true },
      },
      home: { home: "/h/.pellora" },
    });
    expect(rows).toEqual([
      ["Mode for this folder", "ask from folder, capped by organization"],
      ["Model tier", "default from user"],
      ["Always allowed", "none"],
      ["Skills turned off", "/a, /b"],
      ["Your instructions", "12,345 characters (cut) · /h/.pellora/AGENTS.md"],
    ]);
    expect(localConfigRows(null)[4][1]).toBe("none · ~/.pellora/AGENTS.md");
  });
});
