// The user's instructions and local skills as a turn carries them: each
// record sent whole the first time its digest goes out, by digest after.

// Objects with their keys sorted, no blanks; strings and numbers as JSON.stringify writes them.
export function canonicalJson(v: unknown): string {
  if (v === null || typeof v !== "object") return JSON.stringify(v ?? null);
  if (Array.isArray(v)) return `[${v.map(canonicalJson).join(",")}]`;
  const o = v as Record<string, unknown>;
  const keys = Object.keys(o)
    .filter((k) => o[k] !== undefined)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalJson(o[k])}`).join(",")}}`;
}

export async function sha256Hex(text: string): Promise<string> {
  const bytes = new TextEncoder().encode(text);
  const digest = await crypto.subtle.digest("SHA-256", bytes);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

const DESCRIPTION_CHARS = 300;

// Trimmed; past 300 characters, the first 299 and "…".
export function cutDescription(text: string | null | undefined): string {
  const chars = [...(text ?? "").trim()];
  if (chars.length <= DESCRIPTION_CHARS) return chars.join("");
  return chars.slice(0, DESCRIPTION_CHARS - 1).join("") + "…";
}

export interface ConfigSkill {
  handle: string;
  source: string;
  origin?: string | null;
  description?: string | null;
  model_invocable?: boolean;
  user_invocable?: boolean;
  sha256?: string | null;
  scripts?: unknown[];
}

export interface LocalSkillItem {
  handle: string;
  source: string;
  origin: "claude" | "pellora";
  description: string;
  model_invocable: boolean;
  user_invocable: boolean;
  sha256: string;
  scripts: unknown[];
}

const MAX_ITEMS = 64;
const MAX_TEXT = 24000;

export function localSkillItems(skills: ConfigSkill[]): LocalSkillItem[] {
  const local = (src: string) =>
    skills
      .filter((s) => s.source === src && typeof s.sha256 === "string" && s.sha256)
      .map(
        (s): LocalSkillItem => ({
          handle: s.handle,
          source: s.source,
          origin: s.origin === "claude" ? "claude" : "pellora",
          description: cutDescription(s.description),
          model_invocable: s.model_invocable === true,
          user_invocable: s.user_invocable === true,
          sha256: s.sha256 as string,
          scripts: (s.scripts ?? []).slice(0, 20),
        }),
      );
  const items = [...local("project"), ...local("user")];
  while (items.length > MAX_ITEMS || (items.length && canonicalJson(items).length > MAX_TEXT)) items.pop();
  return items;
}

export async function localSkillsRecord(skills: ConfigSkill[]): Promise<{ sha256: string; items: LocalSkillItem[] }> {
  const items = localSkillItems(skills);
  return { sha256: await sha256Hex(canonicalJson(items)), items };
}

export async function userInstructionsRecord(
  ui: { text?: string | null; cut?: boolean } | null | undefined,
): Promise<{ sha256: string; cut: boolean; text: string } | null> {
  const text = ui?.text ?? "";
  if (!text.trim()) return null;
  return { sha256: await sha256Hex(text), cut: ui?.cut === true, text };
}

// The handle a message invokes: "/" then a letter, letters, digits and
// dashes, then a blank or the end; lower-cased.
export function invokedHandle(message: string): string | null {
  const m = /^\/([A-Za-z][A-Za-z0-9-]*)(?:\s|$)/.exec(message);
  return m ? m[1].toLowerCase() : null;
}

// Which digests this page has sent, per kind: the first sending of a digest
// carries the whole record, later ones leave out its bulk.
export class DigestsSent {
  private sent = new Map<string, Set<string>>();

  shape<T extends { sha256: string }>(kind: string, record: T, bulk: keyof T): Partial<T> {
    let seen = this.sent.get(kind);
    if (!seen) this.sent.set(kind, (seen = new Set()));
    if (!seen.has(record.sha256)) {
      seen.add(record.sha256);
      return record;
    }
    const { [bulk]: _left, ...rest } = record;
    return rest as Partial<T>;
  }
}

export interface TurnSkillInput {
  config: { settings?: { user_instructions?: { text?: string; cut?: boolean } | null } | null; skills?: ConfigSkill[] } | null;
  local: boolean;
  message: string;
  attach: boolean;
  workspaceId: string | null;
  // A user skill is read without a folder (null).
  skillText(workspaceId: string | null, handle: string): Promise<Record<string, unknown>>;
}

// The members a turn's body gets for the user's instructions and local
// skills; `full` sends every record whole (the Hub asked for them again).
export async function turnSkillParts(i: TurnSkillInput, sent: DigestsSent, full = false): Promise<Record<string, unknown>> {
  if (!i.local || !i.config) return {};
  const out: Record<string, unknown> = {};
  const shape = <T extends { sha256: string }>(kind: string, r: T, bulk: keyof T) => (full ? r : sent.shape(kind, r, bulk));
  const ui = await userInstructionsRecord(i.config.settings?.user_instructions);
  if (ui) out.user_instructions = shape("user_instructions", ui, "text");
  const skills = i.config.skills ?? [];
  const record = await localSkillsRecord(skills);
  if (record.items.length) out.local_skills = shape("local_skills", record, "items");
  const handle = invokedHandle(i.message);
  const named = handle && skills.find((s) => s.handle.toLowerCase() === handle && (s.source === "project" || s.source === "user"));
  if (named && !i.attach && (named.source === "user" || i.workspaceId)) {
    const t = await i.skillText(i.workspaceId, named.handle);
    const text = typeof t.text === "string" ? t.text : "";
    const r = { handle: t.handle, source: t.source, text, cut: t.cut, files: t.files, sha256: await sha256Hex(text) };
    out.invoked_skill = shape("invoked_skill", r, "text");
  }
  return out;
}
