// Whether the Fully free confirmation is up: asked for by the mode menu and
// by /mode free, answered by the dialog.
import { useSyncExternalStore } from "react";

let asking = false;
const subs = new Set<() => void>();

export function askFullyFree(on = true): void {
  asking = on;
  for (const fn of [...subs]) fn();
}

export function useFullyFreeAsked(): boolean {
  return useSyncExternalStore(
    (fn) => (subs.add(fn), () => void subs.delete(fn)),
    () => asking,
    () => asking,
  );
}
