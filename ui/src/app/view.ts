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

// What stands in the chat's place: nothing (the chat), the map, or settings,
// over the chat or over the map, which closing them shows again. Settings
// that opened by themselves after the first sign-in, to link the platform
// account, are the welcome.
export type ScreenView =
  | { kind: "chat" }
  | { kind: "map" }
  | { kind: "settings"; over: "chat" | "map"; welcome: boolean };

export const CHAT_SCREEN: ScreenView = { kind: "chat" };

export interface ViewState {
  screen: ScreenView;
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

export const settingsOpen = (s: Pick<ViewState, "screen">): boolean => s.screen.kind === "settings";
export const settingsWelcome = (s: Pick<ViewState, "screen">): boolean =>
  s.screen.kind === "settings" && s.screen.welcome;
// The map is open while it shows, and while settings stand over it.
export const mapOpen = (s: Pick<ViewState, "screen">): boolean =>
  s.screen.kind === "map" || (s.screen.kind === "settings" && s.screen.over === "map");

function withMap(screen: ScreenView, open: boolean): ScreenView {
  if (screen.kind === "settings") return { ...screen, over: open ? "map" : "chat" };
  return open ? { kind: "map" } : CHAT_SCREEN;
}

function withSettings(screen: ScreenView, welcome: boolean | undefined): ScreenView {
  if (screen.kind === "settings") return welcome === undefined ? screen : { ...screen, welcome };
  return { kind: "settings", over: screen.kind === "map" ? "map" : "chat", welcome: welcome ?? false };
}

function withoutSettings(screen: ScreenView): ScreenView {
  if (screen.kind !== "settings") return screen;
  return screen.over === "map" ? { kind: "map" } : CHAT_SCREEN;
}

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
      return { ...s, screen: withSettings(s.screen, a.welcome) };
    case "closeSettings":
      return { ...s, screen: withoutSettings(s.screen) };
    case "map":
      return { ...s, screen: withMap(s.screen, a.open) };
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
      return { ...s, screen: CHAT_SCREEN };
  }
}
