import { useCallback, useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight, File, Folder, X } from "lucide-react";
import type { AppModel, AppState } from "../app/model";
import { messageOf } from "../backend/status";
import type { RecentFolder } from "../backend/types";
import { here } from "../platform/words";
import { NoticesCard } from "../skills/NoticesCard";
import { useResolution } from "../skills/useResolution";
import {
  backgroundLine,
  changeMark,
  exportLine,
  INIT_REQUEST,
  switchCheck,
  treeIndent,
  undoChanges,
  type BackgroundCommand,
  type PackSummary,
  type UndoAnswer,
} from "./folder";

interface Change {
  path: string;
  change: string;
  changed_since?: boolean;
}

interface Diff {
  binary?: boolean;
  lines?: string[];
  truncated?: boolean;
}

interface TreeEntry {
  path: string;
  type: "dir" | "file" | "symlink";
}

// The right-hand panel named "Workspace".
export function FolderPanel({ model, state, send }: { model: AppModel; state: AppState; send(text: string): void }) {
  const b = model.backend;
  const [local, setLocal] = useState(0);
  const version = `${local}:${state.folderVersion}`;
  const [error, setError] = useState<string | null>(null);
  const f = state.folder;
  const importZip = async () => {
    try {
      const zip = await b.pickZip();
      if (!zip) return;
      const name = zip.split(/[/\\]/).pop() || "project.zip";
      const dest = await b.chooseImportDest(name);
      if (!dest) return;
      await b.importZip(zip, dest);
      await model.openFolder(dest);
    } catch (err) {
      setError(messageOf(err));
    }
  };
  const pick = () => void b.pickFolder().then((p) => (p ? model.openFolder(p) : undefined), (e) => setError(messageOf(e)));
  const shownError = error ?? state.folderError;
  const others = state.recent.filter((r) => !(f?.kind === "open" && r.id === f.folder.id));
  return (
    <aside className="panel folder-panel" aria-label="Workspace">
      <div className="panel-head">
        <h2>Workspace</h2>
        <button type="button" className="icon" aria-label="Hide workspace" title="Hide workspace" onClick={() => model.toggleFolder()}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      {shownError ? (
        <p className="error-text" role="alert">
          {shownError}
        </p>
      ) : null}
      {f?.kind === "open" ? (
        <OpenFolder model={model} state={state} folder={f.folder} version={version} refresh={() => setLocal(local + 1)} send={send} importZip={importZip} pick={pick} />
      ) : f?.kind === "missing" ? (
        <div className="folder-missing">
          <p className="folder-label">{f.label}</p>
          <p>
            This chat's folder isn't on {here("this Mac")}: it was moved or deleted, or opened on another computer. Choose it again to keep working in it.
          </p>
          <div className="folder-actions">
            <button type="button" className="primary" onClick={pick}>
              Choose the folder…
            </button>
            <button type="button" onClick={() => model.closeFolder()}>
              Work without a folder
            </button>
          </div>
        </div>
      ) : (
        <div className="folder-none">
          <p>Open a folder to ask about the code or files in it. Its path stays on {here("this Mac")}.</p>
          <div className="folder-actions">
            <button type="button" className="primary" onClick={pick}>
              Open a folder…
            </button>
            <button type="button" onClick={() => void importZip()}>
              Import .zip…
            </button>
          </div>
        </div>
      )}
      {others.length ? <Recent model={model} list={others} /> : null}
    </aside>
  );
}

function Recent({ model, list }: { model: AppModel; list: RecentFolder[] }) {
  return (
    <section className="recent" aria-label="Recent">
      <h3>Recent</h3>
      {list.map((r) => (
        <button key={r.id} type="button" className="recent-folder" title={r.path} disabled={r.exists === false} onClick={() => void model.openFolder(r.path)}>
          <Folder size={14} aria-hidden="true" /> {r.label}
          {r.exists === false ? " (gone)" : ""}
        </button>
      ))}
    </section>
  );
}

function OpenFolder(p: {
  model: AppModel;
  state: AppState;
  folder: RecentFolder & { check?: boolean; rules?: string[] };
  version: string;
  refresh(): void;
  send(text: string): void;
  importZip(): Promise<void>;
  pick(): void;
}) {
  const { model, state, folder, version } = p;
  const [tab, setTab] = useState<"files" | "changes">("files");
  const [count, setCount] = useState(0);
  useEffect(() => void model.readPermission(), [model, folder.id, version]);
  const resolution = useResolution(model, state, folder.id);
  return (
    <div className="folder-open">
      <NoticesCard model={model} folderId={folder.id} resolution={resolution} />
      <div className="folder-title">
        <span className="folder-label" title={folder.path}>
          {folder.label}
        </span>
        <button type="button" onClick={p.refresh}>
          Refresh
        </button>
      </div>
      <p className="muted">Pellora reads, changes and runs things in this folder when you ask, and nowhere else. Each file it changes is kept as it was, to undo under Changes.</p>
      <div role="tablist" className="tabs">
        <button type="button" role="tab" aria-selected={tab === "files"} onClick={() => setTab("files")}>
          Files
        </button>
        <button type="button" role="tab" aria-selected={tab === "changes"} onClick={() => setTab("changes")}>
          Changes{count ? ` ${count}` : ""}
        </button>
      </div>
      <div hidden={tab !== "files"}>
        <Tree key={version} model={model} folder={folder} />
      </div>
      <Changes model={model} state={state} folderId={folder.id} version={version} refresh={p.refresh} onCount={setCount} hidden={tab !== "changes"} />
      <Background model={model} chatId={state.currentChatId} version={version} />
      <CheckSwitch model={model} folder={folder} />
      <Rules model={model} folder={folder} version={version} />
      <ExportRow model={model} folder={folder} />
      <div className="folder-actions">
        <button type="button" onClick={p.pick}>
          Open another folder…
        </button>
        <button type="button" onClick={() => void p.importZip()}>
          Import .zip…
        </button>
        <button type="button" title="Ask the agent to describe this project for coding agents" disabled={state.busy} onClick={() => p.send(INIT_REQUEST)}>
          Write AGENTS.md
        </button>
        <button type="button" onClick={() => model.closeFolder()}>
          Close folder
        </button>
      </div>
    </div>
  );
}

function Level({ model, folderId, path, depth }: { model: AppModel; folderId: string; path: string; depth: number }) {
  const [level, setLevel] = useState<{ entries: TreeEntry[]; truncated: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<Set<string>>(new Set());
  useEffect(() => {
    let live = true;
    model.backend.workspaceTree(folderId, path).then(
      (a) => live && setLevel({ entries: (a?.entries ?? []) as TreeEntry[], truncated: a?.truncated === true }),
      (e) => live && setError(messageOf(e)),
    );
    return () => void (live = false);
  }, [model, folderId, path]);
  const pad = { paddingLeft: treeIndent(depth) };
  if (error) return <div className="error-text" style={pad}>{error}</div>;
  if (!level) return <div className="muted" style={pad}>Loading…</div>;
  if (!level.entries.length && depth === 0) return <div className="muted" style={pad}>This folder is empty.</div>;
  return (
    <>
      {level.entries.map((e) => {
        const name = e.path.split("/").pop() ?? e.path;
        if (e.type === "dir") {
          const expanded = open.has(e.path);
          return (
            <div key={e.path} role="treeitem" aria-expanded={expanded}>
              <button
                type="button"
                className="tree-row"
                style={pad}
                title={e.path}
                onClick={() => {
                  const next = new Set(open);
                  if (expanded) next.delete(e.path);
                  else next.add(e.path);
                  setOpen(next);
                }}
              >
                {expanded ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
                <Folder size={14} aria-hidden="true" /> {name}
              </button>
              {expanded ? (
                <div role="group">
                  <Level model={model} folderId={folderId} path={e.path} depth={depth + 1} />
                </div>
              ) : null}
            </div>
          );
        }
        return (
          <div key={e.path} role="treeitem" className="tree-row" style={pad} title={e.path}>
            <File size={14} aria-hidden="true" /> {name}
            {e.type === "symlink" ? " ↗" : ""}
          </div>
        );
      })}
      {level.truncated ? <div className="muted" style={pad}>More files not shown</div> : null}
    </>
  );
}

function Tree({ model, folder }: { model: AppModel; folder: RecentFolder }) {
  return (
    <div role="tree" aria-label={`Files in ${folder.label}`} className="tree">
      <Level model={model} folderId={folder.id} path="" depth={0} />
    </div>
  );
}

function Changes(p: { model: AppModel; state: AppState; folderId: string; version: string; refresh(): void; onCount(n: number): void; hidden: boolean }) {
  const { model, folderId } = p;
  const chatId = p.state.currentChatId;
  const b = model.backend;
  const [list, setList] = useState<Change[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [diff, setDiff] = useState<Diff | null>(null);
  const [undoing, setUndoing] = useState(false);
  const { onCount } = p;
  useEffect(() => {
    let live = true;
    if (!chatId) return void (setList([]), onCount(0));
    b.changesList(folderId, chatId).then(
      (a) => {
        if (!live) return;
        const l = (Array.isArray(a) ? a : ((a as { changes?: Change[] })?.changes ?? [])) as Change[];
        setList(l);
        onCount(l.length);
      },
      (e) => live && setError(messageOf(e)),
    );
    return () => void (live = false);
  }, [b, folderId, chatId, p.version, onCount]);
  useEffect(() => {
    let live = true;
    setDiff(null);
    if (!open || !chatId) return;
    b.changesDiff(folderId, chatId, open).then(
      (d) => live && setDiff(d as Diff),
      (e) => live && setError(messageOf(e)),
    );
    return () => void (live = false);
  }, [b, folderId, chatId, open, list]);
  const undo = async (path: string | null) => {
    if (!chatId) return;
    setUndoing(true);
    setError(null);
    try {
      const r = await undoChanges(
        { undo: async (pth, force) => (await b.changesUndo(folderId, chatId, pth ?? undefined, force)) as UndoAnswer, confirm: (q) => b.confirm(q) },
        path,
      );
      if (r.failures) setError(r.failures);
      if (open && r.undone.includes(open)) setOpen(null);
    } catch (err) {
      setError(messageOf(err));
    } finally {
      setUndoing(false);
      p.refresh();
    }
  };
  return (
    <section aria-label="Changes" className="changes" hidden={p.hidden}>
      {error ? <p className="error-text" role="alert">{error}</p> : null}
      {!chatId || !list.length ? (
        <p className="muted">No changes by Pellora in this chat.</p>
      ) : (
        <>
          {list.map((c) => (
            <div key={c.path} className="change">
              <div className="change-row">
                <button type="button" className="change-open" aria-expanded={open === c.path} onClick={() => setOpen(open === c.path ? null : c.path)}>
                  <span className="change-mark" aria-label={c.change}>
                    {changeMark(c.change)}
                  </span>{" "}
                  {c.path}
                  {c.changed_since ? <span title="Changed after Pellora's change"> edited since</span> : null}
                </button>
                <button type="button" aria-label={`Undo ${c.path}`} disabled={undoing} onClick={() => void undo(c.path)}>
                  Undo
                </button>
              </div>
              {open === c.path && diff ? (
                diff.binary ? (
                  <p className="muted">A binary file: no line diff.</p>
                ) : (
                  <pre className="diff">
                    {(diff.lines ?? []).map((l, i) => (
                      <div key={i} className={l.startsWith("+") ? "add" : l.startsWith("-") ? "del" : undefined}>
                        {l}
                      </div>
                    ))}
                    {diff.truncated ? <div className="muted">… cut short</div> : null}
                  </pre>
                )
              ) : null}
            </div>
          ))}
          <button type="button" disabled={undoing} onClick={() => void undo(null)}>
            Undo all
          </button>
        </>
      )}
    </section>
  );
}

function Background({ model, chatId, version }: { model: AppModel; chatId: string | null; version: string }) {
  const b = model.backend;
  const [list, setList] = useState<BackgroundCommand[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [tick, setTick] = useState(0);
  const read = useCallback(() => setTick((t) => t + 1), []);
  useEffect(() => {
    let live = true;
    if (!chatId) return void setList([]);
    b.backgroundList(chatId).then(
      (l) => live && setList((Array.isArray(l) ? l : []) as BackgroundCommand[]),
      () => live && setList([]),
    );
    return () => void (live = false);
  }, [b, chatId, version, tick]);
  const running = list.some((c) => c.running);
  useEffect(() => {
    if (!running) return;
    const t = setInterval(read, 3000);
    return () => clearInterval(t);
  }, [running, read]);
  if (!list.length) return null;
  return (
    <section aria-label="Background commands" className="background">
      <h3>Background commands</h3>
      {error ? <p className="error-text">{error}</p> : null}
      {list.map((c) => (
        <div key={c.id} className="bg-row">
          <code title={c.command}>{c.command}</code>
          <span className="muted">{backgroundLine(c)}</span>
          {c.running ? (
            <button
              type="button"
              aria-label={`Stop ${c.command}`}
              onClick={() =>
                b.backgroundStop(c.id).then(read, (e) => {
                  setError(messageOf(e));
                  read();
                })
              }
            >
              Stop
            </button>
          ) : null}
        </div>
      ))}
    </section>
  );
}

function CheckSwitch({ model, folder }: { model: AppModel; folder: RecentFolder & { check?: boolean } }) {
  const [on, setOn] = useState(folder.check !== false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setOn(folder.check !== false), [folder.check]);
  return (
    <div className="check-switch">
      <label title="Runs the project's typecheck, lint and tests after the agent's edits">
        <input
          type="checkbox"
          checked={on}
          onChange={(e) => void switchCheck(e.target.checked, setOn, (v) => model.backend.setWorkspaceCheck(folder.id, v), messageOf).then(setError)}
        />{" "}
        Check after edits
      </label>
      {error ? <p className="error-text">{error}</p> : null}
    </div>
  );
}

function Rules({ model, folder, version }: { model: AppModel; folder: RecentFolder & { rules?: string[] }; version: string }) {
  const b = model.backend;
  const [rules, setRules] = useState<string[]>(folder.rules ?? []);
  const [adding, setAdding] = useState(false);
  const [text, setText] = useState("");
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [n, setN] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    let live = true;
    b.permissions(folder.id, "").then(
      (p) => live && setRules((p?.rules ?? []).map(String)),
      () => {},
    );
    return () => void (live = false);
  }, [b, folder.id, version, n]);
  useEffect(() => {
    if (adding) field.current?.focus();
  }, [adding]);
  const add = async () => {
    try {
      await b.allowRule(folder.id, text.trim());
      setText("");
      setAdding(false);
      setFieldError(null);
    } catch (err) {
      setFieldError(messageOf(err));
    }
    setN(n + 1);
  };
  return (
    <section aria-label="Permissions" className="rules">
      <h3>Always allowed in this folder</h3>
      {rules.length ? (
        rules.map((r) => (
          <div key={r} className="rule">
            <code>{r}</code>{" "}
            <button
              type="button"
              className="link"
              aria-label={`Remove ${r}`}
              onClick={() => b.disallowRule(folder.id, r).then(() => (setError(null), setN(n + 1)), (e) => setError(messageOf(e)))}
            >
              Remove
            </button>
          </div>
        ))
      ) : (
        <p className="muted">No rules: what the mode doesn't allow asks each time.</p>
      )}
      {error ? <p className="error-text">{error}</p> : null}
      {adding ? (
        <form
          className="rule-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (text.trim()) void add();
          }}
        >
          <input ref={field} aria-label="New rule" placeholder="cmd.run: pnpm test*" value={text} onChange={(e) => setText(e.target.value)} />
          <button type="submit" disabled={!text.trim()}>
            Add
          </button>
          {fieldError ? <p className="error-text">{fieldError}</p> : null}
        </form>
      ) : (
        <button type="button" className="link" onClick={() => setAdding(true)}>
          Add a rule…
        </button>
      )}
    </section>
  );
}

function ExportRow({ model, folder }: { model: AppModel; folder: RecentFolder }) {
  const [running, setRunning] = useState(false);
  const [withGit, setWithGit] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setRunning(true);
    try {
      const summary = (await model.backend.exportZip(folder.id, folder.label, withGit)) as PackSummary | null;
      if (summary) {
        setStatus(exportLine(summary));
        setError(null);
      }
    } catch (err) {
      setError(messageOf(err));
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="export-row">
      <button type="button" disabled={running} onClick={() => void run()}>
        {running ? "Exporting…" : "Export .zip…"}
      </button>
      <label>
        <input type="checkbox" checked={withGit} onChange={(e) => setWithGit(e.target.checked)} /> with git history
      </label>
      {status ? <p className="status-line" role="status">{status}</p> : null}
      {error ? <p className="error-text">{error}</p> : null}
    </div>
  );
}
