// The Hub form submits only with both fields non-blank.
export const canSubmit = (url: string, token: string): boolean => url.trim() !== "" && token.trim() !== "";

// The Hub address a build signs in to when nothing else is known: a setting
// of the build (VITE_PELLORA_HUB_URL), by default the native side's own default.
export const DEFAULT_HUB_URL: string =
  (import.meta as { env?: Record<string, string | undefined> }).env?.VITE_PELLORA_HUB_URL || "https://hub.vantorel.ai";
