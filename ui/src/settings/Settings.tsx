import { X } from "lucide-react";
import { useEffect, useState } from "react";
import type { AppModel, AppState } from "../app/model";
import { HubForm } from "../signin/HubForm";
import { DEFAULT_HUB_URL } from "../signin/hubForm";
import { AccountPane } from "./Account";
import { SECTIONS, SIGNED_IN_NOTE, type Section } from "./sections";
import { AccountExtras, SectionPane, usePlatformAccount } from "./Sections";
import { settingsWelcome } from "../app/view";

export function Settings({ model, state }: { model: AppModel; state: AppState }) {
  const [section, setSection] = useState<Section>("account");
  const platform = usePlatformAccount(model);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) model.closeSettings();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [model]);
  return (
    <div className="fullscreen settings">
      <nav className="settings-nav" aria-label="Settings sections">
        <h1 className="display">Settings</h1>
        {SECTIONS.map(([id, label]) => (
          <button
            key={id}
            type="button"
            aria-current={section === id ? "page" : undefined}
            onClick={() => setSection(id)}
          >
            {label}
          </button>
        ))}
      </nav>
      <main className="settings-body">
        <button
          type="button"
          className="icon close"
          aria-label="Close settings"
          title="Close (Esc)"
          onClick={() => model.closeSettings()}
        >
          <X size={20} aria-hidden="true" />
        </button>
        {section === "account" ? (
          <div className="stack">
            {settingsWelcome(state) ? (
              <p className="banner" role="status" aria-label="Signed in">
                <span>{SIGNED_IN_NOTE}</span>
              </p>
            ) : null}
            <AccountPane model={model} state={state} />
            <AccountExtras model={model} platform={platform} />
          </div>
        ) : null}
        {section === "advanced" ? (
          <section className="pane" aria-label="Advanced">
            <h2>Advanced</h2>
            <p>The Pellora Hub runs the conversation and the Vantorel agents. Change it only to use another Hub.</p>
            <HubForm
              initialUrl={state.hubUrl || DEFAULT_HUB_URL}
              submitLabel="Save"
              tokenPlaceholder="Enter a token to change the Hub"
              save={async (u, t) => {
                await model.backend.saveSettings(u, t);
                await model.signedIn();
              }}
            />
          </section>
        ) : null}
        <SectionPane section={section} model={model} state={state} platform={platform} goTo={setSection} />
      </main>
    </div>
  );
}
