// A stand-in for the shell's page object, with the native side's two entry
// points (__deliver, __event) for tests to drive.
import type { PelloraBridge, ShellChannel } from "../shell";

export interface Call {
  cmd: string;
  args: unknown;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export class FakeShell implements PelloraBridge {
  calls: Call[] = [];
  private channels = new Map<number, (m: unknown) => void>();
  private listeners = new Map<string, Set<(p: unknown) => void>>();
  private nextId = 1;

  invoke(cmd: string, args?: Record<string, unknown> | ArrayBuffer): Promise<unknown> {
    return new Promise((resolve, reject) => this.calls.push({ cmd, args, resolve, reject }));
  }

  channel(onMessage: (message: unknown) => void): ShellChannel {
    const id = this.nextId++;
    this.channels.set(id, onMessage);
    return {
      id,
      toJSON: () => `__CHANNEL__:${id}`,
      close: () => {
        this.channels.delete(id);
      },
    };
  }

  listen(event: string, handler: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    // Each registration is its own, as the same handler may listen twice.
    const entry = (p: unknown) => handler(p);
    set.add(entry);
    return () => set!.delete(entry);
  }

  __deliver(id: number, message: unknown): void {
    this.channels.get(id)?.(message);
  }

  __event(name: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(name) ?? [])]) h(payload);
  }

  openChannels(): number[] {
    return [...this.channels.keys()];
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  last(): Call {
    const call = this.calls.at(-1);
    if (!call) throw new Error("no call was made");
    return call;
  }
}

// Installs a fake as window.__PELLORA__ for one test; the answer removes it.
export function installFakeShell(): { shell: FakeShell; uninstall(): void } {
  const g = globalThis as { window?: { __PELLORA__?: PelloraBridge } };
  const hadWindow = "window" in g;
  const shell = new FakeShell();
  g.window = { ...(g.window ?? {}), __PELLORA__: shell };
  return {
    shell,
    uninstall() {
      if (hadWindow) delete g.window!.__PELLORA__;
      else delete g.window;
    },
  };
}
