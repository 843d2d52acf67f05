export const SECTIONS = [
  ["account", "Vantorel account"],
  ["integrations", "Integrations"],
  ["skills", "Skills"],
  ["assistants", "Assistants"],
  ["memory", "Memory"],
  ["files", "Files"],
  ["advanced", "Advanced"],
] as const;

export type Section = (typeof SECTIONS)[number][0];

import type { Device } from "../backend/types";
import { here } from "../platform/words";

// "Last used <date>", from the last use, else the creation, else "never".
export function lastUsed(d: Device, format: (ms: number) => string = (ms) => new Date(ms).toLocaleDateString()): string {
  const when = d.last_used_at || d.created_at;
  const ms = when ? Date.parse(when) : NaN;
  return `Last used ${Number.isFinite(ms) ? format(ms) : "never"}`;
}

export const deviceName = (d: Device): string => `${d.label || "Unnamed device"}${d.current ? ` (${here("this Mac")})` : ""}`;

export const revokeQuestion = (d: Device): string =>
  `Sign out "${d.label || "this device"}"? It will need to sign in again.`;

// What the settings say when they open by themselves after the first sign-in.
export const SIGNED_IN_NOTE =
  "You're signed in to Pellora. Connect Vantorel Tessel below so Pellora can work with your organization's apps, or close Settings to start chatting.";
