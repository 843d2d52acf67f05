import { Pencil, Trash2 } from "lucide-react";
import { useState } from "react";
import type { AppModel } from "../../app/model";
import { messageOf } from "../../backend/status";
import { listOf, useLoad } from "../useLoad";
import {
  canSave,
  deleteQuestion,
  EMPTY,
  fromAssistant,
  LIMITS,
  noteDisabled,
  saveBody,
  saveError,
  TIERS,
  tooManyStarters,
  type Assistant,
  type EditorValues,
} from "./editor";

export function AssistantsPane({ model }: { model: AppModel }) {
  // A bridge may lack the operation: that server keeps no assistants.
  const kept = typeof model.backend.listAssistants === "function";
  const list = useLoad(() => (kept ? model.backend.listAssistants() : Promise.resolve(undefined)), [model]);
  const [editing, setEditing] = useState<Assistant | "new" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const assistants = listOf<Assistant>(list.value, "assistants");
  const admin = (list.value as { admin?: boolean } | undefined)?.admin === true;
  const remove = async (a: Assistant) => {
    if (!(await model.backend.confirm(deleteQuestion(a)))) return;
    try {
      await model.backend.deleteAssistant(a.id);
      list.reload();
    } catch (err) {
      setError(messageOf(err));
    }
  };
  return (
    <section className="pane" aria-label="Assistants">
      <h2>Assistants</h2>
      <p>
        An assistant is Pellora set up for one job: its instructions, the notes it knows, the apps it may use and the model it
        starts on. Pick one when you start a chat. Its instructions are preferences: they never skip an approval, change your
        permissions or unlock an app.
      </p>
      {editing ? (
        <Editor
          model={model}
          assistant={editing === "new" ? null : editing}
          admin={admin}
          close={(saved) => {
            setEditing(null);
            if (saved) list.reload();
          }}
        />
      ) : (
        <>
          {!kept ? <p className="hint">This Pellora server keeps no assistants.</p> : null}
          {kept && list.loading && list.value === undefined ? <p className="hint">Loading…</p> : null}
          {list.error ? <p className="error">{list.error}</p> : null}
          {kept && !list.loading && !list.error && assistants.length === 0 ? <p className="hint">No assistants yet.</p> : null}
          <ul className="cards" aria-label="Your assistants">
            {assistants.map((a) => (
              <li key={a.id} className="card row">
                <span className="emoji">{a.emoji || "·"}</span>
                <span className="grow">
                  <strong>{a.name}</strong>
                  <span className="hint block">
                    {a.scope === "shared" ? "Shared with your organization" : "Personal"}
                    {a.description ? ` · ${a.description}` : ""}
                  </span>
                </span>
                {a.editable ? (
                  <>
                    <button type="button" className="icon" aria-label={`Edit ${a.name}`} title="Edit" onClick={() => setEditing(a)}>
                      <Pencil size={16} aria-hidden="true" />
                    </button>
                    <button
                      type="button"
                      className="icon"
                      aria-label={`Delete ${a.name}`}
                      title="Delete"
                      onClick={() => void remove(a)}
                    >
                      <Trash2 size={16} aria-hidden="true" />
                    </button>
                  </>
                ) : null}
              </li>
            ))}
          </ul>
          <button type="button" className="primary" onClick={() => setEditing("new")}>
            New assistant
          </button>
          {error ? <p className="error">{error}</p> : null}
        </>
      )}
    </section>
  );
}

function Editor({
  model,
  assistant,
  admin,
  close,
}: {
  model: AppModel;
  assistant: Assistant | null;
  admin: boolean;
  close: (saved: boolean) => void;
}) {
  const [v, setV] = useState<EditorValues>(assistant ? fromAssistant(assistant) : EMPTY);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const apps = useLoad(
    () =>
      model.backend
        .tesselIntegrations()
        .then((l) => listOf<{ slug: string; name: string; connected?: boolean }>(l, "integrations").filter((a) => a.connected === true))
        .catch(() => []),
    [model],
  );
  const notes = useLoad(
    () =>
      model.backend
        .listNotes()
        .then((l) => listOf<{ id: string; title?: string }>(l, "notes"))
        .catch(() => []),
    [model],
  );
  const patch = (p: Partial<EditorValues>) => setV((old) => ({ ...old, ...p }));
  const toggle = (list: string[], id: string, on: boolean) => (on ? [...list, id] : list.filter((x) => x !== id));
  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!canSave(v, saving)) return;
    setSaving(true);
    setError(null);
    try {
      const body = saveBody(v, admin);
      if (assistant) await model.backend.updateAssistant(assistant.id, body);
      else await model.backend.createAssistant(body);
      close(true);
    } catch (err) {
      setError(saveError(messageOf(err)));
      setSaving(false);
    }
  };
  return (
    <form className="card editor" aria-label={assistant ? "Edit assistant" : "New assistant"} onSubmit={(e) => void save(e)}>
      <div className="row">
        <label className="narrow">
          Icon
          <input placeholder="📝" maxLength={LIMITS.emoji} value={v.emoji} onChange={(e) => patch({ emoji: e.target.value })} />
        </label>
        <label className="grow">
          Name
          <input required maxLength={LIMITS.name} value={v.name} onChange={(e) => patch({ name: e.target.value })} />
        </label>
      </div>
      <label>
        Description
        <input
          placeholder="What it's for, in one line"
          maxLength={LIMITS.description}
          value={v.description}
          onChange={(e) => patch({ description: e.target.value })}
        />
      </label>
      <label>
        Instructions
        <textarea
          rows={8}
          maxLength={LIMITS.instructions}
          placeholder="How it should answer: the focus, the tone, the format, the steps."
          value={v.instructions}
          onChange={(e) => patch({ instructions: e.target.value })}
        />
        <span className="hint">No passwords, keys or tokens: they are refused. Connect the app instead.</span>
      </label>
      <label>
        Conversation starters (one per line, up to 4)
        <textarea rows={3} value={v.starters} onChange={(e) => patch({ starters: e.target.value })} />
        {tooManyStarters(v) ? <span className="warning-text">Only 4 starters are kept.</span> : null}
      </label>
      <label>
        Model
        <select value={v.tier} onChange={(e) => patch({ tier: e.target.value })}>
          {TIERS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label className="check">
        <input type="checkbox" checked={v.limitApps} onChange={(e) => patch({ limitApps: e.target.checked })} />
        Only some of my apps
      </label>
      {v.limitApps ? (
        apps.value === undefined ? (
          <p className="hint">Loading your apps…</p>
        ) : apps.value.length === 0 ? (
          <p className="hint">No connected apps: this assistant will use none.</p>
        ) : (
          <div className="checks">
            {apps.value.map((a) => (
              <label key={a.slug} className="check">
                <input
                  type="checkbox"
                  value={a.slug}
                  checked={v.apps.includes(a.slug)}
                  onChange={(e) => patch({ apps: toggle(v.apps, a.slug, e.target.checked) })}
                />
                {a.name}
              </label>
            ))}
          </div>
        )
      ) : null}
      {notes.value?.length ? (
        <fieldset className="checks">
          <legend>Knowledge notes it always reads (up to 10)</legend>
          {notes.value.map((n) => (
            <label key={n.id} className="check">
              <input
                type="checkbox"
                checked={v.notes.includes(n.id)}
                disabled={noteDisabled(v, n.id)}
                onChange={(e) => patch({ notes: toggle(v.notes, n.id, e.target.checked) })}
              />
              {n.title ?? n.id}
            </label>
          ))}
        </fieldset>
      ) : null}
      {admin ? (
        <label className="check">
          <input type="checkbox" checked={v.shared} onChange={(e) => patch({ shared: e.target.checked })} />
          Share with my organization (everyone can use it; only its admins change it)
        </label>
      ) : null}
      {error ? <p className="error">{error}</p> : null}
      <div className="buttons">
        <button type="button" onClick={() => close(false)}>
          Cancel
        </button>
        <button type="submit" className="primary" disabled={!canSave(v, saving)}>
          {saving ? "Saving…" : "Save"}
        </button>
      </div>
    </form>
  );
}
