// The language of texts the server provides: "pt" for a Portuguese browser,
// else "en".
export type Lang = "en" | "pt";

export function displayLanguage(tag: string | null | undefined): Lang {
  return typeof tag === "string" && tag.toLowerCase().startsWith("pt") ? "pt" : "en";
}

export function browserLanguage(): Lang {
  return displayLanguage(typeof navigator === "undefined" ? undefined : navigator.language);
}
