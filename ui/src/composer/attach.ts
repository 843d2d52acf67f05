// One attached file: its name, the types the Hub reads, and the states of
// its upload.

export interface Attachment {
  name: string;
  state: "uploading" | "ready" | "error";
  progress: number;
  fileId?: string;
  chars?: number;
  error?: string;
}

const EXTENSIONS = ["pdf", "docx", "xlsx", "csv", "txt", "md", "zip"];

export function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function supported(name: string): boolean {
  return EXTENSIONS.includes(extensionOf(name));
}

export function unsupportedText(name: string): string {
  return `${name}: this file type isn't supported yet. Use PDF, DOCX, XLSX, CSV or text.`;
}

export function progressOf(sent: number, total: number): number {
  return total === 0 ? 1 : Math.min(1, sent / total);
}

export function readyText(chars: number, locale?: string): string {
  return `${chars.toLocaleString(locale)} characters · ready`;
}

export interface AttachOps {
  ensureChat(): Promise<string>;
  uploadFile(chatId: string, path: string, onProgress: (p: { sent: number; total: number }) => void): Promise<{ file_id: string; chars: number }>;
  filesChanged(): void;
}

// Attaches the file at `path`, reporting each state through `show`; a later
// attach or a removal makes `current` false and its updates are dropped.
export async function attach(
  path: string,
  ops: AttachOps,
  show: (a: Attachment) => void,
  current: () => boolean,
  errorText: (err: unknown) => string,
): Promise<void> {
  const name = fileName(path);
  if (!supported(name)) return show({ name, state: "error", progress: 0, error: unsupportedText(name) });
  let a: Attachment = { name, state: "uploading", progress: 0 };
  show(a);
  try {
    const chatId = await ops.ensureChat();
    const done = await ops.uploadFile(chatId, path, (p) => {
      if (!current()) return;
      a = { ...a, progress: progressOf(p.sent, p.total) };
      show(a);
    });
    if (!current()) return;
    show({ name, state: "ready", progress: 1, fileId: done.file_id, chars: done.chars });
    ops.filesChanged();
  } catch (err) {
    if (current()) show({ name, state: "error", progress: a.progress, error: errorText(err) });
  }
}
