import { useEffect, useState } from "react";
import type { AppModel, AppState } from "../app/model";
import { basicTurns } from "../composer/basicTurns";
import { ComposerDock } from "../composer/ComposerDock";
import { FullyFreeDialog } from "../folder/ModeMenu";
import { askFullyFree, useFullyFreeAsked } from "../folder/freeAsk";
import { onLinkClick, useLinkFollower } from "../links/useLinks";
import { SidePanel, sidePanelOf } from "./SidePanel";
import { Sidebar } from "../sidebar/Sidebar";
import { Banners } from "./Banners";
import { TopBar } from "./TopBar";

// The chat layout: sidebar, main column, and at most one right-hand panel.
export function Frame({ model, state }: { model: AppModel; state: AppState }) {
  // Each showing of the chat layout checks for an update again.
  useEffect(() => {
    void model.checkUpdate();
  }, [model]);
  const panel = sidePanelOf(state);
  const wide = panel === "canvas" || panel === "page" || panel === "preview";
  const columns = `${state.sidebarShown ? "260px" : "0px"} minmax(0, 1fr) ${panel ? (wide ? "minmax(360px, 44%)" : "340px") : "0px"}`;
  const [busy, setBusy] = useState(false);
  const turns = basicTurns(model, busy, setBusy, (t) => model.reportError(t));
  const askingFree = useFullyFreeAsked();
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
        <section className="chat" aria-label="Chat" data-chat-id={state.currentChatId ?? ""} onClick={onLinkClick(followLink)}>
          {state.currentChatId ? <div className="chat-empty" /> : null}
        </section>
        <ComposerDock model={model} state={state} turns={turns} askFullyFree={() => askFullyFree()} />
      </main>
      <div className="panel-slot">
        <SidePanel model={model} state={state} send={(text) => void turns.send(text, {})} />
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
    <div className="frame" style={{ gridTemplateColumns: `${state.sidebarShown ? "260px" : "0px"} minmax(0, 1fr) 0px` }}>
      <div className="sidebar-slot">{state.sidebarShown ? <Sidebar model={model} state={state} /> : null}</div>
      <main className="main-column map" aria-label="Organization map" />
      <div className="panel-slot" />
    </div>
  );
}
