import type { AppModel, AppState } from "../app/model";
import { FolderPanel } from "../folder/FolderPanel";
import { CanvasPanel, FilesPanel, PagePanel, PreviewPanel } from "../panels/SidePanels";
import { drawn } from "../app/panels";

// The one right-hand panel, in order of precedence; null when none is shown.
export function sidePanelOf(state: AppState) {
  const p = state.panels;
  return drawn({ canvas: state.canvas, page: state.page, preview: state.preview, files: p.files, folder: p.folder, activity: p.activity });
}

export function SidePanel({ model, state, send }: { model: AppModel; state: AppState; send(text: string): void }) {
  switch (sidePanelOf(state)) {
    case "canvas":
      return <CanvasPanel key={state.canvas!.file_id} model={model} state={state} />;
    case "page":
      return <PagePanel key={`${state.page!.workspaceId}:${state.page!.href}`} model={model} state={state} />;
    case "preview":
      return <PreviewPanel model={model} state={state} />;
    case "files":
      return <FilesPanel model={model} state={state} />;
    case "folder":
      return <FolderPanel model={model} state={state} send={send} />;
    case "activity":
      return (
        <aside className="panel" aria-label="Activity">
          <h2>Activity</h2>
        </aside>
      );
    default:
      return null;
  }
}
