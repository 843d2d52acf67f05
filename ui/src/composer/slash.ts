// The slash menu and what a submitted draft means: commands, skills, the
// misnamings we know and the typo help. Plain functions of the draft.
import { COMMAND_NAMES, SLASH_COMMANDS, type SkillEntry, type SlashCommand } from "../skills/commands";

export type { SkillEntry, SlashCommand };


export const MISNAMINGS: Record<string, string> = {
  "/me": "/config",
  "/account": "/config",
  "/whoami": "/config",
  "/settings": "/config",
  "/status": "/config",
  "/folder": "/workspace",
  "/clear": "/new",
  "/commands": "/help",
};


export type MenuEntry = { kind: "command"; command: SlashCommand } | { kind: "skill"; skill: SkillEntry };

const MENU_DRAFT = /^\/[A-Za-z0-9-]*$/;
const MAX_SKILLS = 8;

function sourceRank(s: SkillEntry): number {
  if (s.source === "project") return s.origin === "claude" ? 1 : 0;
  if (s.source === "user") return 2;
  return 3;
}

function byRankThenHandle(a: SkillEntry, b: SkillEntry): number {
  return sourceRank(a) - sourceRank(b) || (a.handle < b.handle ? -1 : a.handle > b.handle ? 1 : 0);
}

// Whether the draft is a menu draft: "/" and letters, digits and dashes only.
export function isMenuDraft(draft: string): boolean {
  return MENU_DRAFT.test(draft);
}

// The entries the menu offers for a menu draft: commands by prefix then by
// inner match, then at most 8 skills the same way, none named like a shown command.
export function menuEntries(draft: string, skills: SkillEntry[] | null): MenuEntry[] {
  if (!isMenuDraft(draft)) return [];
  const typed = draft.slice(1).toLowerCase();
  const begins = SLASH_COMMANDS.filter((c) => c.name.startsWith(typed));
  const inside = SLASH_COMMANDS.filter((c) => !c.name.startsWith(typed) && c.name.includes(typed));
  const commands = [...begins, ...inside];
  const shown = new Set(commands.map((c) => c.name));
  const list = (skills ?? []).filter((s) => !shown.has(s.handle.toLowerCase()));
  const lower = (s: SkillEntry) => s.handle.toLowerCase();
  const sBegins = list.filter((s) => lower(s).startsWith(typed)).sort(byRankThenHandle);
  const sInside = list.filter((s) => !lower(s).startsWith(typed) && lower(s).includes(typed)).sort(byRankThenHandle);
  const chosen = [...sBegins, ...sInside].slice(0, MAX_SKILLS);
  return [
    ...commands.map((command): MenuEntry => ({ kind: "command", command })),
    ...chosen.map((skill): MenuEntry => ({ kind: "skill", skill })),
  ];
}

export function menuLabel(entries: MenuEntry[]): string {
  return entries.some((e) => e.kind === "command") ? "Commands and skills" : "Skills";
}

export function sourceBadge(s: SkillEntry): string {
  if (s.source === "project") return s.origin === "claude" ? "Project (.claude)" : "Project";
  if (s.source === "user") return "You";
  return "Org";
}

export function skillNote(s: SkillEntry): string {
  if (s.needs_hub) return "· needs a newer Pellora server";
  const kinds: string[] = [];
  for (const label of s.shadows ?? []) {
    const kind = label.startsWith("ws:") ? "project" : label.startsWith("home:") ? "user" : "org";
    if (!kinds.includes(kind)) kinds.push(kind);
  }
  return kinds.length ? `· overrides ${kinds.join(", ")}` : "";
}

export function skillDescription(s: SkillEntry): string {
  const d = (s.description ?? "").trim();
  if (d) return d;
  const words = s.handle.replace(/[-_]/g, " ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// What choosing an entry does: a new draft, or a command to run now.
export function choose(entry: MenuEntry): { draft: string } | { run: string } {
  if (entry.kind === "skill") return { draft: `/${entry.skill.handle} ` };
  if (entry.command.takesArg) return { draft: `/${entry.command.name} ` };
  return { run: entry.command.name };
}

// Edit distance: insertions, deletions and substitutions each cost 1.
export function distance(a: string, b: string): number {
  const A = [...a];
  const B = [...b];
  let prev = Array.from({ length: B.length + 1 }, (_, j) => j);
  for (let i = 1; i <= A.length; i++) {
    const row = [i];
    for (let j = 1; j <= B.length; j++)
      row[j] = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (A[i - 1] === B[j - 1] ? 0 : 1));
    prev = row;
  }
  return prev[B.length];
}

// The largest distance a candidate may have for a typed word: 1 for a word
// of at most 3 characters after its slashes, else max(2, ⌊length / 3⌋).
export function typoLimit(word: string): number {
  const n = [...word.replace(/^\/+/, "")].length;
  return n <= 3 ? 1 : Math.max(2, Math.floor(n / 3));
}

function nearest(word: string, candidates: string[]): string | null {
  const limit = typoLimit(word);
  let best: string | null = null;
  let bestDistance = Infinity;
  for (const c of [...candidates].sort()) {
    const d = distance(word, c);
    if (d <= limit && d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}

// What the word was probably meant to be: a known misnaming, else the
// nearest command, else the nearest skill.
export function meant(word: string, skills: SkillEntry[] | null): string | null {
  const w = word.toLowerCase();
  if (w in MISNAMINGS) return MISNAMINGS[w];
  const command = nearest(
    w,
    COMMAND_NAMES.map((n) => `/${n}`),
  );
  if (command) return command;
  return nearest(
    w,
    (skills ?? []).map((s) => `/${s.handle.toLowerCase()}`),
  );
}

export type Submission =
  | { kind: "send"; text: string }
  | { kind: "command"; name: string; arg: string }
  | { kind: "note"; text: string }
  | { kind: "refuse" };

// What submitting the draft does.
export function submission(draft: string, skills: SkillEntry[] | null, complete: boolean): Submission {
  const text = draft.trim();
  if (!text) return { kind: "refuse" };
  if (!text.startsWith("/")) return { kind: "send", text };
  const space = text.search(/\s/);
  const word = space < 0 ? text : text.slice(0, space);
  const rest = space < 0 ? "" : text.slice(space).trim();
  const lower = word.toLowerCase();
  if (COMMAND_NAMES.includes(lower.slice(1))) return { kind: "command", name: lower.slice(1), arg: rest };
  if (word === "/" || word.indexOf("/", 1) >= 0) return { kind: "send", text };
  const skill = (skills ?? []).find((s) => s.handle.toLowerCase() === lower.slice(1));
  if (skill) {
    if (skill.needs_hub)
      return {
        kind: "note",
        text: `${word} is a skill on this computer, and your Pellora server needs an update to run it: nothing was sent.`,
      };
    return { kind: "send", text };
  }
  const guess = meant(word, skills);
  if (guess) return { kind: "note", text: `${word} isn't a command. Did you mean ${guess}?` };
  if (skills !== null && complete)
    return {
      kind: "note",
      text: `${word} isn't a command or one of your organization's skills: nothing was sent. Type / to see them.`,
    };
  return { kind: "send", text };
}

// `/stop-all` arguments: leading on/off/status/org words in any case, then the reason.
export interface StopAllArgs {
  action: "on" | "off" | "status";
  org: boolean;
  reason: string;
}

export function stopAllArgs(arg: string): StopAllArgs {
  const words = arg.trim().split(/\s+/).filter(Boolean);
  let action: StopAllArgs["action"] = "on";
  let org = false;
  let i = 0;
  for (; i < words.length; i++) {
    const w = words[i].toLowerCase();
    if (w === "org") org = true;
    else if (w === "on" || w === "off" || w === "status") action = w;
    else break;
  }
  return { action, org, reason: words.slice(i).join(" ") };
}
