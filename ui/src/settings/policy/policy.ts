// The organization policy card's rows.

export interface PolicyAnswer {
  set?: boolean;
  admin?: boolean;
  modes_note?: string | null;
  policy?: {
    max_mode?: string;
    forbid?: string[];
    card?: string[];
    deploy_card?: string;
    own_domains?: string[];
    external?: string;
    bulk_recipients?: number;
    turn_writes?: number | null;
    day_writes?: number | null;
    turn_s?: number | null;
  };
}

export function timePerMessage(s: number | null | undefined): string {
  if (s === null || s === undefined) return "20 minutes (Pellora's default)";
  if (s === 60) return "1 minute";
  if (s > 0 && s % 60 === 0) return `${s / 60} minutes`;
  return `${s} s`;
}

export const modeName = (m: string | undefined): string => (m === "free" ? "Fully free" : (m ?? "").replace("_", " "));

const EXTERNAL: Record<string, string> = { allow: "Allowed", card: "Asks first", forbid: "Never" };

export function policyHint(a: PolicyAnswer): string {
  const base = a.set ? "Set by your organization's admins." : "Pellora's defaults: your organization set none.";
  return a.admin ? `${base} You are an admin: change it with \`pellora policy set\`.` : base;
}

export function policyRows(a: PolicyAnswer): [string, string][] {
  const p = a.policy ?? {};
  const domains = p.own_domains ?? [];
  const limit = (n: number | null | undefined) => (n === null || n === undefined ? "No limit" : String(n));
  return [
    ["Highest permission mode", modeName(p.max_mode)],
    ["Never run", p.forbid?.length ? p.forbid.join(", ") : "Nothing"],
    ["Always ask", p.card?.length ? p.card.join(", ") : "Only deletes, bulk sends, production deploys and schedule removals"],
    ["Deploys that ask", p.deploy_card === "all" ? "Every deploy" : "Production"],
    [
      "Sending outside",
      domains.length ? `${domains.join(", ")}: ${EXTERNAL[p.external ?? ""] ?? p.external ?? ""}` : "No rule",
    ],
    ["Asks above", `${p.bulk_recipients ?? ""} recipients`],
    ["Writes without asking, per message", limit(p.turn_writes)],
    ["Writes per day", limit(p.day_writes)],
    ["Time per message", timePerMessage(p.turn_s)],
  ];
}
