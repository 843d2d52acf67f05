import { useEffect } from "react";
import type { AppModel, AppState } from "../app/model";
import { useStore } from "../app/useModel";
import { ChatView, controllerOf } from "../chat/ChatView";
import { ComposerDock, type TurnOps } from "../composer/ComposerDock";
import { FullyFreeDialog } from "../folder/ModeMenu";
import { askFullyFree, useFullyFreeAsked } from "../folder/freeAsk";
import { onLinkClick, useLinkFollower } from "../links/useLinks";
import { SidePanel, sidePanelOf } from "./SidePanel";
import { ActivityPanel } from "../activity/ActivityPanel";
import { OrgMapView } from "../orgmap/OrgMapView";
import { Sidebar } from "../sidebar/Sidebar";
import { Banners } from "./Banners";
import { TopBar } from "./TopBar";
import { frameColumns } from "./layout";
import { useFocusReturn } from "../look/focus";

// The chat layout: sidebar, main column, and at most one right-hand panel.
export function Frame({ model, state }: { model: AppModel; state: AppState }) {
  // Each showing of the chat layout checks for an update again.
  useEffect(() => {
    void model.checkUpdate();
  }, [model]);
  const panel = sidePanelOf(state);
  useFocusReturn(panel);
  // Escape closes the panel drawn, after anything nearer the focus took it
  // (a dialog, the slash menu, a running reply's stop).
  useEffect(() => {
    if (!panel) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      model.side({ type: "close" });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [model, panel]);
  const columns = frameColumns(state.sidebarShown, panel);
  // The composer sends through the chat's own turn controller.
  const chat = controllerOf(model);
  const view = useStore(chat);
  const turns: TurnOps = {
    busy: view.chat.busy,
    stopping: view.stopping,
    send: (text, opts) =>
      chat.send(text, { fileId: opts.fileId, fileName: opts.fileName, plan: opts.plan, skills: opts.skills }),
    stop: () => void chat.stop(),
    newestFile: () => null,
  };
  const askingFree = useFullyFreeAsked();
  useFocusReturn(askingFree ? "fully-free" : null);
  const followLink = useLinkFollower(model, state.folder?.kind === "open" ? state.folder.folder.id : null);
  return (
    <div className="frame" style={{ gridTemplateColumns: columns }}>
      <div className="sidebar-slot" hidden={!state.sidebarShown}>
        {state.sidebarShown ? <Sidebar model={model} state={state} /> : null}
      </div>
      <main className="main-column">
        <TopBar model={model} state={state} />
        <Banners model={model} state={state} />
        {state.dropOver ? (
          <div className="drop-overlay" aria-live="polite">
            <p className="drop-title">Drop a file to ask about it</p>
            <p className="drop-hint">PDF, DOCX, XLSX or CSV · up to 25 MB</p>
          </div>
        ) : null}
        <ChatView
          model={model}
          state={state}
          followLink={followLink}
          onClick={onLinkClick(followLink)}
          composer={<ComposerDock model={model} state={state} turns={turns} askFullyFree={() => askFullyFree()} />}
        />
      </main>
      <div className="panel-slot">
        {panel === "activity" ? (
          <ActivityPanel model={model} state={state} />
        ) : (
          <SidePanel model={model} state={state} send={(text) => void turns.send(text, {})} />
        )}
      </div>
      {askingFree ? (
        <FullyFreeDialog
          onAnswer={(yes) => {
            askFullyFree(false);
            if (yes) void model.turnOnFree();
          }}
        />
      ) : null}
    </div>
  );
}

// The sidebar and the organization map in place of the chat.
export function MapScreen({ model, state }: { model: AppModel; state: AppState }) {
  return (
    <div className="frame" style={{ gridTemplateColumns: frameColumns(state.sidebarShown, null) }}>
      <div className="sidebar-slot">{state.sidebarShown ? <Sidebar model={model} state={state} /> : null}</div>
      <main className="main-column map" aria-label="Organization map">
        <OrgMapView model={model} />
      </main>
      <div className="panel-slot" />
    </div>
  );
}
