// The open folder's local configuration as the chat uses it: what
// `local_config_resolve` is asked with, and the composer's skill list.
import type { Me } from "../backend/types";
import { maxMode } from "../app/folders";
import { COMMAND_NAMES, type SkillEntry } from "./commands";

export interface LocalConfig {
  settings?: { model_tier?: string | null; user_instructions?: { text?: string; chars?: number; cut?: boolean } | null } | null;
  skills?: (SkillEntry & { user_invocable?: boolean; model_invocable?: boolean; sha256?: string | null; scripts?: unknown[] })[];
  notices?: unknown[];
}

export interface OrgSkill {
  handle: string;
  description?: string | null;
  version?: unknown;
}

export function resolveArgs(folderId: string | null, me: Me | null, orgSkills: OrgSkill[] | null) {
  const sk = me?.skills;
  return {
    workspaceId: folderId,
    policy: {
      skill_sources: sk?.sources ?? null,
      project_rules: sk?.project_rules ?? null,
      max_mode: maxMode(me ? (me.permission_modes ?? null) : null),
    },
    orgSkills: (orgSkills ?? []).map((s) => ({ handle: s.handle, description: s.description ?? "", version: s.version ?? null })),
    commands: COMMAND_NAMES,
  };
}

// The local configuration's user-invocable skills (local ones marked when the
// Hub takes no local skills), else the organization's once loaded, else unknown.
export function composerSkills(config: LocalConfig | null, me: Me | null, orgSkills: OrgSkill[] | null): SkillEntry[] | null {
  if (config) {
    const local = me?.skills?.local === true;
    return (config.skills ?? [])
      .filter((s) => s.user_invocable !== false)
      .map((s) => ({ ...s, needs_hub: s.source !== "org" && !local }));
  }
  if (orgSkills) return orgSkills.map((s) => ({ handle: s.handle, description: s.description, source: "org", version: s.version }));
  return null;
}

// Refusals of a turn about skills, as the banner says them.
export function skillRefusal(error: string): string | null {
  if (error.startsWith("skills_unsupported")) return "This skill needs the Pellora server updated before it can run: nothing was sent.";
  if (error.startsWith("policy_skill_source")) {
    const colon = error.indexOf(":");
    const rest = colon < 0 ? "" : error.slice(colon + 1).trim();
    if (!rest) return "Your organization turned these skills off: nothing was sent.";
    return `${rest.charAt(0).toUpperCase()}${rest.slice(1)}: nothing was sent.`;
  }
  return null;
}
