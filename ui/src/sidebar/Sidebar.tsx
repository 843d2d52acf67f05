import { Orbit, Plus, Settings, Trash2 } from "lucide-react";
import type { AppModel, AppState } from "../app/model";
import { hubStatus, STATUS_WORD, statusTooltip } from "../app/status";
import { groupChats } from "./grouping";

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
  const groups = groupChats(state.chats, now);
  return (
    <aside className="sidebar" aria-label="Sidebar">
      <div className="brand">
        <Mark />
        <span>Pellora</span>
      </div>
      <button type="button" className="new-chat" aria-label="+ New chat" disabled={busy} onClick={() => model.newChat()}>
        <Plus size={16} aria-hidden="true" /> New chat
      </button>
      <nav className="chats" aria-label="Chats">
        {state.chats.length === 0 ? (
          <p className="chats-empty">Your chats will appear here.</p>
        ) : (
          groups.map((g) => (
            <section key={g.name} className="chat-group">
              <h2>{g.name}</h2>
              <ul>
                {g.chats.map((c) => {
                  const title = c.title || "Untitled";
                  const current = !state.mapOpen && c.id === state.currentChatId;
                  const emoji = c.assistant?.emoji;
                  return (
                    <li key={c.id} className="chat-row">
                      <button
                        type="button"
                        className="chat-open"
                        aria-current={current ? "page" : undefined}
                        title={c.assistant?.name ? `${title} (${c.assistant.name})` : title}
                        disabled={busy}
                        onClick={() => model.openChat(c.id)}
                      >
                        {emoji ? <span className="chat-emoji">{emoji}</span> : null}
                        <span className="chat-title">{title}</span>
                      </button>
                      <button
                        type="button"
                        className="chat-delete icon"
                        aria-label={`Delete ${title}`}
                        title="Delete chat"
                        disabled={busy}
                        onClick={() => void model.deleteChat(c.id)}
                      >
                        <Trash2 size={14} aria-hidden="true" />
                      </button>
                    </li>
                  );
                })}
              </ul>
            </section>
          ))
        )}
      </nav>
      {typeof model.backend.orgMap === "function" ? (
        <button
          type="button"
          className="map-button"
          aria-pressed={state.mapOpen}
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
