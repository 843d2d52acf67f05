// Which screen the window shows, and what the right-hand panel holds.
import type { AppState } from "../app/model";
import type { Drawn } from "../app/panels";
import { mapOpen, settingsOpen } from "../app/view";

export type Screen = "nothing" | "terms" | "signin" | "settings" | "map" | "chat";

export function screenOf(s: Pick<AppState, "phase" | "terms" | "screen">): Screen {
  if (s.phase === "loading") return "nothing";
  if (s.phase === "ready" && s.terms && s.terms.accepted === false && !settingsOpen(s)) return "terms";
  if (s.phase === "setup") return "signin";
  if (settingsOpen(s)) return "settings";
  if (mapOpen(s)) return "map";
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

// The frame's grid columns: the sidebar, the main column and the right-hand
// panel. A canvas, page or preview shares the width with the chat 1.15 : 1,
// never narrower than 420 px beside a chat of 380 px; the other panels are 300 px.
export function frameColumns(sidebarShown: boolean, panel: Drawn): string {
  const sidebar = sidebarShown ? "260px" : "0px";
  if (panel === "canvas" || panel === "page" || panel === "preview") return `${sidebar} minmax(380px, 1fr) minmax(420px, 1.15fr)`;
  return `${sidebar} minmax(0, 1fr) ${panel ? "300px" : "0px"}`;
}
