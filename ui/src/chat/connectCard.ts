// The connect card drawn into a reply: its status line through the stages
// of the connect flow, and what its button shows.
import type { ConnectResult } from "../connections/flow";
import { browserNote, resultMessage } from "../connections/flow";

export type ConnectStage =
  | { kind: "idle" }
  | { kind: "starting" }
  | { kind: "opened" }
  | { kind: "browser" }
  | { kind: "result"; result: ConnectResult }
  | { kind: "failed"; error: string };

export interface ConnectProps {
  org: string;
  slug: string;
  name: string;
  accounts: string[];
}

export function connectProps(p: Record<string, unknown>): ConnectProps {
  const slug = typeof p.slug === "string" ? p.slug : "";
  return {
    org: typeof p.org === "string" ? p.org : "",
    slug,
    name: typeof p.name === "string" && p.name ? p.name : slug || "the app",
    accounts: Array.isArray(p.accounts) ? p.accounts.filter((a): a is string => typeof a === "string") : [],
  };
}

export interface ConnectView {
  line: string;
  error: boolean;
  // The button's text, or null when "✓ Connected" stands in its place.
  button: string | null;
  disabled: boolean;
}

export function connectView(stage: ConnectStage, p: ConnectProps): ConnectView {
  const button = `Connect ${p.name}`;
  const muted = (line: string): ConnectView => ({ line, error: false, button, disabled: false });
  const before = p.accounts.length ? `Connected: ${p.accounts.join(", ")}` : p.org;
  switch (stage.kind) {
    case "idle":
      return muted(before);
    case "starting":
      return { line: before, error: false, button: "Opening…", disabled: true };
    case "opened":
      return muted(
        `Opened in the Vantorel window: sign in to ${p.name} there and allow access (if its card is only highlighted, click it first). The window closes by itself once it's connected.`,
      );
    case "browser":
      return muted(browserNote(p.name));
    case "failed":
      return { line: stage.error, error: true, button, disabled: false };
    case "result": {
      const named = stage.result.connection?.name || "";
      switch (stage.result.state) {
        case "connected":
          return { line: `Connected${named ? `: ${named}` : ""}.`, error: false, button: null, disabled: false };
        case "unconfirmed":
          return muted(
            `Added${named ? ` “${named}”` : ""}, but the Vantorel window closed before the authorization finished: if it didn't, connect again.`,
          );
        case "closed":
          return muted("The Vantorel window closed before the connection was made.");
        case "timeout":
          return muted("No connection came through yet. Once it's made, ask again.");
        case "moved":
        case "not_offered":
          return { line: resultMessage(stage.result.state, p.name), error: true, button, disabled: false };
      }
    }
  }
}
