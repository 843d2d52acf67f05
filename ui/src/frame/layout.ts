// Which screen the window shows, and what the right-hand panel holds.
import type { AppState } from "../app/model";

export type Screen = "nothing" | "terms" | "signin" | "settings" | "map" | "chat";

export function screenOf(s: Pick<AppState, "phase" | "terms" | "settingsOpen" | "mapOpen">): Screen {
  if (s.phase === "loading") return "nothing";
  if (s.phase === "ready" && s.terms && s.terms.accepted === false && !s.settingsOpen) return "terms";
  if (s.phase === "setup") return "signin";
  if (s.settingsOpen) return "settings";
  if (s.mapOpen) return "map";
  return "chat";
}

export type PanelName = "files" | "folder" | "activity";

// The first panel whose flag is set, in order of precedence.
export function panelOf(p: { files: boolean; folder: boolean; activity: boolean }): PanelName | null {
  if (p.files) return "files";
  if (p.folder) return "folder";
  if (p.activity) return "activity";
  return null;
}
