// Numbers, units and chart geometry of the elements the agent draws into a reply.

export const PALETTE = ["#6366f1", "#14b8a6", "#f59e0b", "#ec4899", "#0ea5e9", "#84cc16", "#a855f7", "#ef4444"];

export function formatNumber(v: unknown, locale?: string): string {
  if (typeof v !== "number" || !Number.isFinite(v)) return "–";
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(v);
}

const CURRENCY = /^(€|£|¥|[A-Z]{0,2}\$)(?:\s+(\S.*))?$/;

export function withUnit(v: unknown, unit: unknown, locale?: string): string {
  const num = formatNumber(v, locale);
  if (typeof unit !== "string" || !unit) return num;
  const c = CURRENCY.exec(unit);
  if (c) return `${c[1]} ${num}${c[2] ? ` ${c[2]}` : ""}`;
  if (unit === "%") return `${num}%`;
  return `${num} ${unit}`;
}

const round12 = (x: number) => Number(x.toPrecision(12));

// The grid ticks up to the first multiple of the step at or above `top`.
export function ticks(top: number): number[] {
  if (!(top > 0)) return [0, 1];
  const quarter = top / 4;
  const power = Math.pow(10, Math.floor(Math.log10(quarter)));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * power).find((s) => s >= quarter) ?? 10 * power;
  const out = [0];
  for (let i = 1; out[out.length - 1] < top; i++) out.push(round12(step * i));
  return out;
}

export interface Series {
  name: string;
  values: (number | null)[];
}

export interface ChartProps {
  kind: "bar" | "line" | "area" | "pie";
  title?: string;
  labels: string[];
  series: Series[];
  unit?: string;
  stacked?: boolean;
}

export function chartProps(p: unknown): ChartProps | null {
  const o = (p ?? {}) as Record<string, unknown>;
  const kind = o.kind;
  if (kind !== "bar" && kind !== "line" && kind !== "area" && kind !== "pie") return null;
  const labels = Array.isArray(o.labels) ? o.labels.map(String) : [];
  const series = (Array.isArray(o.series) ? o.series : []).map((s) => {
    const x = (s ?? {}) as Record<string, unknown>;
    return {
      name: typeof x.name === "string" ? x.name : "",
      values: (Array.isArray(x.values) ? x.values : []).map((v) => (typeof v === "number" && Number.isFinite(v) ? v : null)),
    };
  });
  return {
    kind,
    title: typeof o.title === "string" ? o.title : undefined,
    labels,
    series,
    unit: typeof o.unit === "string" ? o.unit : undefined,
    stacked: o.stacked === true,
  };
}

export function topValue(c: ChartProps): number {
  let top = 0;
  if (c.stacked && c.kind !== "line") {
    for (let i = 0; i < c.labels.length; i++) {
      let sum = 0;
      for (const s of c.series) sum += Math.max(0, s.values[i] ?? 0);
      top = Math.max(top, sum);
    }
  } else for (const s of c.series) for (const v of s.values) top = Math.max(top, v ?? 0);
  return top;
}

export const yOf = (v: number, last: number) => 12 + 212 * (1 - v / last);
export const xOf = (i: number, n: number) => 56 + (572 / n) * (i + 0.5);

// Every k-th label is written, k keeping at most 12 on the axis.
export function labelStep(n: number): number {
  return Math.max(1, Math.ceil(n / 12));
}

export function shortLabel(label: string): string {
  return label.length > 12 ? `${label.slice(0, 11)}…` : label;
}

export interface Slice {
  path: string;
  full: boolean;
  value: number;
  share: number;
}

// Pie slices on a circle of radius 90 about the origin, from the top, clockwise.
export function slices(values: (number | null)[]): Slice[] {
  const vals = values.map((v) => Math.max(0, v ?? 0));
  const total = vals.reduce((a, b) => a + b, 0);
  if (total <= 0) return [];
  let angle = 0;
  const pt = (a: number) => `${(90 * Math.sin(a)).toFixed(3)} ${(-90 * Math.cos(a)).toFixed(3)}`;
  return vals.map((v) => {
    const share = v / total;
    const start = angle;
    angle += share * 2 * Math.PI;
    const full = share >= 1 - 1e-9;
    const large = share > 0.5 ? 1 : 0;
    const path = full || v === 0 ? "" : `M 0 0 L ${pt(start)} A 90 90 0 ${large} 1 ${pt(angle)} Z`;
    return { path, full, value: v, share };
  });
}

// A table column is numeric when there are rows and each of its cells is null or a number.
export function numericColumns(columns: unknown[], rows: unknown[][]): boolean[] {
  return columns.map((_, c) => rows.length > 0 && rows.every((r) => r[c] === null || r[c] === undefined || typeof r[c] === "number"));
}
