import { useState, type FormEvent } from "react";
import { messageOf } from "../backend/status";
import { canSubmit, saveError } from "./hubForm";
import { here } from "../platform/words";

export function HubForm(props: {
  initialUrl: string;
  submitLabel: string;
  tokenPlaceholder?: string;
  save: (hubUrl: string, token: string) => Promise<void>;
}) {
  const [url, setUrl] = useState(props.initialUrl);
  const [token, setToken] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!canSubmit(url, token) || saving) return;
    setSaving(true);
    setError(null);
    try {
      await props.save(url.trim(), token.trim());
    } catch (err) {
      setError(saveError(messageOf(err)));
    } finally {
      setSaving(false);
    }
  };
  return (
    <form className="hub-form" onSubmit={(e) => void submit(e)}>
      <label>
        Hub URL
        <input type="text" name="hubUrl" spellCheck={false} value={url} onChange={(e) => setUrl(e.target.value)} />
      </label>
      <label>
        Token
        <input
          type="password"
          name="token"
          value={token}
          placeholder={props.tokenPlaceholder}
          onChange={(e) => setToken(e.target.value)}
        />
      </label>
      <p className="hint">The token is checked against the Hub and stored in {here("macOS Keychain")}.</p>
      <button type="submit" className="primary" disabled={saving || !canSubmit(url, token)}>
        {saving ? "Checking…" : props.submitLabel}
      </button>
      {error ? (
        <p className="error" role="alert">
          {error}
        </p>
      ) : null}
    </form>
  );
}
