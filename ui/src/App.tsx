import type { Backend } from "./backend";

export interface AppProps {
  backend: Backend;
}

// The app frame shown while Pellora starts.
export function App(_props: AppProps) {
  return (
    <main className="app-frame">
      <div className="app-start" role="status" aria-live="polite">
        <span className="app-mark" aria-hidden="true" />
        <h1 className="app-title">Pellora</h1>
        <p className="app-note">Pellora is starting. Connecting to the Pellora Hub…</p>
      </div>
    </main>
  );
}
