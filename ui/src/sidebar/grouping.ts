// The chat list's date groups, by local calendar day.
import type { ChatSummary } from "../backend/types";

export const GROUPS = ["Today", "Yesterday", "Previous 7 days", "Older"] as const;
export type GroupName = (typeof GROUPS)[number];

// Local midnight `daysBack` calendar days before the day of `ms`. Days are
// counted on the calendar, not as 86,400,000 ms: a week with a clock change
// has a day of 23 or 25 hours.
const localMidnight = (ms: number, daysBack = 0): number => {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  if (daysBack) d.setDate(d.getDate() - daysBack);
  return d.getTime();
};

export function groupOf(updatedAt: string | null | undefined, now: number): GroupName {
  const day = updatedAt ? localMidnight(Date.parse(updatedAt)) : NaN;
  if (day >= localMidnight(now)) return "Today";
  if (day >= localMidnight(now, 1)) return "Yesterday";
  if (day >= localMidnight(now, 7)) return "Previous 7 days";
  return "Older";
}

// The groups in their order, each with its chats in the list's order; empty
// groups left out.
export function groupChats<T extends ChatSummary>(chats: T[], now: number): { name: GroupName; chats: T[] }[] {
  const by = new Map<GroupName, T[]>(GROUPS.map((g) => [g, []]));
  for (const c of chats) by.get(groupOf(c.updated_at, now))!.push(c);
  return GROUPS.filter((g) => by.get(g)!.length).map((name) => ({ name, chats: by.get(name)! }));
}

export type ListItem<T> = { kind: "group"; name: GroupName } | { kind: "chat"; chat: T };

// The groups as one list of headings and rows, for a list that renders only
// what is in view.
export function listItems<T extends ChatSummary>(groups: { name: GroupName; chats: T[] }[]): ListItem<T>[] {
  const out: ListItem<T>[] = [];
  for (const g of groups) {
    out.push({ kind: "group", name: g.name });
    for (const chat of g.chats) out.push({ kind: "chat", chat });
  }
  return out;
}
