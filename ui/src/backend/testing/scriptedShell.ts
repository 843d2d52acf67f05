// A shell whose calls answer at once from a script: a function of the command
// and its arguments that returns the value, or throws the command's error.
import { createBackend, type Backend } from "../backend";
import type { PelloraBridge, ShellChannel } from "../shell";

export type Answer = (cmd: string, args: Record<string, unknown>) => unknown;

export interface Scripted {
  backend: Backend;
  calls: { cmd: string; args: Record<string, unknown> }[];
  // Hub requests made, as "METHOD path".
  requests(): string[];
  event(name: string, payload: unknown): void;
}

export function scriptedShell(answer: Answer): Scripted {
  const calls: Scripted["calls"] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  let next = 1;
  const shell: PelloraBridge = {
    invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      try {
        return Promise.resolve(answer(cmd, a));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    channel(): ShellChannel {
      const id = next++;
      return { id, toJSON: () => `__CHANNEL__:${id}`, close() {} };
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set!.delete(handler);
    },
  };
  return {
    backend: createBackend(() => shell),
    calls,
    requests: () =>
      calls.filter((c) => c.cmd === "hub_request").map((c) => `${String(c.args.method)} ${String(c.args.path)}`),
    event(name, payload) {
      for (const h of [...(listeners.get(name) ?? [])]) h(payload);
    },
  };
}

// A Hub relay from a table of "METHOD path" → answer (a function may throw).
export function hubTable(
  table: Record<string, unknown | ((body: unknown) => unknown)>,
  native: Record<string, unknown | ((args: Record<string, unknown>) => unknown)> = {},
): Answer {
  return (cmd, args) => {
    if (cmd === "hub_request") {
      const key = `${String(args.method)} ${String(args.path)}`;
      if (!(key in table)) throw { message: `not_found: ${key}`, status: 404, detail: null };
      const v = table[key];
      return typeof v === "function" ? (v as (b: unknown) => unknown)(args.body) : v;
    }
    if (cmd in native) {
      const v = native[cmd];
      return typeof v === "function" ? (v as (a: Record<string, unknown>) => unknown)(args) : v;
    }
    return null;
  };
}
