import { X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { AppModel } from "../app/model";
import { messageOf } from "../backend/status";
import { HubRequestError } from "../backend/errors";
import { relativeTime } from "../activity/time";
import { automationState, edgePath, groupView, latestRuns, runGraph, sphereLabel, statusLine, wirePath, type Automation, type GraphInput, type OrgMap } from "./map";
import type { SphereHandle } from "./sphere";
import { useTakeFocus } from "../look/focus";
import "./map.css";

const POLL_MS = 10_000;

function webglAvailable(): boolean {
  try {
    const c = document.createElement("canvas");
    return !!(c.getContext("webgl2") || c.getContext("webgl"));
  } catch {
    return false;
  }
}

// Reads on open, every 10 s while the page is visible, and on becoming visible again.
function usePolled<T>(read: () => Promise<T>, key: string) {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<{ text: string; status?: number } | null>(null);
  const [readAt, setReadAt] = useState(Date.now());
  useEffect(() => {
    let live = true;
    const run = () =>
      read().then(
        (v) => {
          if (!live) return;
          setValue(v);
          setError(null);
          setReadAt(Date.now());
        },
        (err) => live && setError({ text: messageOf(err), status: err instanceof HubRequestError ? (err.status ?? undefined) : undefined }),
      );
    void run();
    const t = setInterval(() => document.visibilityState === "visible" && void run(), POLL_MS);
    const onVis = () => document.visibilityState === "visible" && void run();
    document.addEventListener("visibilitychange", onVis);
    return () => {
      live = false;
      clearInterval(t);
      document.removeEventListener("visibilitychange", onVis);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return { value, error, readAt };
}

export function OrgMapView({ model }: { model: AppModel }) {
  const map = usePolled(() => model.backend.orgMap() as Promise<OrgMap>, "map");
  const [focus, setFocus] = useState<string | null>(null);
  const [detailShown, setDetailShown] = useState(false);
  const [seeAll, setSeeAll] = useState(false);
  const m = map.value;
  const autos = m?.automations ?? [];
  const now = m?.at ? Math.max(map.readAt, m.at * 1000) : map.readAt;
  useEffect(() => {
    if (!focus) return setDetailShown(false);
    if (matchMedia("(prefers-reduced-motion: reduce)").matches) return setDetailShown(true);
    const t = setTimeout(() => setDetailShown(true), 650);
    return () => clearTimeout(t);
  }, [focus]);
  const focused = autos.find((a) => a.uuid === focus);
  const group = groupView(autos, seeAll);
  const screen = useTakeFocus<HTMLElement>();
  // Escape goes back from an automation to the map, and from the map to the chat.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      if (focus) setFocus(null);
      else model.closeMap();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [model, focus]);
  return (
    <section className="org-map" aria-label="Map" tabIndex={-1} ref={screen}>
      <header className="row">
        <div className="grow">
          <h1 className="display">Your organization</h1>
          <p className="hint">
            {m ? `${autos.length} automations · updated ${relativeTime(m.at ?? null, Date.now())}` : map.error ? "" : "Loading…"}
          </p>
        </div>
        <button type="button" className="icon" aria-label="Close the map" title="Back to the chat" onClick={() => model.closeMap()}>
          <X size={18} aria-hidden="true" />
        </button>
      </header>
      {map.error ? (
        <div className="banner danger" role="alert">
          {map.error.status === 409 ? (
            <>
              <span>Link your Vantorel account to see your organization.</span>
              <button type="button" onClick={() => model.openSettings()}>
                Settings
              </button>
            </>
          ) : (
            <span>{map.error.text}</span>
          )}
        </div>
      ) : null}
      {m?.notes?.length ? <p className="note">Part of the map is missing: {m.notes.join(" · ")}</p> : null}
      <Stage autos={autos} focus={focus} setFocus={setFocus}>
        <div className="map-col">
          <section aria-label="Automations" className="map-group">
            <h2>
              Automations <span className="hint">{autos.length}</span>
            </h2>
            {autos.length === 0 ? <p className="hint">None yet.</p> : null}
            {group.shown.map((a) => (
              <button key={a.uuid} type="button" className="auto-card" data-uuid={a.uuid} onClick={() => setFocus(a.uuid)}>
                <span className={`dot ${automationState(a)}`} aria-hidden="true" />
                <span className="grow">
                  <strong className="block">{a.name}</strong>
                  <span className="hint">{statusLine(a, now)}</span>
                </span>
              </button>
            ))}
            {group.more ? (
              <button type="button" className="link" onClick={() => setSeeAll(!seeAll)}>
                {group.more}
              </button>
            ) : null}
          </section>
          <Group title="Agents" items={(m?.agents ?? []).map((a) => [a.name, a.role && a.role !== a.name ? a.role : ""])} />
        </div>
        <div className="map-col right">
          <Group title="Connected apps" items={(m?.apps ?? []).map((a) => [a.name, ""])} />
          <Group title="Tools" items={(m?.tools ?? []).map((t) => [t.name, t.handle !== t.name ? t.handle : ""])} />
        </div>
      </Stage>
      <footer aria-label="Latest runs" className="latest-runs">
        {latestRuns(autos).length === 0 ? <span className="hint">No runs yet.</span> : null}
        {latestRuns(autos).map((r) => (
          <span key={`${r.uuid}-${r.at}`} className="run">
            <span className={`dot ${r.what === "started" ? "running" : r.what === "failed" ? "failed" : "idle"}`} aria-hidden="true" /> {r.name}{" "}
            {r.what} {relativeTime(r.at, now)}
          </span>
        ))}
      </footer>
      {focus && detailShown ? (
        <AutomationDetail model={model} uuid={focus} name={focused?.name ?? ""} back={() => setFocus(null)} />
      ) : null}
    </section>
  );
}

function Group({ title, items }: { title: string; items: [string, string][] }) {
  const g = groupView(items, null);
  return (
    <section aria-label={title} className="map-group">
      <h2>
        {title} <span className="hint">{items.length}</span>
      </h2>
      {items.length === 0 ? <p className="hint">None yet.</p> : null}
      <ul className="plain">
        {g.shown.map(([name, sub], i) => (
          <li key={`${name}-${i}`}>
            {name}
            {sub ? <span className="hint"> {sub}</span> : null}
          </li>
        ))}
      </ul>
      {g.more ? <p className="hint">{g.more}</p> : null}
    </section>
  );
}

function Stage({
  autos,
  focus,
  setFocus,
  children,
}: {
  autos: Automation[];
  focus: string | null;
  setFocus: (u: string) => void;
  children: React.ReactNode[];
}) {
  const stage = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const sphere = useRef<SphereHandle | null>(null);
  const [tip, setTip] = useState<{ name: string; x: number; y: number } | null>(null);
  const [wires, setWires] = useState<string[]>([]);
  const latest = useRef({ autos, focus });
  latest.current = { autos, focus };
  // "none" without WebGL, "drawn" once the 3D library draws: tests and tools read it.
  const [drawn, setDrawn] = useState<"loading" | "none" | "drawn">("loading");
  useEffect(() => {
    if (!canvas.current || !webglAvailable()) return setDrawn("none");
    let gone = false;
    void import("./sphere").then(({ mountSphere }) => {
      if (gone || !canvas.current) return;
      try {
        sphere.current = mountSphere(canvas.current, {
          onHover: (name, x, y) => setTip(name ? { name, x, y } : null),
          onPick: (uuid) => setFocus(uuid),
        });
        sphere.current.update(latest.current.autos, latest.current.focus);
        setDrawn("drawn");
      } catch {
        // No drawing context after all: the sphere stays empty.
        setDrawn("none");
      }
    });
    return () => {
      gone = true;
      sphere.current?.dispose();
      sphere.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => sphere.current?.update(autos, focus), [autos, focus]);
  useLayoutEffect(() => {
    const el = stage.current;
    if (!el || !canvas.current) return;
    const draw = () => {
      const base = el.getBoundingClientRect();
      const c = canvas.current!.getBoundingClientRect();
      const box = { left: c.left - base.left, top: c.top - base.top, width: c.width, height: c.height };
      const running = new Set(autos.filter((a) => automationState(a) === "running").map((a) => a.uuid));
      const paths: string[] = [];
      el.querySelectorAll<HTMLElement>(".auto-card").forEach((card) => {
        if (!running.has(card.dataset.uuid ?? "")) return;
        const r = card.getBoundingClientRect();
        paths.push(wirePath({ left: r.left - base.left, right: r.right - base.left, top: r.top - base.top, bottom: r.bottom - base.top }, box));
      });
      setWires(paths);
    };
    draw();
    const ro = new ResizeObserver(draw);
    ro.observe(el);
    return () => ro.disconnect();
  }, [autos]);
  return (
    <div className="map-stage" ref={stage}>
      {children[0]}
      <div className="sphere-box">
        <canvas ref={canvas} role="img" aria-label={sphereLabel(autos)} data-sphere={drawn} />
      </div>
      {children[1]}
      <svg className="wires" aria-hidden="true">
        {wires.map((d, i) => (
          <path key={i} d={d} />
        ))}
      </svg>
      {tip ? (
        <div className="sphere-tip" style={{ left: tip.x + 12, top: tip.y + 12 }}>
          {tip.name}
        </div>
      ) : null}
    </div>
  );
}

interface Detail extends GraphInput {
  name?: string;
  status?: string;
  inputs?: string[];
  runs?: { id: string; state?: string; started_at?: string; error?: string | null }[];
  notes?: string[];
}

function AutomationDetail({ model, uuid, name, back }: { model: AppModel; uuid: string; name: string; back: () => void }) {
  const d = usePolled(() => model.backend.orgAutomation(uuid) as Promise<Detail>, uuid);
  const v = d.value;
  const title = v?.name || name;
  const graph = v ? runGraph(v) : { columns: [], edges: [] };
  const ask = () => {
    model.closeMap();
    model.newChat();
  };
  return (
    <section className="auto-detail" aria-label={`Automation ${title}`}>
      <header className="row">
        <button type="button" className="link" onClick={back}>
          ← Map
        </button>
        <span className="grow">
          <strong>{title}</strong>{" "}
          <span className="hint">
            {v?.status ?? ""}
            {v?.live ? " · running now" : ""}
          </span>
        </span>
        <button type="button" className="primary" onClick={ask}>
          Ask Pellora
        </button>
      </header>
      {d.error ? (
        <div className="banner danger" role="alert">
          <span>{d.error.text}</span>
        </div>
      ) : null}
      {!v && !d.error ? <p className="hint">Loading…</p> : null}
      {v?.inputs?.length ? (
        <p>
          Inputs{" "}
          {v.inputs.map((i) => (
            <code key={i}>{i} </code>
          ))}
        </p>
      ) : null}
      {v ? (
        graph.columns.length ? (
          <RunGraph graph={graph} />
        ) : (
          <p className="hint">
            {v.runs?.length
              ? "Its runs left no events to draw: it shows its status and inputs only."
              : "It never ran: it shows its status and inputs only."}
          </p>
        )
      ) : null}
      {v ? (
        <section aria-label="Latest runs">
          <h3>Latest runs</h3>
          {!v.runs?.length ? <p className="hint">None yet.</p> : null}
          <ul className="plain">
            {(v.runs ?? []).map((r) => (
              <li key={r.id}>
                <span className={`dot ${r.state === "running" ? "running" : r.state === "failed" ? "failed" : "idle"}`} aria-hidden="true" />{" "}
                {r.state === "running" ? "Running" : r.state === "failed" ? "Failed" : "Finished"} started {relativeTime(r.started_at, d.readAt)}
                {r.error ? (
                  <span className="error" title={r.error}>
                    {" "}
                    {r.error}
                  </span>
                ) : null}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {v?.notes?.length ? <p className="note">Part of it is missing: {v.notes.join(" · ")}</p> : null}
    </section>
  );
}

function RunGraph({ graph }: { graph: ReturnType<typeof runGraph> }) {
  const box = useRef<HTMLDivElement>(null);
  const [paths, setPaths] = useState<{ d: string; live: boolean }[]>([]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const draw = () => {
      const base = el.getBoundingClientRect();
      const rect = (key: string) => el.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`)?.getBoundingClientRect();
      const out: { d: string; live: boolean }[] = [];
      for (const e of graph.edges) {
        const a = rect(e.from);
        const b = rect(e.to);
        if (!a || !b) continue;
        out.push({
          d: edgePath(
            { right: a.right - base.left, midY: (a.top + a.bottom) / 2 - base.top },
            { left: b.left - base.left, midY: (b.top + b.bottom) / 2 - base.top },
          ),
          live: e.live,
        });
      }
      setPaths(out);
    };
    draw();
    const ro = new ResizeObserver(draw);
    ro.observe(el);
    return () => ro.disconnect();
  }, [graph]);
  return (
    <div className="run-graph" ref={box} aria-label="What its latest run did" role="group">
      {graph.columns.map((c) => (
        <div key={c.title} className="graph-col">
          <h4>{c.title}</h4>
          {c.nodes.map((n) => (
            <div key={n.key} data-key={n.key} className={`graph-node${n.live ? " live" : ""}`} aria-current={n.live ? "step" : undefined}>
              {n.label}
            </div>
          ))}
        </div>
      ))}
      <svg className="wires" aria-hidden="true">
        {paths.map((p, i) => (
          <path key={i} d={p.d} className={p.live ? "live" : undefined} />
        ))}
      </svg>
    </div>
  );
}
