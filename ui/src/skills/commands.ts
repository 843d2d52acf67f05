// The slash command names a skill may not take.
export const SLASH_COMMANDS = [
  "new", "open", "files", "plan", "model", "assistant", "mode", "workspace", "init", "config",
  "sidebar", "stop", "map", "activity", "schedules", "stop-all", "help",
];

// The organization's highest mode from the allowed list; null without a list.
export function highestMode(modes: unknown): string | null {
  if (!Array.isArray(modes)) return null;
  return ["free", "workspace", "accept_edits", "ask"].find((m) => modes.includes(m)) ?? "ask";
}
