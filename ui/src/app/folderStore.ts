// The chat's folder and its permissions: the recent folders, the folder the
// current chat works in and its instruction file, the per-chat choices (mode
// and tier), Fully free, the shown permission record and the tier the
// folder's own settings give.
import type { InstructionFile, RecentFolder } from "../backend/types";
import type { OpenFolder } from "./folders";

export interface ChatChoices {
  tier?: string | null;
  mode?: string | null;
}

export interface Permission {
  mode: string;
  sandbox: boolean;
  free: boolean;
}

export interface FolderState {
  recent: RecentFolder[];
  folder: OpenFolder;
  instructions: InstructionFile | null;
  folderError: string | null;
  // Per-chat choices; "" is the chat not created yet.
  choices: Record<string, ChatChoices>;
  // The chat in Fully free, if any.
  freeChatId: string | null;
  // The shown permission record of the open folder (mode, sandbox, free).
  permission: Permission | null;
  // The model tier the settings of a folder (null: of no folder) give.
  configuredTier: { folderId: string | null; tier: string | null } | null;
  // Bumped whenever what the folder panel shows may have changed.
  folderVersion: number;
}

export type FolderAction =
  | { type: "recent"; recent: RecentFolder[] }
  // The folder shown for the chat; its instruction file is read anew.
  | { type: "shown"; folder: OpenFolder }
  | { type: "opened"; folder: RecentFolder }
  | { type: "openFailed"; error: string }
  | { type: "instructions"; file: InstructionFile | null }
  // A choice made in the chat (null: the chat not created yet).
  | { type: "choose"; chatId: string | null; patch: ChatChoices }
  // The new chat was created: the choices made before move to it.
  | { type: "created"; chatId: string }
  // A new chat starts without the choices made for the one not created.
  | { type: "unchosen" }
  | { type: "free"; chatId: string | null }
  | { type: "permission"; permission: Permission | null }
  // A mode set from the menu: shown at once, and the panel reads again.
  | { type: "modeSet"; mode: string }
  | { type: "configured"; folderId: string | null; tier: string | null }
  | { type: "changed" };

export const NO_FOLDER: FolderState = {
  recent: [],
  folder: null,
  instructions: null,
  folderError: null,
  choices: {},
  freeChatId: null,
  permission: null,
  configuredTier: null,
  folderVersion: 0,
};

export function folderReducer(s: FolderState, a: FolderAction): FolderState {
  switch (a.type) {
    case "recent":
      return { ...s, recent: a.recent };
    case "shown":
      return { ...s, folder: a.folder, instructions: null };
    case "opened":
      return { ...s, folder: { kind: "open", folder: { ...a.folder, exists: true } }, folderError: null, instructions: null };
    case "openFailed":
      return { ...s, folderError: a.error };
    case "instructions":
      return { ...s, instructions: a.file };
    case "choose": {
      const key = a.chatId ?? "";
      return { ...s, choices: { ...s.choices, [key]: { ...s.choices[key], ...a.patch } } };
    }
    case "created": {
      const { "": pending, ...rest } = s.choices;
      return { ...s, choices: pending ? { ...rest, [a.chatId]: pending } : rest };
    }
    case "unchosen":
      return { ...s, choices: Object.fromEntries(Object.entries(s.choices).filter(([k]) => k !== "")) };
    case "free":
      return { ...s, freeChatId: a.chatId };
    case "permission":
      return { ...s, permission: a.permission };
    case "modeSet":
      return {
        ...s,
        permission: { mode: a.mode, sandbox: s.permission?.sandbox ?? false, free: false },
        folderVersion: s.folderVersion + 1,
      };
    case "configured": {
      const c = s.configuredTier;
      if (c && c.folderId === a.folderId && c.tier === a.tier) return s;
      return { ...s, configuredTier: { folderId: a.folderId, tier: a.tier } };
    }
    case "changed":
      return { ...s, folderVersion: s.folderVersion + 1 };
  }
}

// The id of the folder open now, or null.
export function openFolderId(s: FolderState): string | null {
  return s.folder?.kind === "open" ? s.folder.folder.id : null;
}

// The configured tier of the folder open now (or of no folder).
export function configuredTierOf(s: FolderState): string | null {
  const c = s.configuredTier;
  return c && c.folderId === openFolderId(s) ? c.tier : null;
}

// The mode a chat leaving Fully free goes back to.
export function modeAfterFree(s: FolderState, chatId: string): string {
  return s.permission?.mode ?? s.choices[chatId]?.mode ?? "ask";
}

// The mode the current chat works in as the menu shows it: Fully free when it
// is on for this chat, else the folder's record, else the chat's choice.
export function shownMode(s: FolderState & { currentChatId: string | null }): string {
  if (s.freeChatId && s.freeChatId === s.currentChatId) return "free";
  return s.permission?.mode ?? s.choices[s.currentChatId ?? ""]?.mode ?? "ask";
}
