// The Hub status of the sidebar and its tooltip.
export type HubStatus = "offline" | "syncing" | "connected";

// A reply that is reconnecting to the Hub counts as offline too.
export function hubStatus(f: { sendOffline: boolean; listOffline: boolean; streamOffline?: boolean; syncing: number }): HubStatus {
  if (f.sendOffline || f.listOffline || f.streamOffline) return "offline";
  return f.syncing > 0 ? "syncing" : "connected";
}

export const STATUS_WORD: Record<HubStatus, string> = {
  connected: "Connected",
  syncing: "Syncing…",
  offline: "Offline",
};

export function statusTooltip(status: HubStatus, hubUrl: string | null): string {
  const base = hubUrl ? `Pellora Hub at ${hubUrl}` : "Pellora Hub";
  if (status === "syncing") return `Refreshing your chats and Vantorel connections. ${base}`;
  if (status === "offline") return `Can't reach the ${base}. Is Tailscale on?`;
  return base;
}

// Errors the UI branches on are told apart by their text.
export const isUnreachable = (err: unknown): boolean => String(messageOf(err)).startsWith("unreachable");

export function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string")
    return (err as { message: string }).message;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}
