import { here } from "../platform/words";

// The Hub form submits only with both fields non-blank.
export const canSubmit = (url: string, token: string): boolean => url.trim() !== "" && token.trim() !== "";

// The Hub address a build signs in to when nothing else is known: a setting
// of the build (VITE_PELLORA_HUB_URL), by default the native side's own default.
export const DEFAULT_HUB_URL: string =
  (import.meta as { env?: Record<string, string | undefined> }).env?.VITE_PELLORA_HUB_URL || "https://hub.vantorel.ai";

// What a failed save of the Hub form says: the native side's coded errors in
// words a person can act on, anything else as it came.
export function saveError(text: string): string {
  if (text.startsWith("auth:")) return "The Hub didn't accept this token: check it, or sign in with Vantorel instead.";
  if (text.startsWith("unreachable")) return "Can't reach the Pellora Hub. Is Tailscale on?";
  const stored = /^(keyring|keychain): /.exec(text);
  if (stored) return `Couldn't store the token in ${here("the Keychain")}: ${text.slice(stored[0].length)}`;
  return text;
}
