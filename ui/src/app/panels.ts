// The right-hand panels beside the chat: which one is drawn, how showing
// one moves the others, the files panel's page groups, the preview's title.

export interface CanvasFile {
  file_id: string;
  name: string;
  mime?: string;
}

export interface PanelState {
  canvas: CanvasFile | null;
  page: { workspaceId: string; href: string } | null;
  preview: { url: string; open: boolean } | null;
  files: boolean;
  folder: boolean;
  activity: boolean;
}

export type Drawn = "canvas" | "page" | "preview" | "files" | "folder" | "activity" | null;

export function drawn(s: PanelState): Drawn {
  if (s.canvas) return "canvas";
  if (s.page) return "page";
  if (s.preview?.open) return "preview";
  if (s.files) return "files";
  if (s.folder) return "folder";
  if (s.activity) return "activity";
  return null;
}

const hidden = (p: PanelState["preview"]) => (p ? { ...p, open: false } : null);

export type PanelAction =
  | { type: "canvas"; file: CanvasFile }
  | { type: "page"; workspaceId: string; href: string }
  | { type: "preview"; url: string }
  | { type: "hidePreview" }
  | { type: "togglePreview" }
  | { type: "files" }
  | { type: "folder" }
  | { type: "activity" }
  | { type: "closeCanvas" }
  | { type: "closePage" }
  | { type: "close" }
  | { type: "chatChanged" };

export function panelReducer(s: PanelState, a: PanelAction): PanelState {
  switch (a.type) {
    case "canvas":
      return { ...s, canvas: a.file, files: false, folder: false, preview: hidden(s.preview), page: null };
    case "page":
      return { ...s, page: { workspaceId: a.workspaceId, href: a.href }, files: false, folder: false, canvas: null, preview: hidden(s.preview) };
    case "preview":
      return { ...s, preview: { url: a.url, open: true }, files: false, folder: false, canvas: null, page: null };
    case "hidePreview":
      return { ...s, preview: hidden(s.preview) };
    case "togglePreview":
      if (!s.preview) return s;
      if (s.preview.open) return { ...s, preview: hidden(s.preview) };
      return panelReducer(s, { type: "preview", url: s.preview.url });
    case "files":
      return { ...s, canvas: null, page: null, preview: hidden(s.preview), folder: false, files: !s.files };
    case "folder":
      return { ...s, canvas: null, page: null, preview: hidden(s.preview), files: false, folder: !s.folder };
    case "activity":
      return { ...s, canvas: null, page: null, preview: hidden(s.preview), files: false, folder: false, activity: true };
    case "closeCanvas":
      return { ...s, canvas: null };
    case "closePage":
      return { ...s, page: null };
    // Escape: the panel drawn goes, and one a flag keeps under it shows again.
    case "close":
      switch (drawn(s)) {
        case "canvas":
          return { ...s, canvas: null };
        case "page":
          return { ...s, page: null };
        case "preview":
          return { ...s, preview: hidden(s.preview) };
        case "files":
          return { ...s, files: false };
        case "folder":
          return { ...s, folder: false };
        case "activity":
          return { ...s, activity: false };
        default:
          return s;
      }
    case "chatChanged":
      return { ...s, canvas: null, page: null, preview: null };
  }
}

export interface ChatFile {
  id?: string;
  file_id?: string;
  name: string;
  type?: string;
  mime?: string;
  kind?: string;
  size?: number;
}

export interface FileGroup {
  lead: ChatFile;
  earlier: ChatFile[];
}

// A page's base name and version: "report-v3.html" is version 3 of "report".
export function pageVersion(name: string): { base: string; version: number } | null {
  const m = /^(.*)\.html?$/i.exec(name);
  if (!m) return null;
  const v = /^(.*)-v(\d+)$/.exec(m[1]);
  return v ? { base: v[1], version: Number(v[2]) } : { base: m[1], version: 1 };
}

const isPage = (f: ChatFile) => (f.type ?? f.mime) === "text/html";

// Pages of one base form a group led by the highest version (the others
// folded under it, highest first); other files stand alone; groups keep the
// order of their first file.
export function groupFiles(files: ChatFile[]): FileGroup[] {
  const groups: { key: string | null; members: { f: ChatFile; v: number }[] }[] = [];
  const byBase = new Map<string, (typeof groups)[number]>();
  for (const f of files) {
    const pv = isPage(f) ? pageVersion(f.name) : null;
    if (!pv) {
      groups.push({ key: null, members: [{ f, v: 0 }] });
      continue;
    }
    let g = byBase.get(pv.base);
    if (!g) {
      g = { key: pv.base, members: [] };
      byBase.set(pv.base, g);
      groups.push(g);
    }
    g.members.push({ f, v: pv.version });
  }
  return groups.map((g) => {
    // A stable sort: equal versions keep their order.
    const sorted = [...g.members].sort((a, b) => b.v - a.v);
    return { lead: sorted[0].f, earlier: sorted.slice(1).map((m) => m.f) };
  });
}

export function earlierLabel(n: number): string {
  return n === 1 ? "1 earlier version" : `${n} earlier versions`;
}

export function previewTitle(url: string): string {
  try {
    const u = new URL(url);
    if ((u.protocol === "http:" || u.protocol === "https:") && /^\/p\/[^/]+\//.test(u.pathname))
      return `Remote preview · ${u.host}`;
  } catch {
    // Not a URL: shown as it is below.
  }
  return url.replace(/^http:\/\//, "").replace(/\/$/, "");
}
