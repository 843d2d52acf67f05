// What a turn opens beside the chat by itself: a page the agent made, the
// preview of an app it started.
import type { ChatState, OutputFile } from "./state";

// The newest page the last reply made that this page has not shown yet;
// every page it made is remembered as shown.
export function madePage(chat: ChatState, shown: Set<string>): OutputFile | null {
  const last = chat.messages.at(-1);
  if (!last || last.role !== "assistant") return null;
  let page: OutputFile | null = null;
  for (const f of last.outputs ?? []) {
    if (f.mime !== "text/html" || shown.has(f.file_id)) continue;
    shown.add(f.file_id);
    page = f;
  }
  return page;
}

interface PreviewRow {
  preview_id?: unknown;
  session_id?: unknown;
  state?: unknown;
  url?: unknown;
}

const rows = (list: unknown): PreviewRow[] =>
  (Array.isArray(list) ? list : []).filter((p): p is PreviewRow => !!p && typeof p === "object");

// Remembers the ids of a previews list.
export function knowPreviews(list: unknown, known: Set<string>): void {
  for (const p of rows(list)) if (typeof p.preview_id === "string") known.add(p.preview_id);
}

// The URL of the first preview of the chat that is new in `list` and still
// alive; every new id is remembered.
export function newPreview(list: unknown, known: Set<string>, chatId: string): string | null {
  let url: string | null = null;
  for (const p of rows(list)) {
    if (typeof p.preview_id !== "string" || known.has(p.preview_id)) continue;
    known.add(p.preview_id);
    if (url === null && p.session_id === chatId && p.state !== "destroyed" && typeof p.url === "string" && p.url) url = p.url;
  }
  return url;
}
