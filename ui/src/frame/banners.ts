// The texts and buttons of the frame's banners, from the state they show.
import type { Notice, StopState, UpdateOffer } from "../backend/types";

export function updateText(offer: UpdateOffer, installError: string | null): string {
  let text = `Pellora ${offer.version} is available (you have ${offer.current}).`;
  if (offer.notes) text += ` ${offer.notes}`;
  if (installError) text += ` ${installError}`;
  return text;
}

export function updateButtons(offer: UpdateOffer, installError: string | null) {
  return {
    install: offer.installable === true,
    download: !!offer.download_url && (!offer.installable || installError !== null),
  };
}

export function noticesText(notices: Notice[]): string {
  if (notices.length === 1) return notices[0].text;
  return `${notices.length} things about your schedules: ${notices.map((n) => n.text).join(" · ")}`;
}

// Whether the Stop all banner offers "Resume", and whose stop it lifts.
export function resumeOf(stop: StopState | null): "user" | "org" | null {
  if (!stop?.stopped) return null;
  if (stop.user && stop.user.by !== "operator") return "user";
  if (stop.org && stop.org_admin === true) return "org";
  return null;
}

// The Stop all sentence, shown by the banner and by the Activity panel.
export function stopSentence(stop: StopState | null): string {
  if (!stop?.stopped) return "Stop all: off.";
  const parts: string[] = [];
  const said = (x: unknown) => String((x as { said?: unknown } | null)?.said ?? "");
  if (stop.user) parts.push(`yours (${said(stop.user)})`);
  if (stop.org) parts.push(`your organization's (${said(stop.org)})${stop.org_admin ? "" : ": an admin of it lifts it"}`);
  return `Stop all is on — schedules paused, no write runs: ${parts.join("; ")}.`;
}
