// Relative times and dates of the activity panel and the map.

// "just now", "5 min ago", "1 h ago", "3 d ago"; "" when the time can't be read.
export function relativeTime(when: string | number | null | undefined, nowMs: number): string {
  if (when === null || when === undefined || when === "") return "";
  const ms = typeof when === "number" ? when * 1000 : Date.parse(when);
  if (!Number.isFinite(ms)) return "";
  const s = Math.max(0, Math.floor((nowMs - ms) / 1000));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

const FORMAT = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });

export function shortDate(value: unknown): string {
  if (typeof value !== "string" && typeof value !== "number") return String(value ?? "");
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? String(value) : FORMAT.format(d);
}
