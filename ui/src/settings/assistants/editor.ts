// The assistant editor's values, limits and the body it saves.

export interface Assistant {
  id: string;
  name: string;
  emoji?: string | null;
  description?: string | null;
  instructions?: string | null;
  starters?: string[] | null;
  tier?: string | null;
  apps?: string[] | null;
  note_ids?: string[] | null;
  scope?: string;
  editable?: boolean;
}

export interface EditorValues {
  name: string;
  emoji: string;
  description: string;
  instructions: string;
  starters: string;
  tier: string;
  limitApps: boolean;
  apps: string[];
  notes: string[];
  shared: boolean;
}

export const LIMITS = { emoji: 16, name: 60, description: 200, instructions: 8000, starters: 4, notes: 10 } as const;

export const EMPTY: EditorValues = {
  name: "",
  emoji: "",
  description: "",
  instructions: "",
  starters: "",
  tier: "",
  limitApps: false,
  apps: [],
  notes: [],
  shared: false,
};

export function fromAssistant(a: Assistant): EditorValues {
  return {
    name: a.name ?? "",
    emoji: a.emoji ?? "",
    description: a.description ?? "",
    instructions: a.instructions ?? "",
    starters: (a.starters ?? []).join("\n"),
    tier: a.tier ?? "",
    limitApps: a.apps !== null && a.apps !== undefined,
    apps: a.apps ?? [],
    notes: a.note_ids ?? [],
    shared: a.scope === "shared",
  };
}

const starterLines = (text: string) =>
  text
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean);

export const tooManyStarters = (v: EditorValues): boolean => starterLines(v.starters).length > LIMITS.starters;

// A note can be ticked while fewer than the limit are, or when it is ticked already.
export const noteDisabled = (v: EditorValues, id: string): boolean =>
  !v.notes.includes(id) && v.notes.length >= LIMITS.notes;

export const canSave = (v: EditorValues, saving: boolean): boolean => !saving && v.name.trim() !== "";

export function saveBody(v: EditorValues, admin: boolean): Record<string, unknown> {
  const body: Record<string, unknown> = {
    name: v.name.trim(),
    emoji: v.emoji.trim(),
    description: v.description.trim(),
    instructions: v.instructions,
    starters: starterLines(v.starters),
    tier: v.tier || null,
    apps: v.limitApps ? v.apps : null,
    note_ids: v.notes,
  };
  if (admin) body.scope = v.shared ? "shared" : "personal";
  return body;
}

export const saveError = (text: string): string => text.replace(/^Error: /, "").replace(/^invalid_assistant: /, "");

export function deleteQuestion(a: Pick<Assistant, "name" | "scope">): string {
  return `Delete the assistant "${a.name}"?${a.scope === "shared" ? " Everyone in your organization loses it." : ""} Chats started with it keep going.`;
}

export const TIERS = [
  ["", "Pellora picks (auto)"],
  ["light", "Light"],
  ["default", "Default"],
  ["strong", "Strong"],
] as const;
