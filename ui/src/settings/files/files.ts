// Texts and steps of the Files pane.

export const filesHint = (n: number | null): string =>
  n === null ? "" : `${n.toLocaleString("en-US")} file${n === 1 ? "" : "s"} Pellora can read`;

const pad = (n: number) => String(n).padStart(2, "0");

// "2026-03-01 Trip plan": the chat's local date and its title.
export function chatFolderLabel(chat: { title?: string | null; updated_at?: string | null }): string {
  const d = chat.updated_at ? new Date(chat.updated_at) : null;
  const date = d && !Number.isNaN(d.getTime()) ? `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}` : "";
  const title = chat.title?.trim() || "Untitled chat";
  return date ? `${date} ${title}` : title;
}

export interface EarlierDeps {
  sessions(): Promise<{ id: string; title?: string | null; updated_at?: string | null }[]>;
  files(sessionId: string): Promise<{ id?: string; file_id?: string; name?: string; kind?: string }[]>;
  save(sessionId: string, label: string, fileId: string, name: string): Promise<unknown>;
}

// Saves the files Pellora made in every chat, in order; `progress` gets the count so far.
export async function saveEarlierFiles(deps: EarlierDeps, progress: (n: number) => void): Promise<number> {
  let n = 0;
  const answer = await deps.sessions();
  const chats = Array.isArray(answer) ? answer : ((answer as { sessions?: unknown })?.sessions as typeof answer) ?? [];
  for (const chat of chats) {
    const files = await deps.files(chat.id);
    for (const f of (Array.isArray(files) ? files : []).filter((f) => f.kind === "output")) {
      await deps.save(chat.id, chatFolderLabel(chat), String(f.id ?? f.file_id ?? ""), f.name ?? "");
      progress(++n);
    }
  }
  return n;
}

export const savedText = (n: number): string => `Done: ${n} file${n === 1 ? "" : "s"} saved.`;
