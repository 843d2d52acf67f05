import { useState } from "react";
import type { AppModel } from "../app/model";
import { messageOf } from "../backend/status";
import { noticeKey, noticeSentence, reviewLines, type Resolution } from "./texts";

// The notices of the folder's local configuration, with their answers. Each
// place that shows it keeps its own "Not now".
export function NoticesCard({ model, folderId, resolution }: { model: AppModel; folderId: string; resolution: Resolution | null }) {
  const [later, setLater] = useState<Set<string>>(() => new Set());
  const [review, setReview] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const notices = (resolution?.notices ?? []).filter((n) => !later.has(noticeKey(n)));
  if (!notices.length) return null;
  const answer = async (what: string, handles: string[] = []) => {
    setBusy(true);
    setError(null);
    try {
      await model.backend.answerLocalConfig(folderId, what, handles);
      setReview(false);
      model.localConfigAnswered();
    } catch (err) {
      setError(messageOf(err));
    }
    setBusy(false);
  };
  const skills = resolution?.skills ?? [];
  return (
    <div className="notices-card">
      {notices.map((n) => (
        <div key={noticeKey(n)} role="status" className="notice">
          <p>{noticeSentence(n, skills)}</p>
          {n.kind === "new_project_skills" ? (
            <div className="buttons">
              <button type="button" disabled={busy} onClick={() => void answer("skills_seen", n.handles)}>
                OK
              </button>
              <button type="button" disabled={busy} onClick={() => void answer("disable_skills", n.handles)}>
                Turn them off for this folder
              </button>
            </div>
          ) : null}
          {n.kind === "project_rules_pending" ? (
            <div className="buttons">
              <button type="button" disabled={busy} onClick={() => void answer("accept_project_rules")}>
                Allow these
              </button>
              <button type="button" disabled={busy} onClick={() => setLater((s) => new Set(s).add(noticeKey(n)))}>
                Not now
              </button>
            </div>
          ) : null}
          {n.kind === "local_settings_changed" ? (
            <>
              {review ? (
                <ul className="plain">
                  {reviewLines(resolution?.settings?.refused).map((l) => (
                    <li key={l}>{l}</li>
                  ))}
                </ul>
              ) : null}
              <div className="buttons">
                {!review ? (
                  <button type="button" disabled={busy} onClick={() => setReview(true)}>
                    Review
                  </button>
                ) : null}
                <button type="button" disabled={busy} onClick={() => void answer("keep_local")}>
                  Keep them
                </button>
                <button type="button" disabled={busy} onClick={() => void answer("reset_local")}>
                  Reset
                </button>
              </div>
            </>
          ) : null}
        </div>
      ))}
      {error ? <p className="error">{error}</p> : null}
    </div>
  );
}
