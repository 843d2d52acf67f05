// The Stop all sentence and its questions.
import type { StopState } from "../backend/types";

interface Said {
  said?: string;
  by?: string;
}

export function stopSentence(s: StopState | null | undefined): string {
  if (!s?.stopped) return "Stop all: off.";
  const parts: string[] = [];
  const user = s.user as Said | null | undefined;
  const org = s.org as Said | null | undefined;
  if (user) parts.push(`yours (${user.said ?? ""})`);
  if (org) parts.push(`your organization's (${org.said ?? ""})${s.org_admin ? "" : ": an admin of it lifts it"}`);
  return `Stop all is on — schedules paused, no write runs: ${parts.join("; ")}.`;
}

export const STOP_IDLE =
  "Stop all pauses your schedules, stops your running replies and refuses every write until you resume. Reads and the chat go on.";

export const stopQuestion = (org: boolean): string =>
  org
    ? "Stop Pellora for your whole organization? Everyone's schedules there pause, running replies stop, and no write runs until an admin resumes it."
    : "Stop everything? Your schedules pause, your running replies stop, and no write runs until you resume.";

// Which buttons the Stop all section shows.
export function stopButtons(s: StopState | null | undefined) {
  const user = s?.user as Said | null | undefined;
  return {
    resume: !!user,
    resumeDisabled: user?.by === "operator",
    org: s?.org_admin ? (s.org ? "resume" : "stop") : null,
  } as const;
}
