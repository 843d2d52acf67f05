import { afterAll, describe, expect, it } from "vitest";
import { groupChats, groupOf, listItems } from "./grouping";

// Local days in a zone away from UTC with a daylight-saving change inside the
// week (1 November 2026). Set before any date of the tables is made.
const savedTz = process.env.TZ;
process.env.TZ = "America/New_York";
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

describe("the chat list's date groups", () => {
  // Now: 2026-11-03 10:00 New York time.
  const now = () => new Date(2026, 10, 3, 10, 0).getTime();
  const local = (...p: [number, number, number, number?, number?]) => new Date(p[0], p[1], p[2], p[3] ?? 0, p[4] ?? 0).toISOString();

  it.each([
    ["this morning", local(2026, 10, 3, 0, 0), "Today"],
    ["later today (a clock ahead)", local(2026, 10, 3, 23, 0), "Today"],
    ["yesterday 23:59", local(2026, 10, 2, 23, 59), "Yesterday"],
    ["yesterday 00:00", local(2026, 10, 2, 0, 0), "Yesterday"],
    // The week holds the 25-hour day of 1 November: counting 7 × 24 hours back
    // from today's midnight would land at 01:00 and put this chat under Older.
    ["exactly 7 local days before today's midnight", local(2026, 9, 27, 0, 0), "Previous 7 days"],
    ["a minute before that", local(2026, 9, 26, 23, 59), "Older"],
    ["after midnight UTC but the evening before, locally", "2026-11-03T03:30:00Z", "Yesterday"],
    ["no date", null, "Older"],
    ["not a date", "soon", "Older"],
  ])("%s (%s) is under %s", (_name, updated, group) => {
    expect(groupOf(updated, now())).toBe(group);
  });

  it("keeps the list's order inside each group and leaves out empty groups", () => {
    const chats = [
      { id: "a", updated_at: local(2026, 10, 3, 9) },
      { id: "b", updated_at: local(2025, 0, 1) },
      { id: "c", updated_at: local(2026, 10, 3, 8) },
      { id: "d", updated_at: local(2026, 9, 30) },
    ];
    expect(groupChats(chats, now()).map((g) => [g.name, g.chats.map((c) => c.id)])).toEqual([
      ["Today", ["a", "c"]],
      ["Previous 7 days", ["d"]],
      ["Older", ["b"]],
    ]);
    expect(listItems(groupChats(chats, now())).map((i) => (i.kind === "group" ? i.name : i.chat.id))).toEqual([
      "Today", "a", "c", "Previous 7 days", "d", "Older", "b",
    ]);
  });
});
