// Texts of the skills screens and of the local configuration notices.

export interface LocalSkill {
  handle: string;
  description?: string;
  source?: string;
  origin?: string;
  path?: string;
  scripts?: unknown[];
  files?: unknown[];
  shadows?: string[];
  user_invocable?: boolean;
}

export interface RefusedSkill {
  path?: string;
  reason?: string;
  by?: string | null;
}

export interface RefusedSetting {
  file?: string;
  key?: string;
  reason?: string;
}

export interface Notice {
  kind: string;
  handles?: string[];
  rules?: string[];
}

export interface Resolution {
  settings?: {
    mode?: string;
    mode_source?: string;
    mode_capped_by?: string | null;
    model_tier?: string;
    model_tier_source?: string;
    allow?: string[];
    disabled_skills?: string[];
    user_instructions?: { chars: number; cut: boolean } | null;
    refused?: RefusedSetting[];
  };
  skills?: LocalSkill[];
  refused?: RefusedSkill[];
  notices?: Notice[];
  home?: { home?: string; warning?: string | null };
}

const REASONS: Record<string, string> = {
  shadowed: "a nearer skill has the same name",
  command_clash: "a Pellora command has that name",
  disabled: "turned off",
  source_off: "your organization turned this source off",
  policy_off: "your organization turned this off",
  unsealed: "changed outside Pellora",
  pending_acceptance: "waiting for your yes",
  broken_link: "a link that leads nowhere",
  link_escape: "a link that leaves its folder",
  case_clash: "another folder differs only in case",
  no_skill_md: "no SKILL.md",
  too_large: "over 256 KiB",
  not_utf8: "not UTF-8",
  no_frontmatter: "no frontmatter",
  invalid_frontmatter: "its frontmatter can't be read",
  missing_field: "no name or no description",
  bad_name: "not a valid name",
  name_mismatch: "its name doesn't match its folder",
  description_too_long: "description over 1,024 characters",
};

export const reasonText = (code: string | undefined): string =>
  code === undefined ? "" : Object.hasOwn(REASONS, code) ? REASONS[code] : code.replace(/_/g, " ");

export function sourceBadge(s: Pick<LocalSkill, "source" | "origin">): string {
  if (s.source === "project") return s.origin === "claude" ? "Project (.claude)" : "Project";
  if (s.source === "user") return "You";
  return "Org";
}

export function overrideNote(shadows: string[] | undefined): string {
  const kinds: string[] = [];
  for (const label of shadows ?? []) {
    const kind = label.startsWith("ws:") ? "project" : label.startsWith("home:") ? "user" : "org";
    if (!kinds.includes(kind)) kinds.push(kind);
  }
  return kinds.length ? `· overrides ${kinds.join(", ")}` : "";
}

export const plural = (n: number, word: string): string => `${n.toLocaleString("en-US")} ${word}${n === 1 ? "" : "s"}`;

// "weekly-news_summary" → "Weekly news summary".
export function skillTitle(handle: string): string {
  const t = handle.replace(/[-_]+/g, " ").trim();
  return t ? t[0].toUpperCase() + t.slice(1) : t;
}

// The SKILL.md text without a leading front-matter block.
export function withoutFrontmatter(text: string): string {
  const lines = text.split("\n");
  if (lines[0]?.replace(/\r$/, "") !== "---") return text;
  const end = lines.findIndex((l, i) => i > 0 && l.replace(/\r$/, "") === "---");
  return end < 0 ? text : lines.slice(end + 1).join("\n").replace(/^\n+/, "");
}

export interface OrgSkill {
  handle: string;
  description?: string;
  version?: string | null;
  public?: boolean;
}

export function filterOrgSkills(list: OrgSkill[], query: string): OrgSkill[] {
  const q = query.trim().toLowerCase();
  const sorted = [...list].sort((a, b) => (a.handle < b.handle ? -1 : a.handle > b.handle ? 1 : 0));
  if (!q) return sorted;
  return sorted.filter((s) => s.handle.includes(q) || (s.description ?? "").toLowerCase().includes(q));
}

export const noticeKey = (n: Notice): string => `${n.kind}:${(n.handles?.length ? n.handles : (n.rules ?? [])).join(",")}`;

// " (from .pellora/skills and .claude/skills)", or "" when no named handle is a project skill here.
export function noticeSources(handles: string[], skills: LocalSkill[]): string {
  const found = new Set<string>();
  for (const h of handles) {
    const s = skills.find((k) => k.handle === h && k.source === "project");
    if (s) found.add(s.origin === "claude" ? ".claude/skills" : ".pellora/skills");
  }
  if (!found.size) return "";
  return ` (from ${[...found].sort().reverse().join(" and ")})`;
}

export function noticeSentence(n: Notice, skills: LocalSkill[]): string {
  const handles = n.handles ?? [];
  switch (n.kind) {
    case "new_project_skills":
      return (
        `This folder brings ${plural(handles.length, "skill")}: ${handles.map((h) => `/${h}`).join(", ")}` +
        `${noticeSources(handles, skills)}. They guide the agent and can't change your permissions; their scripts run under this folder's mode.`
      );
    case "project_rules_pending":
      return `This folder asks to always allow: ${(n.rules ?? []).join(", ")}`;
    case "local_settings_changed":
      return "This folder's permission settings changed outside Pellora.";
    default:
      return n.kind;
  }
}

export function reviewLines(refused: RefusedSetting[] | undefined): string[] {
  const named = (refused ?? []).filter((r) => r.reason === "unsealed").map((r) => `${r.key} in ${r.file}`);
  return [
    ...(named.length ? named : ["The permissions in .pellora/settings.local.json"]),
    "Until you keep them, Pellora uses your other settings for this folder.",
  ];
}

export const stripError = (text: string): string => text.replace(/^Error: /, "");

export type DiffKind = "header" | "hunk" | "add" | "del" | "same";

export function diffLines(diff: string): { kind: DiffKind; text: string }[] {
  const body = diff.endsWith("\n") ? diff.slice(0, -1) : diff;
  return body.split("\n").map((text) => {
    let kind: DiffKind = "same";
    if (text.startsWith("+++") || text.startsWith("---")) kind = "header";
    else if (text.startsWith("@@")) kind = "hunk";
    else if (text.startsWith("+")) kind = "add";
    else if (text.startsWith("-")) kind = "del";
    return { kind, text };
  });
}

export const STATUS_PILL: Record<string, string> = { proposed: "Waiting", published: "Published", rejected: "Rejected" };

export const PROPOSAL_FILTERS = [
  ["proposed", "Waiting"],
  ["published", "Published"],
  ["rejected", "Rejected"],
  ["", "All"],
] as const;

// The rows of the "Local config" list.
export function localConfigRows(r: Resolution | null): [string, string][] {
  const s = r?.settings ?? {};
  const home = r?.home?.home ? `${r.home.home}/AGENTS.md` : "~/.pellora/AGENTS.md";
  const ui = s.user_instructions;
  return [
    [
      "Mode for this folder",
      `${s.mode ?? ""} from ${s.mode_source ?? ""}${s.mode_capped_by ? `, capped by ${s.mode_capped_by}` : ""}`,
    ],
    ["Model tier", `${s.model_tier ?? ""} from ${s.model_tier_source ?? ""}`],
    ["Always allowed", s.allow?.length ? s.allow.join(", ") : "none"],
    ["Skills turned off", s.disabled_skills?.length ? s.disabled_skills.map((h) => `/${h}`).join(", ") : "none"],
    ["Your instructions", `${ui ? `${plural(ui.chars, "character")}${ui.cut ? " (cut)" : ""}` : "none"} · ${home}`],
  ];
}

// The note about skill sources the organization turned off, or null.
export function sourcesNote(skills: { sources?: unknown; note?: unknown } | undefined): string | null {
  if (!skills || !Array.isArray(skills.sources)) return null;
  const off: string[] = [];
  if (!skills.sources.includes("project")) off.push("Project skills");
  if (!skills.sources.includes("user")) off.push("Your skills");
  if (!off.length) return null;
  const note = typeof skills.note === "string" && skills.note ? `: ${skills.note}` : ".";
  return `${off.join(" and ")} are off${note}`;
}

export const proposeQuestion = (handle: string, files: number): string =>
  `Send /${handle} to your organization's admins? Pellora packs its folder (${files === 1 ? "1 file" : `${files} files`}); ` +
  "secret files like .env stay on this computer, and the server refuses a file with a credential in it. Once an admin approves, everyone in the organization gets it.";
