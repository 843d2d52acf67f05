import { useEffect } from "react";
import type { AppModel, AppState } from "../app/model";
import { ActivityPanel } from "../activity/ActivityPanel";
import { OrgMapView } from "../orgmap/OrgMapView";
import { Sidebar } from "../sidebar/Sidebar";
import { Banners } from "./Banners";
import { panelOf } from "./layout";
import { TopBar } from "./TopBar";

const PANEL_TITLES = { files: "Files", folder: "Folder", activity: "Activity" } as const;

// The chat layout: sidebar, main column, and at most one right-hand panel.
export function Frame({ model, state }: { model: AppModel; state: AppState }) {
  // Each showing of the chat layout checks for an update again.
  useEffect(() => {
    void model.checkUpdate();
  }, [model]);
  const panel = panelOf(state.panels);
  const columns = `${state.sidebarShown ? "260px" : "0px"} minmax(0, 1fr) ${panel ? "300px" : "0px"}`;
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
        <section className="chat" aria-label="Chat" data-chat-id={state.currentChatId ?? ""}>
          <div className="chat-empty">
            <h2 className="display">What can I do for you?</h2>
          </div>
        </section>
      </main>
      <div className="panel-slot">
        {panel === "activity" ? <ActivityPanel model={model} state={state} /> : null}
        {panel && panel !== "activity" ? (
          <aside className="panel" aria-label={PANEL_TITLES[panel]}>
            <h2>{PANEL_TITLES[panel]}</h2>
          </aside>
        ) : null}
      </div>
    </div>
  );
}

// The sidebar and the organization map in place of the chat.
export function MapScreen({ model, state }: { model: AppModel; state: AppState }) {
  return (
    <div className="frame" style={{ gridTemplateColumns: `${state.sidebarShown ? "260px" : "0px"} minmax(0, 1fr) 0px` }}>
      <div className="sidebar-slot">{state.sidebarShown ? <Sidebar model={model} state={state} /> : null}</div>
      <main className="main-column map" aria-label="Organization map">
        <OrgMapView model={model} />
      </main>
      <div className="panel-slot" />
    </div>
  );
}
