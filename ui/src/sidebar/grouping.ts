// The chat list's date groups, by local calendar day.
import type { ChatSummary } from "../backend/types";

export const GROUPS = ["Today", "Yesterday", "Previous 7 days", "Older"] as const;
export type GroupName = (typeof GROUPS)[number];

const DAY = 86_400_000;

const localMidnight = (ms: number): number => {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};

export function groupOf(updatedAt: string | null | undefined, now: number): GroupName {
  const today = localMidnight(now);
  const day = updatedAt ? localMidnight(Date.parse(updatedAt)) : NaN;
  if (day >= today) return "Today";
  if (day >= today - DAY) return "Yesterday";
  if (day >= today - 7 * DAY) return "Previous 7 days";
  return "Older";
}

// The groups in their order, each with its chats in the list's order; empty
// groups left out.
export function groupChats<T extends ChatSummary>(chats: T[], now: number): { name: GroupName; chats: T[] }[] {
  const by = new Map<GroupName, T[]>(GROUPS.map((g) => [g, []]));
  for (const c of chats) by.get(groupOf(c.updated_at, now))!.push(c);
  return GROUPS.filter((g) => by.get(g)!.length).map((name) => ({ name, chats: by.get(name)! }));
}
