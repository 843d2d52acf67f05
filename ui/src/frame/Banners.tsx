import { useSyncExternalStore } from "react";
import { TriangleAlert } from "lucide-react";
import { boxOf } from "../composer/box";
import type { AppModel, AppState } from "../app/model";
import { hubStatus } from "../backend/status";
import { stopSentence } from "../activity/stop";
import { needsAccount } from "../connections/service";
import { noticesText, resumeOf, updateButtons, updateText } from "./banners";

export function Banners({ model, state }: { model: AppModel; state: AppState }) {
  const u = state.update;
  // A reply reconnecting says so in the thread; the banner is for what was not sent.
  const offline = hubStatus({ ...state, streamOffline: false }) === "offline";
  const box = boxOf(model);
  const blank = useSyncExternalStore(box.subscribe, box.blank, box.blank);
  return (
    <div className="banners">
      {u.offer && !u.hidden ? (
        <div className="banner" role="status" aria-label="Update available" title={u.offer.notes ?? undefined}>
          <span>{updateText(u.offer, u.error)}</span>
          {updateButtons(u.offer, u.error).install ? (
            <button type="button" className="primary" disabled={u.installing} onClick={() => void model.installUpdate()}>
              {u.installing ? "Installing…" : "Install and restart"}
            </button>
          ) : null}
          {updateButtons(u.offer, u.error).download ? (
            <button type="button" onClick={() => void model.backend.openUrl(u.offer!.download_url!).catch(() => {})}>
              Download
            </button>
          ) : null}
          <button type="button" disabled={u.installing} onClick={() => model.laterUpdate()}>
            Later
          </button>
        </div>
      ) : null}
      {state.errorBanner ? (
        <div className="banner danger" role="alert">
          <span>{state.errorBanner}</span>
          <button type="button" onClick={() => model.showError(null)}>
            Dismiss
          </button>
        </div>
      ) : null}
      {state.stop?.stopped ? (
        <div className="banner danger" role="alert" aria-label="Stop all">
          <span>{stopSentence(state.stop)}</span>
          {resumeOf(state.stop) ? (
            <button type="button" onClick={() => void model.resumeStop()}>
              Resume
            </button>
          ) : null}
        </div>
      ) : null}
      {state.connectBanner ? (
        <div className="banner" role="status" aria-label="Connect">
          <span>{state.connectBanner}</span>
          {needsAccount(state.connectBanner) ? (
            <button
              type="button"
              className="primary"
              onClick={() => {
                model.dismissConnect();
                model.openSettings();
              }}
            >
              Open Vantorel account
            </button>
          ) : null}
          <button type="button" onClick={() => model.dismissConnect()}>
            Dismiss
          </button>
        </div>
      ) : null}
      {state.notices.length ? (
        <div className="banner warning" role="alert" aria-label="Schedules need attention">
          <span>{noticesText(state.notices)}</span>
          <button type="button" onClick={() => model.noticesToActivity()}>
            Activity
          </button>
          <button type="button" onClick={() => model.dismissNotices()}>
            Dismiss
          </button>
        </div>
      ) : null}
      {offline ? (
        <div className="banner warning" role="alert">
          <TriangleAlert size={16} aria-hidden="true" />
          <span>Can't reach the Pellora server. Your message is kept.</span>
          <button type="button" disabled={state.busy || blank} onClick={() => box.send()}>
            Retry
          </button>
        </div>
      ) : null}
    </div>
  );
}
