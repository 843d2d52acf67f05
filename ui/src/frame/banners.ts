// The texts and buttons of the frame's banners, from the state they show.
// (The Stop all sentence is the Activity panel's: activity/stop.)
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

