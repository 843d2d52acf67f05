import { Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import type { AppModel, AppState } from "../app/model";
import { messageOf } from "../backend/status";
import type { Device } from "../backend/types";
import { deviceName, lastUsed, revokeQuestion } from "./sections";

export function AccountPane({ model, state }: { model: AppModel; state: AppState }) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const me = state.me;
  const signOut = async (everywhere: boolean) => {
    setRunning(true);
    setError(null);
    try {
      if (await model.signOut(everywhere)) return;
    } catch (err) {
      setError(messageOf(err));
    }
    setRunning(false);
  };
  return (
    <section className="pane" aria-label="Pellora account">
      <h2>Account</h2>
      <p>
        {me?.name || me?.email ? (
          <>
            Signed in to Pellora as <strong>{me.name}</strong> ({me.email}).
          </>
        ) : (
          "Signed in to Pellora."
        )}
      </p>
      <div className="buttons">
        <button type="button" disabled={running} onClick={() => void signOut(false)}>
          Sign out
        </button>
        <button type="button" disabled={running} onClick={() => void signOut(true)}>
          Sign out of all devices
        </button>
      </div>
      {error ? (
        <p className="error" role="alert">
          {error}
        </p>
      ) : null}
      <Devices model={model} />
    </section>
  );
}

function Devices({ model }: { model: AppModel }) {
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    model.backend
      .devices()
      .then((list) => live && setDevices(Array.isArray(list) ? list : []))
      .catch((err) => live && setError(messageOf(err)));
    return () => {
      live = false;
    };
  }, [model]);
  const revoke = async (d: Device) => {
    if (!(await model.backend.confirm(revokeQuestion(d)))) return;
    try {
      await model.backend.revokeDevice(d.id);
      setDevices((list) => (list ?? []).filter((x) => x.id !== d.id));
    } catch (err) {
      setError(messageOf(err));
    }
  };
  return (
    <section className="card" aria-label="Signed-in devices">
      <h3>Signed-in devices</h3>
      {devices === null && !error ? <p className="hint">Loading…</p> : null}
      <ul className="devices">
        {(devices ?? []).map((d) => (
          <li key={d.id}>
            <div>
              <div>{deviceName(d)}</div>
              <div className="hint">{lastUsed(d)}</div>
            </div>
            {!d.current ? (
              <button
                type="button"
                className="icon"
                aria-label={d.label ? `Sign out ${d.label}` : "Sign out device"}
                title="Sign out"
                onClick={() => void revoke(d)}
              >
                <Trash2 size={16} aria-hidden="true" />
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      {error ? (
        <p className="error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
