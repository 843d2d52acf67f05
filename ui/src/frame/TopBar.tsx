import { Activity, Bug, Files, Folder, FolderOpen, PanelLeft, SquarePen } from "lucide-react";
import type { AppModel, AppState } from "../app/model";
import { metricRows } from "../app/metrics";
import { here } from "../platform/words";
import { ModeMenu } from "../folder/ModeMenu";
import { askFullyFree } from "../folder/freeAsk";

function basename(path: string): string {
  return path.split("/").filter(Boolean).at(-1) ?? path;
}

export function chatTitle(state: AppState, hasMessages: boolean): string {
  const chat = state.chats.find((c) => c.id === state.currentChatId);
  if (chat) return chat.title || "Untitled";
  return hasMessages ? "New chat" : "";
}

export function TopBar({ model, state }: { model: AppModel; state: AppState }) {
  const shown = state.sidebarShown;
  const a = state.assistant;
  const p = state.panels;
  const f = state.folder;
  return (
    <>
      <header className="topbar">
        <button
          type="button"
          className="icon"
          aria-label={shown ? "Hide sidebar" : "Show sidebar"}
          title={shown ? "Hide sidebar (⌘\\)" : "Show sidebar (⌘\\)"}
          aria-pressed={!shown}
          onClick={() => model.toggleSidebar()}
        >
          <PanelLeft size={18} aria-hidden="true" />
        </button>
        {!shown ? (
          <button type="button" className="icon" aria-label="New chat" title="New chat" disabled={state.busy} onClick={() => model.newChat()}>
            <SquarePen size={18} aria-hidden="true" />
          </button>
        ) : null}
        {a ? (
          <span
            className="chip assistant-chip"
            aria-label={`Assistant: ${a.name ?? ""}`}
            title={a.deleted ? "This assistant was deleted: the chat goes on as it started" : a.description || a.name}
          >
            {a.emoji ? `${a.emoji} ${a.name ?? ""}` : a.name}
            {a.deleted ? " (deleted)" : ""}
          </span>
        ) : null}
        <h1 className="chat-heading">{chatTitle(state, false)}</h1>
        <div className="toolbar" role="toolbar" aria-label="Chat tools">
          <ModeMenu model={model} state={state} askFree={() => askFullyFree()} />
          {state.preview ? (
            <button
              type="button"
              className="chip"
              title={`The app running at ${state.preview.url}`}
              aria-pressed={state.preview.open}
              onClick={() => model.side({ type: "togglePreview" })}
            >
              Preview
            </button>
          ) : null}
          {state.freeChatId !== null && state.freeChatId === state.currentChatId ? (
            <span className="chip free" role="status" title="Nothing asks and nothing is sandboxed in this chat">
              Fully free
            </span>
          ) : null}
          {f?.kind === "open" ? (
            <button
              type="button"
              className="chip"
              aria-label={`Workspace: ${f.folder.label}`}
              title={f.folder.path}
              aria-pressed={p.folder}
              onClick={() => model.toggleFolder()}
            >
              <FolderOpen size={16} aria-hidden="true" /> {f.folder.label}
            </button>
          ) : f?.kind === "missing" ? (
            <button
              type="button"
              className="chip missing"
              aria-label={`Workspace: ${f.label} (not found)`}
              title={`This chat's folder isn't on ${here("this Mac")}: choose it again`}
              onClick={() => model.toggleFolder()}
            >
              <Folder size={16} aria-hidden="true" /> {f.label}
            </button>
          ) : (
            <button
              type="button"
              className="icon"
              aria-label="Open a folder"
              title="Open a folder to work in"
              aria-pressed={p.folder}
              onClick={() => model.toggleFolder()}
            >
              <Folder size={18} aria-hidden="true" />
            </button>
          )}
          {f?.kind === "open" && state.instructions ? (
            <span
              className="chip"
              aria-label={`Project instructions: ${state.instructions.path}`}
              title={`The agent follows ${state.instructions.path} in this folder${state.instructions.cut ? " (its start: it's long)" : ""}`}
            >
              {basename(state.instructions.path)}
            </span>
          ) : null}
          <button type="button" className="icon" aria-label="Debug" title="Turn metrics" aria-pressed={p.metrics} onClick={() => model.toggleMetrics()}>
            <Bug size={18} aria-hidden="true" />
          </button>
          <button type="button" className="icon" aria-label="Files" title="Files in this chat" aria-pressed={p.files} onClick={() => model.toggleFiles()}>
            <Files size={18} aria-hidden="true" />
          </button>
          {typeof model.backend.activity === "function" ? (
            <button
              type="button"
              className="icon"
              aria-label="Activity"
              title="What Pellora did for you, and Stop all"
              aria-pressed={p.activity && !p.files && !p.folder}
              onClick={() => model.activityButton()}
            >
              <Activity size={18} aria-hidden="true" />
            </button>
          ) : null}
        </div>
      </header>
      {p.metrics ? (
        <section className="metrics" aria-label="Turn metrics">
          <h2>Last turn</h2>
          {state.lastMetrics ? (
            <dl>
              {metricRows(state.lastMetrics).map(([k, v]) => (
                <div key={k}>
                  <dt>{k}</dt>
                  <dd>{v}</dd>
                </div>
              ))}
            </dl>
          ) : (
            <p>Send a message to see its metrics.</p>
          )}
        </section>
      ) : null}
    </>
  );
}
