// The bridge object through which every component reaches the native side.
import { HubRequestError, toHubRequestError } from "./errors";
import { currentShell, NO_SHELL, type PelloraBridge } from "./shell";

export type CommandArgs = Record<string, unknown>;

// The pending connect link; `org` is null when the link named none.
export interface ConnectLink {
  app: string;
  org: string | null;
}

export interface Backend {
  // Calls a command with one JSON object; rejects with the command's error value.
  call<T = unknown>(cmd: string, args?: CommandArgs | ArrayBuffer): Promise<T>;
  // Calls a streaming command with a fresh channel under `key` ("onEvent",
  // "onProgress", "onOutput"); `onMessage` gets each message in order, and the
  // channel closes when the command settles.
  stream<T = unknown>(
    cmd: string,
    args: CommandArgs,
    key: string,
    onMessage: (message: unknown) => void,
  ): Promise<T>;
  // Listens to a shell event; the answer stops listening (calling it twice is harmless).
  listen(event: string, handler: (payload: unknown) => void): () => void;
  // Relays one REST request to the Hub; rejects with a HubRequestError.
  hubRequest<T = unknown>(method: string, path: string, body?: unknown, hubUrl?: string): Promise<T>;
  // A step of the launch timeline; not awaited, errors ignored.
  launchMark(step: string): void;
  takeConnectLink(): Promise<ConnectLink | null>;
  onConnectLink(callback: () => void): () => void;
}

// Members left undefined are left out, as JSON would: the shell passes the
// object on as it is.
function defined(args: CommandArgs): CommandArgs {
  const out: CommandArgs = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

// Handlers run inside the shell's delivery: one that throws must not stop the
// messages and events after it.
function guarded<T>(what: string, fn: (value: T) => void): (value: T) => void {
  return (value: T) => {
    try {
      fn(value);
    } catch (err) {
      console.error(`${what} handler failed`, err);
    }
  };
}

export function createBackend(shell: () => PelloraBridge | undefined = currentShell): Backend {
  const call = <T>(cmd: string, args?: CommandArgs | ArrayBuffer): Promise<T> => {
    const s = shell();
    if (!s) return Promise.reject(NO_SHELL);
    try {
      if (args === undefined) return s.invoke(cmd) as Promise<T>;
      return s.invoke(cmd, args instanceof ArrayBuffer ? args : defined(args)) as Promise<T>;
    } catch (err) {
      return Promise.reject(err);
    }
  };

  const backend: Backend = {
    call,

    async stream<T>(cmd: string, args: CommandArgs, key: string, onMessage: (m: unknown) => void) {
      const s = shell();
      if (!s) throw NO_SHELL;
      const channel = s.channel(guarded(`${cmd} channel`, onMessage));
      try {
        return await call<T>(cmd, { ...args, [key]: channel.toJSON() });
      } finally {
        channel.close();
      }
    },

    listen(event, handler) {
      const s = shell();
      if (!s) return () => {};
      let stop: (() => void) | undefined = s.listen(event, guarded(`${event} event`, handler));
      return () => {
        const once = stop;
        stop = undefined;
        once?.();
      };
    },

    async hubRequest<T>(method: string, path: string, body?: unknown, hubUrl?: string) {
      try {
        return await call<T>("hub_request", { method, path, body, hubUrl });
      } catch (err) {
        throw toHubRequestError(err);
      }
    },

    launchMark(step) {
      call("launch_mark", { step }).catch(() => {});
    },

    takeConnectLink() {
      return call<ConnectLink | null>("take_connect_link");
    },

    onConnectLink(callback) {
      return backend.listen("connect-link", () => callback());
    },
  };
  return backend;
}

export { HubRequestError };
