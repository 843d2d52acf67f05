// What the window shows around the chat: settings (opened by themselves
// after the first sign-in: the welcome), the map, the side panels and the
// metrics panel, the sidebar, a file dragged over the window.
import { panelReducer, type CanvasFile, type PanelAction } from "./panels";

export interface Panels {
  files: boolean;
  folder: boolean;
  activity: boolean;
  metrics: boolean;
}

export interface ViewState {
  settingsOpen: boolean;
  // Settings opened by themselves after the first sign-in, to link the platform account.
  settingsWelcome: boolean;
  // The map; settings may open over it, and closing them shows it again.
  mapOpen: boolean;
  panels: Panels;
  sidebarShown: boolean;
  dropOver: boolean;
  // The side panels beside the chat: a chat file, a folder page, an app's preview.
  canvas: CanvasFile | null;
  page: { workspaceId: string; href: string } | null;
  preview: { url: string; open: boolean } | null;
}

export type ViewAction =
  | { type: "settings"; welcome?: boolean }
  | { type: "closeSettings" }
  | { type: "map"; open: boolean }
  | { type: "side"; action: PanelAction }
  // The Activity button: pressed (shown and uncovered) clears it, else opens it.
  | { type: "activityButton" }
  | { type: "toggleMetrics" }
  | { type: "sidebar"; shown: boolean }
  | { type: "drop"; over: boolean }
  // Signed out: nothing of the account's stays open.
  | { type: "signedOut" };

export const NO_PANELS: Panels = { files: false, folder: false, activity: false, metrics: false };

function side(s: ViewState, a: PanelAction): ViewState {
  const p = s.panels;
  const next = panelReducer({ canvas: s.canvas, page: s.page, preview: s.preview, files: p.files, folder: p.folder, activity: p.activity }, a);
  return {
    ...s,
    canvas: next.canvas,
    page: next.page,
    preview: next.preview,
    panels: { ...p, files: next.files, folder: next.folder, activity: next.activity },
  };
}

export function viewReducer(s: ViewState, a: ViewAction): ViewState {
  switch (a.type) {
    case "settings":
      return { ...s, settingsOpen: true, ...(a.welcome !== undefined ? { settingsWelcome: a.welcome } : {}) };
    case "closeSettings":
      return { ...s, settingsOpen: false, settingsWelcome: false };
    case "map":
      return { ...s, mapOpen: a.open };
    case "side":
      return side(s, a.action);
    case "activityButton": {
      const p = s.panels;
      return p.activity && !p.files && !p.folder ? { ...s, panels: { ...p, activity: false } } : side(s, { type: "activity" });
    }
    case "toggleMetrics":
      return { ...s, panels: { ...s.panels, metrics: !s.panels.metrics } };
    case "sidebar":
      return { ...s, sidebarShown: a.shown };
    case "drop":
      return { ...s, dropOver: a.over };
    case "signedOut":
      return { ...s, settingsOpen: false, settingsWelcome: false, mapOpen: false };
  }
}
