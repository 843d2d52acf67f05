import { useEffect, useMemo } from "react";
import type { AppModel } from "../app/model";
import { useStore } from "../app/useModel";
import { Mark } from "../sidebar/Sidebar";
import { DeviceSignIn } from "./deviceSignIn";
import { HubForm } from "./HubForm";
import { DEFAULT_HUB_URL } from "./hubForm";
import { browserLanguage } from "./language";

export function SignIn({ model, hubUrl }: { model: AppModel; hubUrl: string | null }) {
  const url = hubUrl || DEFAULT_HUB_URL;
  const flow = useMemo(
    () => new DeviceSignIn(model.backend, url, browserLanguage(), () => void model.signedIn()),
    [model, url],
  );
  useEffect(() => () => flow.dispose(), [flow]);
  const s = useStore(flow);
  return (
    <main className="fullscreen signin">
      <div className="signin-card">
        <Mark size={36} />
        <h1 className="display">Sign in to Pellora</h1>
        <p className="hint">Use your Vantorel account. The same sign-in lets Pellora work in your Vantorel organization.</p>
        {s.phase === "waiting" ? (
          <div className="device-code">
            <p className="hint">Confirm this code in the browser window that opened:</p>
            <p className="code" aria-label="Sign-in code">
              {s.code}
            </p>
            <p className="hint">Waiting for the confirmation…</p>
            <div className="buttons">
              <button type="button" onClick={() => flow.reopen()}>
                Open the page again
              </button>
              <button type="button" onClick={() => flow.cancel()}>
                Cancel
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className="primary wide" disabled={s.phase === "starting"} onClick={() => void flow.start()}>
            {s.phase === "starting" ? "Starting…" : "Sign in with Vantorel"}
          </button>
        )}
        {s.error ? (
          <p className="error" role="alert">
            {s.error}
          </p>
        ) : null}
        <details className="other-hub">
          <summary>Use another Hub, or a Hub token</summary>
          <HubForm
            initialUrl={url}
            submitLabel="Connect"
            save={async (u, t) => {
              await model.backend.saveSettings(u, t);
              await model.signedIn();
            }}
          />
        </details>
      </div>
    </main>
  );
}
