// The model tier a turn asks for: the chat's own choice; without one, the
// tier the folder's settings give, unless an assistant leads the chat or the
// setting names no tier. "auto" is the Hub's own choice and is never sent.
const TIER_NAMES = ["auto", "light", "default", "strong"];

export interface TierInput {
  chosen: string | null | undefined;
  assistant: boolean;
  configured: string | null | undefined;
}

export function turnTier(t: TierInput): string {
  if (t.chosen) return t.chosen;
  if (t.assistant || !t.configured || !TIER_NAMES.includes(t.configured)) return "auto";
  return t.configured;
}

// The body's `tier` member, absent for "auto".
export function tierMember(t: TierInput): { tier?: string } {
  const tier = turnTier(t);
  return tier === "auto" ? {} : { tier };
}
