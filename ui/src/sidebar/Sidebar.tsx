import { Orbit, Plus, Settings } from "lucide-react";
import type { AppModel, AppState } from "../app/model";
import { hubStatus, STATUS_WORD, statusTooltip } from "../backend/status";
import { ChatList } from "./ChatList";
import { mapOpen } from "../app/view";

export function Mark({ size = 22 }: { size?: number }) {
  return <span className="mark" style={{ width: size, height: size }} aria-hidden="true" />;
}

export function HubStatusView({ state }: { state: AppState }) {
  const status = hubStatus(state);
  return (
    <div className={`hub-status hub-${status}`} role="status" title={statusTooltip(status, state.hubUrl)}>
      <span className={status === "syncing" ? "spinner" : "dot"} aria-hidden="true" />
      {STATUS_WORD[status]}
    </div>
  );
}

export function Sidebar({ model, state, now = Date.now() }: { model: AppModel; state: AppState; now?: number }) {
  const busy = state.busy;
  return (
    <aside className="sidebar" aria-label="Sidebar">
      <div className="brand">
        <Mark />
        <span>Pellora</span>
      </div>
      <button type="button" className="new-chat" aria-label="+ New chat" disabled={busy} onClick={() => model.newChat()}>
        <Plus size={16} aria-hidden="true" /> New chat
      </button>
      <ChatList model={model} state={state} now={now} />
      {typeof model.backend.orgMap === "function" ? (
        <button
          type="button"
          className="map-button"
          aria-pressed={mapOpen(state)}
          title="Your organization's automations, agents, apps and tools"
          onClick={() => model.toggleMap()}
        >
          <Orbit size={16} aria-hidden="true" /> Map
        </button>
      ) : null}
      <footer className="sidebar-footer">
        <HubStatusView state={state} />
        <button type="button" className="icon" aria-label="Settings" title="Settings" onClick={() => model.openSettings()}>
          <Settings size={18} aria-hidden="true" />
        </button>
      </footer>
    </aside>
  );
}
