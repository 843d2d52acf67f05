import { useEffect, useMemo, useRef } from "react";
import type { Backend } from "./backend";
import { AppModel } from "./app/model";
import { useAppState } from "./app/useModel";
import { preloadMarkdown } from "./chat/Markdown";
import { Frame, MapScreen } from "./frame/Frame";
import { screenOf } from "./frame/layout";
import { Settings } from "./settings/Settings";
import { SignIn } from "./signin/SignIn";
import { Terms } from "./signin/Terms";
import { useFocusReturn } from "./look/focus";

export interface AppProps {
  backend: Backend;
  model?: AppModel;
}

export function App({ backend, model: given }: AppProps) {
  const model = useMemo(() => given ?? new AppModel(backend), [backend, given]);
  useEffect(() => {
    void model.start();
    const onKey = (e: KeyboardEvent) => {
      // Meta+\ toggles the sidebar; Ctrl+\ as well, the usual modifier on this desktop.
      if ((e.metaKey || e.ctrlKey) && e.key === "\\") {
        e.preventDefault();
        model.toggleSidebar();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [model]);
  const state = useAppState(model);
  const screen = screenOf(state);
  // Settings and the map replace the chat layout: closing them puts the focus
  // back on what opened them, drawn again.
  useFocusReturn(screen === "settings" || screen === "map" ? screen : null);
  // Once a screen past sign-in is up with its chat list painted, what chats
  // need next loads in the background (signing in leaves it time; a first
  // screen without it starts lighter).
  const preloaded = useRef(false);
  useEffect(() => {
    if (screen === "nothing" || screen === "terms" || screen === "signin" || preloaded.current) return;
    preloaded.current = true;
    void model.listed.then(preloadMarkdown);
  }, [screen, model]);
  switch (screen) {
    case "nothing":
      return null;
    case "terms":
      return <Terms model={model} terms={state.terms!} />;
    case "signin":
      return <SignIn model={model} hubUrl={state.setupHubUrl} />;
    case "settings":
      return <Settings model={model} state={state} />;
    case "map":
      return <MapScreen model={model} state={state} />;
    default:
      return <Frame model={model} state={state} />;
  }
}
