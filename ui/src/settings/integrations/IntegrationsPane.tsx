import { ExternalLink, RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { AppModel } from "../../app/model";
import { messageOf } from "../../backend/status";
import type { Connection, TesselOrg } from "../../backend/types";
import { AppLogo } from "../../connections/AppLogo";
import { useFocusReturn } from "../../look/focus";
import { browserNote, resultMessage } from "../../connections/flow";
import { listOf, useLoad } from "../useLoad";
import { needOrg, type AccountView } from "../vantorel/account";
import { NeedOrgCard } from "../vantorel/NeedOrgCard";
import {
  appCount,
  categories,
  connectionsNote,
  emptyText,
  filterActions,
  page,
  shownApps,
  tokenError,
  tokenSavable,
  type CatalogApp,
  type SearchRow,
  type ShownApp,
} from "./catalog";
import "./integrations.css";

export function IntegrationsPane({ model, account, goToAccount }: { model: AppModel; account: AccountView; goToAccount: () => void }) {
  const need = needOrg(account);
  return (
    <section className="pane" aria-label="Integrations">
      <h2>Integrations</h2>
      <p>Apps your agents can use (read your mail, create tickets…), once you connect them with your own account.</p>
      {"org" in need ? (
        <div key={need.org.uuid} className="stack">
          <TokenCard model={model} org={need.org} />
          <Catalog model={model} org={need.org} />
          <p className="hint">
            <strong>Connect</strong> opens the app's new connection in Pellora's Vantorel window: click<strong> Add Connection</strong>{" "}
            there and authorize it with your account.
          </p>
        </div>
      ) : (
        <NeedOrgCard text={need.text} known={need.known} goToAccount={goToAccount} />
      )}
    </section>
  );
}

function TokenCard({ model, org }: { model: AppModel; org: TesselOrg }) {
  const rec = useLoad(() => model.backend.tesselActionToken() as Promise<{ configured?: boolean; hint?: string }>, [model, org.uuid]);
  const [replacing, setReplacing] = useState(false);
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!tokenSavable(text, saving)) return;
    setSaving(true);
    setError(null);
    try {
      rec.set((await model.backend.tesselSaveActionToken(text.trim())) as { configured?: boolean; hint?: string });
      setText("");
      setReplacing(false);
    } catch (err) {
      setError(tokenError(messageOf(err)));
    }
    setSaving(false);
  };
  const remove = async () => {
    setError(null);
    try {
      await model.backend.tesselForgetActionToken();
      rec.set({ configured: false });
    } catch (err) {
      setError(messageOf(err));
    }
  };
  const r = rec.value;
  return (
    <section className="card" aria-label="Actions in your apps">
      <h3>Actions in your apps</h3>
      <p className="hint">
        With your Enterprise Action Token, the chat can act in the apps you connected in {org.name}: send an e-mail with your Gmail,
        search your inbox… It always shows you what it will do and waits for your yes.
      </p>
      {rec.loading && !r ? <p className="hint">Checking…</p> : null}
      {r?.configured && !replacing ? (
        <div className="row">
          <span className="pill positive">Token saved</span>
          <span className="hint grow">ending in …{r.hint}</span>
          <button type="button" onClick={() => setReplacing(true)}>
            Replace
          </button>
          <button type="button" onClick={() => void remove()}>
            Remove
          </button>
        </div>
      ) : null}
      {r && (!r.configured || replacing) ? (
        <form className="confirm" onSubmit={(e) => void save(e)}>
          <label>
            Enterprise Action Token
            <input
              type="password"
              spellCheck={false}
              autoComplete="off"
              placeholder="eat_…"
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          </label>
          <p className="hint">
            Copy it from{" "}
            <button type="button" className="link" onClick={() => void model.backend.openTessel("/vantorel_plus/settings/integrations").catch(() => {})}>
              Settings → Integrations
            </button>{" "}
            in Tessel. The Hub checks it with Vantorel and keeps it encrypted.
          </p>
          <div className="buttons">
            {replacing ? (
              <button
                type="button"
                onClick={() => {
                  setText("");
                  setReplacing(false);
                }}
              >
                Cancel
              </button>
            ) : null}
            <button type="submit" className="primary" disabled={!tokenSavable(text, saving)}>
              {saving ? "Checking…" : "Save"}
            </button>
          </div>
        </form>
      ) : null}
      {rec.error ? <p className="error">{rec.error}</p> : null}
      {error ? <p className="error">{error}</p> : null}
    </section>
  );
}

function useSearch(model: AppModel, query: string) {
  const [answer, setAnswer] = useState<{ q: string; rows: SearchRow[] } | null>(null);
  const q = query.trim();
  useEffect(() => {
    if (!q) return;
    let live = true;
    const t = setTimeout(() => {
      model.backend
        .tesselCatalogSearch(q)
        .then((rows) => listOf<SearchRow>(rows, "results"))
        .catch(() => [])
        .then((rows) => live && setAnswer({ q, rows }));
    }, 220);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [model, q]);
  return { rows: answer && answer.q === q ? answer.rows : null, pending: !!q && answer?.q !== q };
}

interface ConnectionsRead {
  reading: boolean;
  error: string | null;
  read: boolean;
}

// The organization's connections: the cached list at once, then the one
// read from Tessel (kept for the next time).
function useConnections(model: AppModel, org: TesselOrg) {
  const [conns, setConns] = useState<Connection[]>(() => model.apps.cached(org.name));
  const [connState, setConnState] = useState<ConnectionsRead>({ reading: true, error: null, read: false });
  const readConnections = useCallback(() => {
    setConnState((s) => ({ ...s, reading: true }));
    model.apps.read(org.name).then(
      (list) => {
        setConns(list);
        setConnState({ reading: false, error: null, read: true });
        void model.apps.store(org.name, list);
      },
      (err) => setConnState({ reading: false, error: messageOf(err), read: true }),
    );
  }, [model, org.name]);
  return { conns, connState, readConnections };
}

function Catalog({ model, org }: { model: AppModel; org: TesselOrg }) {
  const catalog = useLoad(() => model.backend.tesselCatalog().then((l) => listOf<CatalogApp>(l, "apps")), [model, org.uuid]);
  const { conns, connState, readConnections } = useConnections(model, org);
  const refresh = useCallback(() => {
    catalog.reload();
    readConnections();
  }, [catalog, readConnections]);
  useEffect(() => {
    readConnections();
    const onFocus = () => refresh();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readConnections]);
  const [query, setQuery] = useState("");
  const [tab, setTab] = useState<"all" | "connected">("all");
  const [category, setCategory] = useState("");
  const [pageIndex, setPage] = useState(0);
  const [sheet, setSheet] = useState<ShownApp | null>(null);
  useFocusReturn(sheet ? sheet.slug : null);
  const [note, setNote] = useState<string | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const search = useSearch(model, query);
  useEffect(() => setPage(0), [query, tab, category]);
  const apps = catalog.value ?? [];
  const all = useMemo(() => shownApps(apps, conns, { query, search: search.rows, tab: "all", category: "" }), [apps, conns, query, search.rows]);
  const shown = useMemo(() => shownApps(apps, conns, { query, search: search.rows, tab, category }), [apps, conns, query, search.rows, tab, category]);
  const p = page(shown, pageIndex);
  const connect = (a: { slug: string; name: string }) => {
    setAlert(null);
    model.apps
      .connect({ org: org.name, slug: a.slug, name: a.name }, { browser: () => setNote(browserNote(a.name)) })
      .then(
        (r) => {
          setNote(null);
          if (r.state === "moved" || r.state === "not_offered") setAlert(resultMessage(r.state, a.name));
          else if (r.state !== "timeout") refresh();
        },
        (err) => {
          setNote(null);
          setAlert(messageOf(err));
        },
      );
  };
  const connectedCount = shownApps(apps, conns, { query: "", search: null, tab: "connected", category: "" }).length;
  return (
    <div className="stack">
      <div className="toolbar-row">
        <input
          placeholder="Search apps or what they do: “send email”, “invoice”…"
          aria-label="Search apps"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {search.pending ? <span className="spinner" aria-label="Searching" role="status" /> : null}
        <button type="button" className="icon" aria-label="Refresh" title="Refresh" onClick={refresh}>
          <RefreshCw size={16} aria-hidden="true" />
        </button>
        <button type="button" className="nowrap" onClick={() => void model.backend.openTesselConnect({ org: org.name }).catch((e) => setAlert(messageOf(e)))}>
          Open in Tessel <ExternalLink size={14} aria-hidden="true" />
        </button>
      </div>
      {catalog.value ? (
        <div className="toolbar-row">
          <div role="tablist" aria-label="Show" className="tabs">
            <button type="button" role="tab" aria-selected={tab === "all"} onClick={() => setTab("all")}>
              All apps · {all.length}
            </button>
            <button type="button" role="tab" aria-selected={tab === "connected"} onClick={() => setTab("connected")}>
              Connected · {connectedCount}
            </button>
          </div>
          <select aria-label="Category" value={category} onChange={(e) => setCategory(e.target.value)}>
            <option value="">All categories</option>
            {categories(apps).map(([c, n]) => (
              <option key={c} value={c}>
                {c} · {n}
              </option>
            ))}
          </select>
          {query.trim() && search.rows ? (
            <span className="hint">
              {appCount(shown.length)} for “{query.trim()}”
            </span>
          ) : null}
        </div>
      ) : null}
      {note ? (
        <p className="hint" role="status">
          {note}
        </p>
      ) : null}
      {alert ? (
        <p className="error" role="alert">
          {alert}
        </p>
      ) : null}
      {conns.length && tab === "all" && !category && !query.trim() ? <YourConnections conns={conns} reading={connState.reading} /> : null}
      {connState.reading && !connState.read && !conns.length ? <p className="hint">Reading your connections in Tessel…</p> : null}
      {connState.error ? <ConnectionsNote model={model} error={connState.error} /> : null}
      {catalog.loading && !catalog.value ? (
        <>
          <p className="hint">Loading the apps of {org.name || "your organization"}…</p>
          <div className="app-grid">
            {Array.from({ length: 8 }, (_, i) => (
              <div key={i} className="app-card placeholder-row" />
            ))}
          </div>
        </>
      ) : null}
      {catalog.error ? <p className="error">{catalog.error}</p> : null}
      {catalog.value ? (
        <>
          <AppGrid apps={p.items} pending={search.pending} about={setSheet} connect={connect} />
          {p.items.length === 0 ? <p className="hint">{emptyText(query, category, tab)}</p> : null}
          {p.pages > 1 ? <Pager index={p.index} pages={p.pages} go={setPage} /> : null}
        </>
      ) : null}
      {sheet ? <AppSheet model={model} app={sheet} close={() => setSheet(null)} connect={() => connect(sheet)} /> : null}
    </div>
  );
}

function YourConnections({ conns, reading }: { conns: Connection[]; reading: boolean }) {
  return (
    <section className="card" aria-label="Your connections">
      <h3>
        Your connections {reading ? <span className="hint">Updating…</span> : null}
      </h3>
      <ul className="rows">
        {conns.map((c, i) => (
          <li key={`${c.uuid}-${c.tool ?? i}`} className="row">
            <AppLogo slug="" name={c.application} size={30} />
            <span className="grow">
              <strong>{c.name || c.application}</strong>
              {c.name ? (
                <span className="hint block">
                  {c.application}
                  {c.createdBy ? ` · ${c.createdBy}` : ""}
                </span>
              ) : null}
            </span>
            {c.uuid === "private" ? (
              <span className="pill positive">Connected</span>
            ) : (
              <span className={`pill ${(c.type || "private").toLowerCase() === "private" ? "" : "positive"}`}>{c.type || "Private"}</span>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

// Why the connections couldn't be read, with a way to sign in to Tessel when that is why.
function ConnectionsNote({ model, error }: { model: AppModel; error: string }) {
  return (
    <p className="note">
      {connectionsNote(error)}
      {error.includes("tessel_signed_out") ? (
        <>
          {" "}
          <button type="button" className="link" onClick={() => void model.backend.openTessel("/").catch(() => {})}>
            Sign in
          </button>
        </>
      ) : null}
    </p>
  );
}

function AppGrid({
  apps,
  pending,
  about,
  connect,
}: {
  apps: ShownApp[];
  pending: boolean;
  about: (a: ShownApp) => void;
  connect: (a: ShownApp) => void;
}) {
  return (
    <div className="app-grid" aria-label="Apps" aria-busy={pending} style={{ opacity: pending ? 0.6 : 1 }}>
      {apps.map((a) => (
        <div key={a.slug} className="app-card">
          <button type="button" className="app-about" aria-label={`About ${a.name}`} onClick={() => about(a)}>
            <AppLogo slug={a.slug} name={a.name} />
            <span className="grow">
              <strong className="block">{a.name}</strong>
              <span className="hint clamp" title={a.matches?.length ? a.matches.join(" · ") : undefined}>
                {a.matches?.length ? a.matches.join(" · ") : a.description}
              </span>
            </span>
          </button>
          {a.isConnected ? (
            <span className="pill positive">Connected</span>
          ) : (
            <button type="button" className="small" aria-label={`Connect ${a.name}`} onClick={() => connect(a)}>
              Connect
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

function Pager({ index, pages, go }: { index: number; pages: number; go: (index: number) => void }) {
  return (
    <nav className="toolbar-row" aria-label="Pages">
      <button type="button" disabled={index === 0} onClick={() => go(index - 1)}>
        Previous
      </button>
      <span className="hint">
        Page {index + 1} of {pages}
      </span>
      <button type="button" disabled={index >= pages - 1} onClick={() => go(index + 1)}>
        Next
      </button>
    </nav>
  );
}

interface Action {
  slug: string;
  name?: string;
  description?: string;
}

export function AppSheet({ model, app, close, connect }: { model: AppModel; app: ShownApp; close: () => void; connect: () => void }) {
  const d = useLoad(() => model.backend.tesselCatalogApp(app.slug) as Promise<{ triggers?: Action[]; actions?: Action[] }>, [model, app.slug]);
  const [filter, setFilter] = useState("");
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    dialog.current?.focus();
    // The sheet takes Escape before the settings screen sees it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [close]);
  const tools = app.tools ?? 0;
  const triggers = app.triggers ?? 0;
  const actions = d.value?.actions ?? [];
  const shownActions = filterActions(actions, filter);
  return (
    <div className="sheet-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="sheet" role="dialog" aria-modal="true" aria-label={app.name} tabIndex={-1} ref={dialog}>
        <div className="row">
          <AppLogo slug={app.slug} name={app.name} size={44} />
          <span className="grow">
            <strong className="block">{app.name}</strong>
            <span className="hint">
              {app.category ? <span className="pill">{app.category}</span> : null} {tools} action{tools === 1 ? "" : "s"}
              {triggers ? ` · ${triggers} trigger${triggers === 1 ? "" : "s"}` : ""}
            </span>
          </span>
          {app.isConnected ? (
            <span className="pill positive">Connected</span>
          ) : (
            <button type="button" className="primary" onClick={connect}>
              Connect
            </button>
          )}
          <button type="button" className="icon" aria-label="Close" title="Close (Esc)" onClick={close}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        {app.description ? <p>{app.description}</p> : null}
        {d.loading ? <p className="hint">Loading what it can do…</p> : null}
        {d.error ? <p className={d.error.includes("not_found") ? "hint" : "error"}>{d.error.includes("not_found") ? "Pellora has no details for this app yet." : d.error}</p> : null}
        {d.value?.triggers?.length ? (
          <>
            <h3>
              Triggers <span className="hint">start an automation when…</span>
            </h3>
            <ul className="plain">
              {d.value.triggers.map((t) => (
                <li key={t.slug}>
                  <strong>{t.name}</strong> <span className="hint">{t.description}</span>
                </li>
              ))}
            </ul>
          </>
        ) : null}
        {d.value ? (
          <>
            <h3>
              Actions{" "}
              <span className="hint">
                {actions.length} action{actions.length === 1 ? "" : "s"}
              </span>
            </h3>
            {actions.length > 8 ? (
              <input placeholder="Filter actions" aria-label="Filter actions" value={filter} onChange={(e) => setFilter(e.target.value)} />
            ) : null}
            <ul className="plain" aria-label="Actions">
              {shownActions.map((t) => (
                <li key={t.slug}>
                  <strong>{t.name}</strong> <span className="hint">{t.description}</span>
                </li>
              ))}
            </ul>
            {actions.length && !shownActions.length ? <p className="hint">No action matches “{filter.trim()}”.</p> : null}
          </>
        ) : null}
      </div>
    </div>
  );
}
