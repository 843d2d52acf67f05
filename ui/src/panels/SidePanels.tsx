import "./panels.css";
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import type { AppModel, AppState } from "../app/model";
import { messageOf } from "../backend/status";
import { earlierLabel, groupFiles, previewTitle, type ChatFile } from "../app/panels";
import { FileCard, fileActions } from "../chat/Thread";

function Head({ title, children, close, closeLabel }: { title: string; children?: React.ReactNode; close(): void; closeLabel: string }) {
  return (
    <div className="panel-head">
      <h2 title={title}>{title}</h2>
      <div className="panel-buttons">
        {children}
        <button type="button" className="icon" aria-label={closeLabel} title={closeLabel} onClick={close}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}

// A page in a frame without same-origin access.
function PageFrame({ url, title, n }: { url: string; title: string; n: number }) {
  return <iframe key={n} className="panel-frame" title={title} src={url} sandbox="allow-scripts allow-forms allow-popups allow-modals" />;
}

export function CanvasPanel({ model, state }: { model: AppModel; state: AppState }) {
  const file = state.canvas!;
  const b = model.backend;
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setUrl(null);
    setError(null);
    b.pageUrl(file.file_id).then(
      (u) => live && setUrl(u),
      (e) => live && setError(messageOf(e)),
    );
    return () => void (live = false);
  }, [b, file.file_id]);
  const act = (p: Promise<unknown>) => p.catch((e) => setError(messageOf(e)));
  return (
    <aside className="panel side-panel" aria-label="Canvas">
      <Head title={file.name} close={() => model.side({ type: "closeCanvas" })} closeLabel="Close canvas">
        <button type="button" onClick={() => act(b.openFile(file.file_id, file.name))}>
          Open in browser
        </button>
        <button type="button" onClick={() => act(b.saveFileAs(file.file_id, file.name))}>
          Save as…
        </button>
      </Head>
      {error ? <p className="error-text" role="alert">{error}</p> : null}
      {url ? <PageFrame url={url} title={file.name} n={0} /> : !error ? <p className="muted">Opening the page…</p> : null}
    </aside>
  );
}

export function PagePanel({ model, state }: { model: AppModel; state: AppState }) {
  const page = state.page!;
  const b = model.backend;
  const [answer, setAnswer] = useState<{ url: string; path: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [n, setN] = useState(0);
  useEffect(() => {
    let live = true;
    setError(null);
    b.workspacePageUrl(page.workspaceId, page.href).then(
      (a) => live && setAnswer(a),
      (e) => live && (setAnswer(null), setError(`Couldn't show ${page.href}: ${messageOf(e)}`)),
    );
    return () => void (live = false);
  }, [b, page.workspaceId, page.href, n]);
  const shown = answer?.path || page.href;
  return (
    <aside className="panel side-panel" aria-label="Page">
      <Head title={shown} close={() => model.side({ type: "closePage" })} closeLabel="Close page">
        <button type="button" onClick={() => setN(n + 1)}>
          Reload
        </button>
        <button
          type="button"
          onClick={() => b.openWorkspaceLink(page.workspaceId, shown).catch((e) => setError(`Couldn't open ${shown}: ${messageOf(e)}`))}
        >
          Open in browser
        </button>
      </Head>
      {error ? <p className="error-text" role="alert">{error}</p> : null}
      {answer ? <PageFrame url={answer.url} title={shown} n={n} /> : !error ? <p className="muted">Opening the page…</p> : null}
    </aside>
  );
}

export function PreviewPanel({ model, state }: { model: AppModel; state: AppState }) {
  const url = state.preview!.url;
  const [n, setN] = useState(0);
  const [error, setError] = useState<string | null>(null);
  return (
    <aside className="panel side-panel" aria-label="Preview">
      <Head title={previewTitle(url)} close={() => model.side({ type: "hidePreview" })} closeLabel="Close preview">
        <button type="button" onClick={() => setN(n + 1)}>
          Reload
        </button>
        <button type="button" onClick={() => model.backend.openUrl(url).catch((e) => setError(messageOf(e)))}>
          Open in browser
        </button>
      </Head>
      {error ? <p className="error-text" role="alert">{error}</p> : null}
      <iframe
        key={n}
        className="panel-frame"
        title={`Preview of ${url}`}
        src={url}
        sandbox="allow-scripts allow-forms allow-same-origin allow-popups allow-modals"
      />
    </aside>
  );
}

function PanelFile({ f, model }: { f: ChatFile; model: AppModel }) {
  const file = { file_id: f.file_id ?? f.id ?? "", name: f.name, mime: f.type ?? f.mime ?? "", size: typeof f.size === "number" ? f.size : undefined };
  return <FileCard f={file} actions={fileActions(model)} />;
}

export function FilesPanel({ model, state }: { model: AppModel; state: AppState }) {
  const chatId = state.currentChatId;
  const [files, setFiles] = useState<ChatFile[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setError(null);
    if (!chatId) return void setFiles([]);
    model.backend.listFiles(chatId).then(
      (list) => live && setFiles(Array.isArray(list) ? (list as ChatFile[]) : []),
      (e) => live && setError(messageOf(e)),
    );
    return () => void (live = false);
  }, [model, chatId, state.filesVersion]);
  const section = (title: string, kind: string) => {
    const mine = (files ?? []).filter((f) => f.kind === kind);
    if (!mine.length) return null;
    return (
      <section aria-label={title}>
        <h3>{title}</h3>
        {groupFiles(mine).map((g) => (
          <div key={g.lead.file_id ?? g.lead.id ?? g.lead.name} className="file-group">
            <PanelFile f={g.lead} model={model} />
            {g.earlier.length ? (
              <details>
                <summary>{earlierLabel(g.earlier.length)}</summary>
                {g.earlier.map((f) => (
                  <PanelFile key={f.file_id ?? f.id ?? f.name} f={f} model={model} />
                ))}
              </details>
            ) : null}
          </div>
        ))}
      </section>
    );
  };
  return (
    <aside className="panel side-panel" aria-label="Files">
      <Head title="Files" close={() => model.toggleFiles()} closeLabel="Close files" />
      {error ? <p className="error-text" role="alert">{error}</p> : null}
      {files && !files.length && !error ? <p className="muted">No files in this chat yet. Attach one, or ask me to save an answer as a PDF.</p> : null}
      {section("Saved", "output")}
      {section("Uploaded", "upload")}
    </aside>
  );
}
