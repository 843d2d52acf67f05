// The turn metrics panel's values.
export function duration(ms: unknown): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "—";
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(1)} s`;
}

export interface TurnMetrics {
  route?: string | null;
  route_fallback?: boolean;
  route_confidence?: number | null;
  router_ms?: number;
  ttft_ms?: number;
  tessel_ms?: number;
  total_ms?: number;
}

export function metricRows(m: TurnMetrics): [string, string][] {
  const route = m.route ? `${m.route}${m.route_fallback ? " (fallback)" : ""}` : "—";
  const confidence =
    typeof m.route_confidence === "number" ? `${Math.round(m.route_confidence * 100)}%` : "—";
  return [
    ["Route", route],
    ["Tavro confidence", confidence],
    ["Router", duration(m.router_ms)],
    ["First token", duration(m.ttft_ms)],
    ["Tessel tool", duration(m.tessel_ms)],
    ["Total", duration(m.total_ms)],
  ];
}
