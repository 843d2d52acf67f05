// The page side of the native shell: the object that the shell's user script
// defines in the main world. Only the backend module talks to it.

export interface ShellChannel {
  id: number;
  // "__CHANNEL__:<id>", the form a command argument takes.
  toJSON(): string;
  close(): void;
}

export interface PelloraBridge {
  invoke(cmd: string, args?: Record<string, unknown> | ArrayBuffer): Promise<unknown>;
  channel(onMessage: (message: unknown) => void): ShellChannel;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __PELLORA__?: PelloraBridge;
  }
}

// The text a call fails with when the page runs outside the app's window
// (a plain browser on the development server).
export const NO_SHELL = "the Pellora window is not available";

// Looked up on every use: the shell may define the object after this module loads.
export function currentShell(): PelloraBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__PELLORA__;
}
