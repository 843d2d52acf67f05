import { Shield } from "lucide-react";
import { useEffect, useRef } from "react";
import type { AppModel, AppState } from "../app/model";
import { here } from "../platform/words";
import { capMode, menuTooltip, modeOptions, type MenuInput } from "./folder";

export function menuInput(state: AppState): MenuInput {
  const free = state.freeChatId !== null && state.freeChatId === state.currentChatId;
  const chosen = state.choices[state.currentChatId ?? ""]?.mode;
  return {
    allowed: state.me ? (state.me.permission_modes ?? null) : null,
    note: state.me?.modes_note ?? null,
    folderOpen: state.folder?.kind === "open",
    selected: free ? "free" : (state.permission?.mode ?? chosen ?? "ask"),
    free,
    sandbox: state.permission?.sandbox ?? false,
  };
}

// The top bar's permission-mode menu.
export function ModeMenu({ model, state, askFree }: { model: AppModel; state: AppState; askFree(): void }) {
  const m = menuInput(state);
  // The folder's mode is held to what the organization allows.
  const allowed = state.me?.permission_modes;
  const mode = state.permission?.mode;
  const folderId = state.folder?.kind === "open" ? state.folder.folder.id : null;
  useEffect(() => void model.readPermission(), [model, folderId, state.currentChatId, state.folderVersion]);
  // Once per folder, mode and list: a folder that keeps answering the same
  // mode is not set again and again.
  const held = useRef<string | null>(null);
  useEffect(() => {
    if (!mode || capMode(mode, allowed) === mode) return;
    const key = `${folderId}|${mode}|${(allowed ?? []).join(",")}`;
    if (held.current === key) return;
    held.current = key;
    void model.setMode(capMode(mode, allowed), false);
  }, [model, folderId, mode, allowed]);
  return (
    <label className={`mode-menu${m.selected === "free" ? " free" : ""}`} title={menuTooltip(m)}>
      <Shield size={16} aria-hidden="true" />
      <select
        aria-label="Permission mode"
        value={m.selected}
        onChange={(e) => {
          const v = e.target.value;
          if (v === "free") askFree();
          else if (m.free && v === state.permission?.mode) model.leaveFree();
          else void model.setMode(v);
        }}
      >
        {modeOptions(m).map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled} title={o.title}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

// The confirmation before a chat goes Fully free.
export function FullyFreeDialog({ onAnswer }: { onAnswer(yes: boolean): void }) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div className="dialog-backdrop">
      <div role="alertdialog" aria-modal="true" aria-labelledby="free-title" className="dialog" onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.preventDefault();
          onAnswer(false);
        }}
      >
        <h2 id="free-title">Put this chat in Fully free?</h2>
        <p>
          Until you turn it off or leave the chat, the agent works without asking you: it changes files, runs commands outside the sandbox, anywhere on{" "}
          {here("this Mac")}, pushes to git and acts in your connected apps (sends e-mail, writes to your CRM).
        </p>
        <p>It's never remembered: the next chat starts as its folder says. The Pellora server records each switch.</p>
        <div className="dialog-buttons">
          <button type="button" className="danger" onClick={() => onAnswer(true)}>
            Turn on Fully free
          </button>
          <button type="button" ref={cancel} onClick={() => onAnswer(false)}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
