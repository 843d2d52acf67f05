import { useState } from "react";
import type { Drawn } from "./state";
import { messageOf } from "../backend/status";
import { AppLogo } from "../connections/AppLogo";
import type { ConnectResult, FlowCallbacks, Goal } from "../connections/flow";
import { connectProps, connectView, type ConnectStage } from "./connectCard";
import {
  chartProps,
  formatNumber,
  labelStep,
  numericColumns,
  PALETTE,
  shortLabel,
  slices,
  ticks,
  topValue,
  withUnit,
  xOf,
  yOf,
  type ChartProps,
} from "./drawn";

const WORDS: Record<string, string> = { chart: "chart", table: "table", metrics: "key numbers", connect: "connection" };

export type Connect = (goal: Goal, cb: FlowCallbacks) => Promise<ConnectResult>;

export function DrawnElement({ d, connect }: { d: Drawn; connect?: Connect }) {
  const word = WORDS[d.component];
  if (!word) return <p className="drawn muted">Pellora can't draw a “{d.component}” yet.</p>;
  if (d.status === "drawing")
    return (
      <p className="drawn muted" aria-busy="true">
        Drawing the {word}…
      </p>
    );
  if (d.status === "invalid" || !d.props)
    return (
      <p className="drawn muted">
        Couldn't draw the {word}: {d.reason ?? ""}
      </p>
    );
  const p = d.props as Record<string, unknown>;
  if (d.component === "chart") {
    const c = chartProps(p);
    return c ? <Chart c={c} /> : <p className="drawn muted">Couldn't draw the chart: {d.reason ?? "no kind"}</p>;
  }
  if (d.component === "table") return <DrawnTable p={p} />;
  if (d.component === "metrics") return <KeyNumbers p={p} />;
  return <ConnectCard p={p} connect={connect} />;
}

function ConnectCard({ p, connect }: { p: Record<string, unknown>; connect?: Connect }) {
  const [stage, setStage] = useState<ConnectStage>({ kind: "idle" });
  const c = connectProps(p);
  const v = connectView(stage, c);
  const start = () => {
    if (!connect) return;
    setStage({ kind: "starting" });
    // A stage told after the flow's end changes nothing.
    let over = false;
    const to = (s: ConnectStage) => !over && setStage(s);
    connect(
      { org: c.org || null, slug: c.slug, name: c.name },
      { opened: () => to({ kind: "opened" }), browser: () => to({ kind: "browser" }) },
    ).then(
      (result) => {
        to({ kind: "result", result });
        over = true;
      },
      (err) => {
        to({ kind: "failed", error: messageOf(err) });
        over = true;
      },
    );
  };
  return (
    <div className="drawn connect" role="group" aria-label={`Connect ${c.name}`}>
      <AppLogo slug={c.slug} name={c.name} size={28} />
      <strong>{c.name}</strong>
      <span className={v.error ? "bad" : "muted"} role={v.error ? "alert" : undefined}>
        {v.line}
      </span>
      {v.button === null ? (
        <span className="good">✓ Connected</span>
      ) : (
        <button type="button" disabled={v.disabled || !connect} onClick={start}>
          {v.button}
        </button>
      )}
    </div>
  );
}

function Legend({ names }: { names: string[] }) {
  return (
    <ul className="legend">
      {names.map((n, i) => (
        <li key={i}>
          <span className="swatch" style={{ background: PALETTE[i % PALETTE.length] }} />
          {n}
        </li>
      ))}
    </ul>
  );
}

export function Chart({ c }: { c: ChartProps }) {
  if (c.kind === "pie") {
    const values = c.series[0]?.values ?? [];
    const total = values.reduce<number>((a, v) => a + Math.max(0, v ?? 0), 0);
    return (
      <figure className="drawn chart">
        {c.title ? <figcaption>{c.title}</figcaption> : null}
        <svg viewBox="-100 -100 200 200" width="180" height="180" role="img" aria-label={c.title || "Pie chart"}>
          {slices(values).map((s, i) => {
            const tip = `${c.labels[i] ?? ""}: ${withUnit(s.value, c.unit)} (${formatNumber((s.value / (total || 1)) * 100)}%)`;
            const fill = PALETTE[i % PALETTE.length];
            return s.full ? (
              <circle key={i} r="90" fill={fill}>
                <title>{tip}</title>
              </circle>
            ) : s.path ? (
              <path key={i} d={s.path} fill={fill}>
                <title>{tip}</title>
              </path>
            ) : null;
          })}
        </svg>
        <Legend names={c.labels} />
      </figure>
    );
  }
  const n = Math.max(1, c.labels.length);
  const t = ticks(topValue(c));
  const last = t[t.length - 1];
  const band = 572 / n;
  const per = c.stacked ? 1 : Math.max(1, c.series.length);
  const width = Math.max(2, (band * 0.75) / per);
  const k = labelStep(c.labels.length);
  const shapes: JSX.Element[] = [];
  if (c.kind === "bar") {
    const base = new Array(c.labels.length).fill(0);
    c.series.forEach((s, si) =>
      c.labels.forEach((label, i) => {
        const v = s.values[i];
        if (v === null || v === undefined || v <= 0) return;
        const x = c.stacked ? xOf(i, n) - width / 2 : xOf(i, n) - (width * per) / 2 + width * si;
        const from = c.stacked ? base[i] : 0;
        const y = yOf(from + v, last);
        const h = yOf(from, last) - y;
        if (c.stacked) base[i] += v;
        shapes.push(
          <rect key={`${si}-${i}`} x={x} y={y} width={width - 1} height={h} rx="2" fill={PALETTE[si % PALETTE.length]}>
            <title>{`${label} · ${s.name}: ${withUnit(v, c.unit)}`}</title>
          </rect>,
        );
      }),
    );
  } else {
    c.series.forEach((s, si) => {
      const color = PALETTE[si % PALETTE.length];
      const pts = c.labels.map((_, i) => s.values[i]).map((v, i) => (v === null || v === undefined ? null : [xOf(i, n), yOf(v, last), v] as const));
      const line = pts.filter((p): p is readonly [number, number, number] => p !== null);
      if (c.kind === "area" && line.length)
        shapes.push(
          <path
            key={`a${si}`}
            d={`M ${line[0][0]} ${yOf(0, last)} ${line.map((p) => `L ${p[0]} ${p[1]}`).join(" ")} L ${line.at(-1)![0]} ${yOf(0, last)} Z`}
            fill={color}
            opacity="0.18"
          />,
        );
      shapes.push(<polyline key={`l${si}`} points={line.map((p) => `${p[0]},${p[1]}`).join(" ")} fill="none" stroke={color} strokeWidth="2" />);
      line.forEach((p, i) =>
        shapes.push(
          <circle key={`d${si}-${i}`} cx={p[0]} cy={p[1]} r="3" fill={color}>
            <title>{`${c.labels[i] ?? ""} · ${s.name}: ${withUnit(p[2], c.unit)}`}</title>
          </circle>,
        ),
      );
    });
  }
  return (
    <figure className="drawn chart">
      {c.title ? <figcaption>{c.title}</figcaption> : null}
      <svg viewBox="0 0 640 260" role="img" aria-label={c.title || "Chart"}>
        {t.map((v) => (
          <g key={v}>
            <line x1="56" x2="628" y1={yOf(v, last)} y2={yOf(v, last)} className="grid" />
            <text x="50" y={yOf(v, last) + 4} textAnchor="end" className="tick">
              {withUnit(v, c.unit)}
            </text>
          </g>
        ))}
        {shapes}
        {c.labels.map((l, i) =>
          i % k === 0 ? (
            <text key={i} x={xOf(i, n)} y="242" textAnchor="middle" className="tick">
              {shortLabel(l)}
            </text>
          ) : null,
        )}
      </svg>
      {c.series.length > 1 ? <Legend names={c.series.map((s) => s.name)} /> : null}
    </figure>
  );
}

function DrawnTable({ p }: { p: Record<string, unknown> }) {
  const columns = Array.isArray(p.columns) ? p.columns.map(String) : [];
  const rows = (Array.isArray(p.rows) ? p.rows : []).map((r) => (Array.isArray(r) ? r : []));
  const numeric = numericColumns(columns, rows);
  return (
    <figure className="drawn table">
      {typeof p.title === "string" ? <figcaption>{p.title}</figcaption> : null}
      <div className="table-scroll">
        <table>
          <thead>
            <tr>
              {columns.map((c, i) => (
                <th key={i} className={numeric[i] ? "num" : undefined}>
                  {c}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r, ri) => (
              <tr key={ri}>
                {columns.map((_, ci) => {
                  const v = r[ci];
                  const text = v === null || v === undefined || v === "" ? "–" : typeof v === "number" ? formatNumber(v) : String(v);
                  return (
                    <td key={ci} className={numeric[ci] ? "num" : undefined}>
                      {text}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {rows.length > 10 ? <p className="muted foot">{rows.length} rows</p> : null}
    </figure>
  );
}

const ARROWS: Record<string, string> = { up: "↑", down: "↓", flat: "→" };

function KeyNumbers({ p }: { p: Record<string, unknown> }) {
  const items = (Array.isArray(p.items) ? p.items : []) as Record<string, unknown>[];
  return (
    <figure className="drawn key-numbers">
      {typeof p.title === "string" ? <figcaption>{p.title}</figcaption> : null}
      <div className="tiles">
        {items.map((it, i) => (
          <div key={i} className="key-tile">
            <span className="muted">{String(it?.label ?? "")}</span>
            <strong>{typeof it?.value === "number" ? formatNumber(it.value) : String(it?.value ?? "–")}</strong>
            {it?.delta !== undefined || it?.trend !== undefined ? (
              <span className={it.good === true ? "good" : it.good === false ? "bad" : "muted"}>
                {ARROWS[String(it.trend)] ?? ""} {it.delta === undefined ? "" : String(it.delta)}
              </span>
            ) : null}
          </div>
        ))}
      </div>
    </figure>
  );
}
