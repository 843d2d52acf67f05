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

// The first instant of each group but the last, newest first: a chat belongs
// to the first group whose start it is not before. A moment is on or after a
// local midnight exactly when its own day's midnight is, so comparing the
// moment itself groups by calendar day.
function groupStarts(now: number): number[] {
  return [localMidnight(now), localMidnight(now, 1), localMidnight(now, 7)];
}

// The start of the day `now` is in: the groups change only when it does.
export const dayOf = (now: number): number => localMidnight(now);

function groupIn(updatedAt: string | null | undefined, starts: number[]): GroupName {
  const at = updatedAt ? Date.parse(updatedAt) : NaN;
  for (let i = 0; i < starts.length; i++) if (at >= starts[i]) return GROUPS[i];
  return "Older";
}

export function groupOf(updatedAt: string | null | undefined, now: number): GroupName {
  return groupIn(updatedAt, groupStarts(now));
}

// The groups in their order, each with its chats in the list's order; empty
// groups left out.
export function groupChats<T extends ChatSummary>(chats: T[], now: number): { name: GroupName; chats: T[] }[] {
  const starts = groupStarts(now);
  const by = new Map<GroupName, T[]>(GROUPS.map((g) => [g, []]));
  for (const c of chats) by.get(groupIn(c.updated_at, starts))!.push(c);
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
