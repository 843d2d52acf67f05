// Words of the thread: tool-card titles and states, approval and plan words,
// file kinds and sizes, and what a reply's footer offers.
import type { Approval, Message, Tool } from "./state";

const TITLES: Record<string, [string, string]> = {
  "web-research": ["Searching the web", "Searched the web"],
  "file-analysis": ["Reading the file", "Read the file"],
  "table-analysis": ["Calculating over the spreadsheet", "Calculated over the spreadsheet"],
  "vantorel-expert": ["Checking Vantorel's source", "Checked Vantorel's source"],
  "app-action": ["Acting in your app", "Acted in your app"],
  page: ["Making the page", "Made the page"],
};

const plural = (c: number, word: string) => `${c} ${c === 1 ? word : word === "search" ? "searches" : `${word}s`}`;

export function toolTitle(t: Tool): string {
  if (t.state === "stopped") return "Stopped";
  const [running, done] = TITLES[t.tool] ?? ["Tool", "Tool"];
  let title = running;
  if (t.state !== "running") title = done;
  else
    switch (t.step) {
      case "queued":
        title = "Starting the agent";
        break;
      case "thinking":
        title = t.tool === "web-research" ? "Planning the search" : running;
        break;
      case "searching":
        title = t.tool === "vantorel-expert" ? "Searching Vantorel's docs and code" : "Searching the web";
        break;
      case "reading":
        title =
          t.count !== undefined && t.tool === "web-research"
            ? `Reading ${plural(t.count, "page")}`
            : t.count !== undefined && t.tool === "vantorel-expert"
              ? `Reading ${plural(t.count, "source")}`
              : running;
        break;
      case "writing":
        title = "Writing the answer";
        break;
    }
  if (t.tool === "app-action" && typeof t.inputs.app === "string") title = title.replace("your app", t.inputs.app);
  return title;
}

export function toolStatus(t: Tool): string {
  if (t.state !== "running") return t.state;
  if (t.step === "searching" && t.count !== undefined) return plural(t.count, "search");
  if (t.step) return "";
  return t.status || "starting";
}

export function toolTime(t: Tool, now: number): string {
  if (t.state === "running") return `${Math.max(0, Math.floor((now - t.startedAt) / 1000))}s`;
  return `${(t.durationS ?? 0).toFixed(1)}s`;
}

// The alert of a failed tool: the raw result's error (the tool's own while
// the raw result is not there), its HTTP status unless the error names it,
// and the kickoff id.
export function failureLine(t: Tool, rawResult?: unknown): string {
  const r = rawResult && typeof rawResult === "object" ? (rawResult as Record<string, unknown>) : {};
  const error = typeof r.error === "string" && r.error ? r.error : t.error || "The tool failed.";
  const status = typeof r.http_status === "number" || (typeof r.http_status === "string" && r.http_status) ? String(r.http_status) : null;
  let line = error;
  if (status && !error.includes(status)) line += ` · HTTP ${status}`;
  if (t.kickoffId) line += ` · kickoff ${t.kickoffId}`;
  return line;
}

// The icons of tool rows and cards; components draw them.
export type Icon = "web" | "file" | "table" | "source" | "app" | "page" | "connect" | "docs" | "save" | "folder" | "tool" | "agent" | "plan" | "shield";
export type Head = { kind: "spinner" } | { kind: "failed" } | { kind: "stopped" } | { kind: "logo"; app: string } | { kind: "icon"; icon: Icon };

const CARD_ICONS: Record<string, Icon> = {
  "web-research": "web",
  "file-analysis": "file",
  "table-analysis": "table",
  "vantorel-expert": "source",
  "app-action": "app",
  page: "page",
};

const AGENT_ICONS: Record<string, Icon> = {
  web_research: "web",
  app_action: "app",
  connect_app: "connect",
  vantorel_tessel: "source",
  vantorel_docs: "docs",
  file_question: "file",
  make_page: "page",
  save_file: "save",
  workspace: "folder",
};

const own = (table: Record<string, Icon>, tool: string): Icon | undefined => (Object.hasOwn(table, tool) ? table[tool] : undefined);

// The icon at the head of a tool card.
export function cardHead(t: Tool): Head {
  if (t.state === "running") return { kind: "spinner" };
  if (t.tool === "app-action" && typeof t.inputs.app === "string" && t.inputs.app) return { kind: "logo", app: t.inputs.app };
  return { kind: "icon", icon: own(CARD_ICONS, t.tool) ?? "tool" };
}

// The mark at the start of an agent group's row.
export function agentMark(t: Tool): Head {
  if (t.state === "running") return { kind: "spinner" };
  if (t.state === "failed") return { kind: "failed" };
  if (t.state === "stopped") return { kind: "stopped" };
  return { kind: "icon", icon: own(AGENT_ICONS, t.tool) ?? "agent" };
}

// The icon at the head of an approval card with a title.
export function approvalHead(a: Approval): Head {
  if (a.kind === "plan") return { kind: "icon", icon: "plan" };
  if (a.app) return { kind: "logo", app: a.app };
  return { kind: "icon", icon: "shield" };
}

// An expanded agent group's inputs: those neither empty nor null, each
// as its text, or as JSON indented by two spaces.
export function shownInputs(inputs: Record<string, unknown>): [string, string][] {
  const out: [string, string][] = [];
  for (const [name, v] of Object.entries(inputs)) {
    if (v === null || v === undefined || v === "") continue;
    if (Array.isArray(v) ? v.length === 0 : typeof v === "object" && Object.keys(v as object).length === 0) continue;
    out.push([name, typeof v === "string" ? v : JSON.stringify(v, null, 2)]);
  }
  return out;
}

export const OUTCOME_WORDS: Record<string, string> = {
  confirm: "Approved",
  cancel: "Cancelled",
  typed: "Answered in the chat",
  left: "Left behind (nothing ran)",
};

export const STEP_WORDS: Record<string, string> = {
  pending: "Not started",
  running: "Running",
  done: "Done",
  failed: "Failed",
  waiting: "Waiting for your reply",
  skipped: "Skipped",
};

// The approve button of an action card with items, and what it sends.
export function approveButton(kept: boolean[]): { label: string; text: string; items?: number[]; disabled: boolean } {
  const n = kept.length;
  const idx = kept.flatMap((k, i) => (k ? [i] : []));
  if (n === 0) return { label: "Approve", text: "Approve", disabled: false };
  if (idx.length === n) return { label: "Approve all", text: "Approve all", disabled: false };
  return {
    label: `Approve ${idx.length} of ${n}`,
    text: `Approve ${idx.map((i) => i + 1).join(", ")}`,
    items: idx,
    disabled: idx.length === 0,
  };
}

const KINDS: Record<string, string> = {
  "application/pdf": "PDF",
  "text/markdown": "Markdown",
  "text/html": "Page",
  "text/csv": "CSV",
  "text/plain": "Text",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "Word",
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "Excel",
};

export const fileKind = (mime: string): string => KINDS[mime] ?? "File";
export const fileBadge = (mime: string): string => fileKind(mime).slice(0, 3).toUpperCase();

export function fileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export type FileAction = "open" | "reveal" | "save";
const DOING: Record<FileAction, string> = { open: "Opening", reveal: "Finding", save: "Saving" };

// The line under a file card's name: the kind, the size, then the action
// under way or the note of the last one.
export function fileLine(f: { mime: string; size?: number }, doing: FileAction | null, saved: boolean): string {
  let line = fileKind(f.mime) === "File" ? f.mime || "File" : fileKind(f.mime);
  if (typeof f.size === "number") line += ` · ${fileSize(f.size)}`;
  if (doing) line += ` · ${DOING[doing]}…`;
  else if (saved) line += " · Saved";
  return line;
}

// The error a file card shows for a failed action.
export function fileError(action: FileAction, message: string): string {
  return action === "reveal" && message.includes("not_saved") ? "Not in your Pellora folder: use Save as…" : message;
}

// Whether the thinking dots show under a streaming reply.
export function thinking(m: Message): boolean {
  if (m.status !== "streaming" || m.tools.some((t) => t.state === "running") || (m.ui && m.ui.length)) return false;
  return !m.content || m.parts?.at(-1)?.kind === "tool";
}

// The last `n` lines of streamed output, a final newline ignored.
export function tailLines(text: string, n = 12): string {
  const lines = text.replace(/\n$/, "").split("\n");
  return lines.slice(-n).join("\n");
}
