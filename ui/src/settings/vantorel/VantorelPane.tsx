import type { AccountState, AccountView } from "./account";

export function VantorelPane({ account, view }: { account: AccountState; view: AccountView }) {
  const a = view.account;
  return (
    <section className="pane" aria-label="Vantorel account">
      <h2>Vantorel account</h2>
      <p>The Vantorel Tessel account Pellora acts as: it lists, runs and creates automations, agents and skills there.</p>
      {!a && !view.error ? <p className="hint">Checking…</p> : null}
      {a && (a.state === "unlinked" || a.state === "expired" || a.state === "denied" || !a.state) ? (
        <div className="card">
          <div className="row">
            <span className="mark" aria-hidden="true" />
            <strong>Sign in to Vantorel</strong>
          </div>
          <p className="hint">
            One sign-in, in Pellora's own Vantorel window (Google or e-mail): it links your account and keeps you signed in to Tessel
            for connecting apps.
          </p>
          {a.state === "expired" ? <p className="hint">The last sign-in expired before it was confirmed.</p> : null}
          {a.state === "denied" ? <p className="hint">The last sign-in was denied.</p> : null}
          <div>
            <button type="button" className="primary" disabled={view.busy} onClick={() => void account.connect()}>
              Connect Vantorel Tessel
            </button>
          </div>
        </div>
      ) : null}
      {a?.state === "pending" ? (
        <div className="card">
          <strong>Waiting for your confirmation</strong>
          <p className="hint">Sign in in the Vantorel window and confirm this code:</p>
          <div className="code" aria-label="Login code">
            {a.user_code}
          </div>
          <div>
            <button type="button" onClick={account.openLoginAgain}>
              Open the login page again
            </button>
          </div>
        </div>
      ) : null}
      {a?.state === "linked" ? (
        <div className="card">
          <div className="row">
            <span className="avatar" aria-hidden="true">
              {(a.email ?? "?").slice(0, 1).toUpperCase()}
            </span>
            <span className="grow">
              <strong>{a.email}</strong>
              <span className="hint block">Signed in to Vantorel Tessel</span>
            </span>
            <button type="button" disabled={view.busy} onClick={() => void account.disconnect()}>
              Disconnect
            </button>
          </div>
          <div className="row">
            <span className="grow">
              Organization
              <span className="hint block">Where Pellora's automations, agents and skills live.</span>
            </span>
            <select
              aria-label="Organization"
              value={a.org?.uuid ?? ""}
              disabled={view.busy || view.orgs === null}
              onChange={(e) => void account.chooseOrg(e.target.value)}
            >
              <option value="" disabled>
                {view.orgs === null ? "Loading…" : "Choose…"}
              </option>
              {(view.orgs ?? []).map((o) => (
                <option key={o.uuid} value={o.uuid}>
                  {o.name}
                </option>
              ))}
            </select>
          </div>
        </div>
      ) : null}
      {view.error ? (
        <p className="error" role="alert">
          {view.error}
        </p>
      ) : null}
    </section>
  );
}
