import { Folder } from "lucide-react";
import { useState } from "react";
import type { AppModel } from "../../app/model";
import { messageOf } from "../../backend/status";
import { here } from "../../platform/words";
import { useLoad } from "../useLoad";
import { filesHint, saveEarlierFiles, savedText } from "./files";

interface Info {
  dir?: string;
  exists?: boolean;
  auto_save?: boolean;
  auto_attach?: boolean;
}

export function FilesPane({ model }: { model: AppModel }) {
  const b = model.backend;
  const info = useLoad(() => b.workspaceInfo() as Promise<Info>, [model]);
  const count = useLoad(() => b.workspaceFiles().then((l) => (Array.isArray(l) ? l.length : null)), [model, info.value?.dir]);
  const [error, setError] = useState<string | null>(null);
  const [earlier, setEarlier] = useState<string>("Save what Pellora created before the folder existed.");
  const [saving, setSaving] = useState(false);
  const run = async (fn: () => Promise<unknown>) => {
    setError(null);
    try {
      await fn();
    } catch (err) {
      setError(messageOf(err));
    }
  };
  const configure = (c: { dir?: string; autoSave?: boolean; autoAttach?: boolean }) =>
    run(async () => {
      const next = (await b.workspaceConfigure(c)) as Info;
      if (next && typeof next === "object") info.set(next);
      info.reload();
      count.reload();
    });
  const change = () =>
    run(async () => {
      const dir = await b.pickFolder();
      if (dir) await configure({ dir });
    });
  const saveEarlier = async () => {
    setSaving(true);
    setError(null);
    setEarlier("Saving… 0");
    try {
      const n = await saveEarlierFiles(
        {
          sessions: () => b.listSessions() as never,
          files: (id) => b.listFiles(id) as never,
          save: (s, label, f, name) => b.workspaceSave(s, label, f, name),
        },
        (k) => setEarlier(`Saving… ${k}`),
      );
      setEarlier(savedText(n));
    } catch (err) {
      setEarlier("");
      setError(messageOf(err));
    }
    setSaving(false);
  };
  const i = info.value;
  return (
    <section className="pane" aria-label="Files">
      <h2>Files</h2>
      <p>
        Your Pellora folder on {here("this Mac")}. The files Pellora creates are saved there, one folder per chat; put your own files there and
        ask about them by name (“analyse the Q3 report in my folder”).
      </p>
      {info.loading && !i ? <p className="hint">Loading…</p> : null}
      {i ? (
        <div className="card">
          <div className="row">
            <span className="tile" aria-hidden="true">
              <Folder size={18} />
            </span>
            <span className="grow">
              <strong title={i.dir}>{i.dir}</strong>
              <span className="hint block">
                {i.exists ? filesHint(count.value ?? null) : "Created when the first file is saved"}
              </span>
            </span>
            <button type="button" onClick={() => void run(async () => (await b.workspaceReveal(), info.reload(), count.reload()))}>
              {here("Show in Finder")}
            </button>
            <button type="button" onClick={() => void change()}>
              Change…
            </button>
          </div>
          <Switch
            label="Save the files Pellora creates"
            hint="PDFs and documents from your chats land here as soon as they're ready."
            on={!!i.auto_save}
            set={(on) => void configure({ autoSave: on })}
          />
          <Switch
            label="Attach files you name in a message"
            hint="Your Hub sees the file names (never the contents), so it knows what's here and finds the one you mean; only that file is attached. PDF, Word, Excel, CSV and text files."
            on={!!i.auto_attach}
            set={(on) => void configure({ autoAttach: on })}
          />
        </div>
      ) : null}
      <div className="card">
        <h3>Files from earlier chats</h3>
        <div className="row">
          <span className="hint grow" role="status">
            {earlier}
          </span>
          <button type="button" disabled={saving} onClick={() => void saveEarlier()}>
            Save earlier files
          </button>
        </div>
      </div>
      {info.error ? <p className="error">{info.error}</p> : null}
      {error ? <p className="error">{error}</p> : null}
      <ProjectsFolder model={model} />
    </section>
  );
}

function Switch({ label, hint, on, set }: { label: string; hint: string; on: boolean; set: (on: boolean) => void }) {
  return (
    <label className="switch-row">
      <span className="grow">
        {label}
        <span className="hint block">{hint}</span>
      </span>
      <input type="checkbox" role="switch" checked={on} onChange={(e) => set(e.target.checked)} />
    </label>
  );
}

function ProjectsFolder({ model }: { model: AppModel }) {
  const dir = useLoad(() => model.backend.projectsDir(), [model]);
  const [error, setError] = useState<string | null>(null);
  const change = async () => {
    setError(null);
    try {
      const path = await model.backend.pickFolder();
      if (!path) return;
      dir.set(await model.backend.setProjectsDir(path));
    } catch (err) {
      setError(messageOf(err));
    }
  };
  const path = typeof dir.value === "string" ? dir.value : (dir.value as { path?: string } | undefined)?.path;
  return (
    <section className="card" aria-label="Projects folder">
      <div className="row">
        <span className="tile" aria-hidden="true">
          <Folder size={18} />
        </span>
        <span className="grow">
          <strong>Projects folder</strong>
          <span className="hint block">
            {dir.error ? "" : `${dir.value === undefined ? "Loading…" : path}: where Pellora creates a new folder when it moves a chat to one, with your yes.`}
          </span>
        </span>
        <button type="button" aria-label="Change the projects folder" onClick={() => void change()}>
          Change…
        </button>
      </div>
      {dir.error ? <p className="error">{dir.error}</p> : null}
      {error ? <p className="error">{error}</p> : null}
    </section>
  );
}
