import { memo, useEffect, useSyncExternalStore, type ComponentType } from "react";
import type { MarkdownProps } from "./markdown";

// The Markdown stack (parser, GFM, highlighting) is over a third of the
// page's script and no first screen needs it: it is a chunk of its own,
// fetched in the background once the chat screen is painted (App) or when a
// text first needs it; a text drawn before it arrives shows as written.
type Render = ComponentType<MarkdownProps>;
let render: Render | null = null;
let loading: Promise<void> | null = null;
const waiting = new Set<() => void>();

export function loadMarkdown(): Promise<void> {
  loading ??= import("./MarkdownRender").then(
    (m) => {
      render = m.MarkdownRender;
      for (const wake of waiting) wake();
    },
    (e: unknown) => {
      // A later text asks again.
      loading = null;
      throw e;
    },
  );
  return loading;
}

// After the next paint, when the page is idle.
export function preloadMarkdown(): void {
  const load = () => void loadMarkdown().catch(() => {});
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (typeof requestIdleCallback === "function") requestIdleCallback(load, { timeout: 1000 });
      else load();
    }, 0),
  );
}

const subscribe = (wake: () => void) => {
  waiting.add(wake);
  return () => waiting.delete(wake);
};
const current = () => render;

export const Markdown = memo(function Markdown(props: MarkdownProps) {
  const Loaded = useSyncExternalStore(subscribe, current, current);
  useEffect(() => {
    if (!Loaded) void loadMarkdown().catch(() => {});
  }, [Loaded]);
  if (Loaded) return <Loaded {...props} />;
  return <div className="markdown stream-plain">{props.text}</div>;
});
