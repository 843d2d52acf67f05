import { describe, expect, it } from "vitest";
import { DigestsSent, turnSkillParts, type ConfigSkill } from "./turnSkills";

describe("the skill a message invokes", () => {
  const skills: ConfigSkill[] = [
    { handle: "weekly-notes", source: "user", sha256: "u1" },
    { handle: "deploy", source: "project", sha256: "p1" },
  ];
  it.each([
    ["a user skill in a chat without a folder", "/weekly-notes now", null, [[null, "weekly-notes"]], "weekly-notes"],
    ["a user skill in a folder's chat", "/weekly-notes", "w1", [["w1", "weekly-notes"]], "weekly-notes"],
    ["a project skill in its folder", "/deploy", "w1", [["w1", "deploy"]], "deploy"],
    ["a project skill with no folder open", "/deploy", null, [], undefined],
    ["not a skill", "/unknown", "w1", [], undefined],
  ])("%s", async (_name, message, workspaceId, reads, invoked) => {
    const asked: [string | null, string][] = [];
    const parts = await turnSkillParts(
      {
        config: { settings: null, skills },
        local: true,
        message,
        attach: false,
        workspaceId,
        skillText: async (w, h) => (asked.push([w, h]), { handle: h, source: "user", text: "# Notes", cut: false, files: ["SKILL.md"] }),
      },
      new DigestsSent(),
    );
    expect(asked).toEqual(reads);
    expect((parts.invoked_skill as { handle?: string } | undefined)?.handle).toBe(invoked);
  });
});
