import { useState } from "react";
import { useTakeFocus } from "../look/focus";
import type { AppModel } from "../app/model";
import { messageOf } from "../backend/status";
import type { Terms as TermsRecord } from "../backend/types";
import { browserLanguage } from "./language";
import { termsText } from "./terms";

export function Terms({ model, terms }: { model: AppModel; terms: TermsRecord }) {
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const card = useTakeFocus<HTMLDivElement>();
  const t = termsText(terms, browserLanguage());
  const answer = async (fn: () => Promise<void>) => {
    setSending(true);
    setError(null);
    try {
      await fn();
    } catch (err) {
      setError(messageOf(err));
      setSending(false);
    }
  };
  return (
    <main className="fullscreen terms">
      <div className="terms-card" role="dialog" aria-labelledby="terms-title" aria-modal="true" tabIndex={-1} ref={card}>
        <h1 id="terms-title" className="display">
          {t.title}
        </h1>
        <ul>
          {t.points.map((p, i) => (
            <li key={i}>{p}</li>
          ))}
        </ul>
        <div className="buttons">
          <button type="button" disabled={sending} onClick={() => void answer(() => model.declineTerms())}>
            {t.decline}
          </button>
          <button type="button" className="primary" disabled={sending} onClick={() => void answer(() => model.acceptTerms())}>
            {t.accept}
          </button>
        </div>
        {error ? (
          <p className="error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    </main>
  );
}
