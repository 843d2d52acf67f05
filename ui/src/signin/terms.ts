import type { Terms } from "../backend/types";
import type { Lang } from "./language";

// The terms in the display language (English when the record has none in it).
export function termsText(terms: Terms, lang: Lang) {
  const t = terms.text?.[lang] ?? terms.text?.en ?? {};
  return {
    title: t.title ?? "",
    points: Array.isArray(t.points) ? t.points.filter((p) => typeof p === "string") : [],
    accept: t.accept ?? "Accept",
    decline: t.decline ?? "Decline",
  };
}
