// Which folder a chat works in, and the permission mode a folder is set to.
import type { RecentFolder } from "../backend/types";

// The chat's folder: open, or known by id but gone from this computer.
export type OpenFolder =
  | { kind: "open"; folder: RecentFolder }
  | { kind: "missing"; id: string; label: string }
  | null;

export interface HubFolder {
  id?: string | null;
  label?: string | null;
}

// The chat's folder id from the local map, else the Hub's; open when it is
// among the recent folders and exists, else missing with the best label known.
export function folderOf(
  chatId: string,
  map: Record<string, string>,
  hub: HubFolder | null | undefined,
  recent: RecentFolder[],
): OpenFolder {
  const id = map[chatId] ?? (typeof hub?.id === "string" && hub.id ? hub.id : undefined);
  if (!id) return null;
  const known = recent.find((f) => f.id === id);
  if (known && known.exists !== false) return { kind: "open", folder: known };
  const hubLabel = hub?.id === id && typeof hub.label === "string" && hub.label ? hub.label : undefined;
  return { kind: "missing", id, label: known?.label || hubLabel || "folder" };
}

const ORDER = ["ask", "accept_edits", "workspace", "free"];

// The chosen mode when the organization allows it (or says nothing), else
// the highest allowed mode below it, else "ask".
export function capMode(chosen: string, allowed: string[] | null | undefined): string {
  if (!allowed || allowed.includes(chosen)) return chosen;
  const at = ORDER.indexOf(chosen);
  for (let i = (at < 0 ? ORDER.length : at) - 1; i >= 0; i--) if (allowed.includes(ORDER[i])) return ORDER[i];
  return "ask";
}

// The organization's highest mode from its allowed list; null without a list.
export function maxMode(allowed: unknown): string | null {
  if (!Array.isArray(allowed)) return null;
  return ["free", "workspace", "accept_edits", "ask"].find((m) => allowed.includes(m)) ?? "ask";
}

// Unlike the other modes, Fully free needs the organization to name it.
export function fullyFreeOffered(allowed: string[] | null | undefined): boolean {
  return !!allowed && allowed.includes("free");
}
