import { X } from "lucide-react";
import { useEffect, useState } from "react";
import type { AppModel, AppState } from "../app/model";
import { messageOf } from "../backend/status";
import type { StopState } from "../backend/types";
import { listOf } from "../settings/useLoad";
import { stopButtons, stopQuestion, stopSentence, STOP_IDLE } from "./stop";
import { shortDate } from "./time";
import "./activity.css";

export const CATEGORIES: [string, string][] = [
  ["write", "Writes"],
  ["send", "Sends"],
  ["run", "Runs"],
  ["deploy", "Deploys"],
  ["schedule", "Schedules"],
];
const categoryLabel = (c: string) => CATEGORIES.find(([k]) => k === c)?.[1] ?? c;

interface Item {
  id: string;
  title: string;
  at?: string;
  category?: string;
  ok?: boolean;
  detail?: { error?: string } | null;
  session_id?: string | null;
  session_title?: string | null;
}

interface Schedule {
  id: string;
  automation: string;
  when: string;
  next_run_at?: string | null;
  paused?: { reason?: string; said?: string } | null;
  last_run?: { status?: string; error?: string | null } | null;
}

export function ActivityPanel({ model, state }: { model: AppModel; state: AppState }) {
  const b = model.backend;
  const [chosen, setChosen] = useState<string[]>([]);
  const [items, setItems] = useState<Item[] | null>(null);
  const [next, setNext] = useState<string | null>(null);
  const [schedules, setSchedules] = useState<Schedule[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [changing, setChanging] = useState(false);
  const [tick, setTick] = useState(0);
  const stop = state.stop;

  useEffect(() => {
    let live = true;
    b.activity(chosen).then(
      (a) => {
        if (!live) return;
        setItems(listOf<Item>(a, "items"));
        setNext((a as { next?: string | null })?.next ?? null);
      },
      (err) => live && setError(`Couldn't read the Activity: ${messageOf(err)}`),
    );
    return () => {
      live = false;
    };
  }, [b, chosen, state.filesVersion, tick]);
  useEffect(() => {
    let live = true;
    b.schedules().then((l) => live && setSchedules(listOf<Schedule>(l, "schedules")), () => {});
    b.stopState().then((s) => live && s && model.stopChanged(s as StopState), () => {});
    return () => {
      live = false;
    };
    // The Stop all state read here is the same one the frame shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [b, state.filesVersion]);

  const older = async () => {
    if (!next) return;
    try {
      const a = await b.activity(chosen, next);
      setItems((old) => [...(old ?? []), ...listOf<Item>(a, "items")]);
      setNext((a as { next?: string | null })?.next ?? null);
    } catch (err) {
      setError(`Couldn't read the Activity: ${messageOf(err)}`);
    }
  };
  const change = async (org: boolean, resume: boolean) => {
    if (!resume && !(await b.confirm(stopQuestion(org)))) return;
    setChanging(true);
    setError(null);
    try {
      const answer = resume ? await b.resumeAll(org) : await b.stopAll(org, "");
      model.stopChanged((answer?.state ?? null) as StopState | null);
      setTick((t) => t + 1);
    } catch (err) {
      setError(`${resume ? "Couldn't resume" : "Couldn't stop"}: ${messageOf(err)}`);
    }
    setChanging(false);
  };
  const resumeSchedule = async (s: Schedule) => {
    try {
      const rec = (await b.resumeSchedule(s.id)) as Schedule;
      setSchedules((l) => l.map((x) => (x.id === s.id ? (rec ?? x) : x)));
      setTick((t) => t + 1);
    } catch (err) {
      setError(`Couldn't resume the schedule: ${messageOf(err)}`);
    }
  };
  const buttons = stopButtons(stop);
  return (
    <aside className="panel activity" aria-label="Activity">
      <div className="row">
        <h2 className="grow">Activity</h2>
        <button type="button" className="icon" aria-label="Close activity" title="Close" onClick={() => model.activityButton()}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <section aria-label="Stop all" className="stop-all">
        <p>{stop?.stopped ? stopSentence(stop) : STOP_IDLE}</p>
        <div className="buttons">
          {buttons.resume ? (
            <button type="button" disabled={changing || buttons.resumeDisabled} onClick={() => void change(false, true)}>
              Resume
            </button>
          ) : (
            <button type="button" className="danger" disabled={changing} onClick={() => void change(false, false)}>
              Stop everything
            </button>
          )}
          {buttons.org === "resume" ? (
            <button type="button" disabled={changing} onClick={() => void change(true, true)}>
              Resume organization
            </button>
          ) : null}
          {buttons.org === "stop" ? (
            <button type="button" className="danger" disabled={changing} onClick={() => void change(true, false)}>
              Stop organization
            </button>
          ) : null}
        </div>
      </section>
      {error ? (
        <p className="error" role="alert">
          {error}
        </p>
      ) : null}
      {schedules.length ? (
        <section aria-label="Schedules">
          <h3>Schedules</h3>
          <ul className="plain">
            {schedules.map((s) => (
              <li key={s.id}>
                <div>
                  {s.automation} · {s.when}
                </div>
                <div className="hint">
                  {s.paused ? `Paused: ${s.paused.said ?? ""}` : `Next: ${shortDate(s.next_run_at)}`}
                  {s.last_run?.status ? ` · last run ${s.last_run.status}` : ""}
                </div>
                {s.paused && s.last_run?.error ? <div className="error">{s.last_run.error}</div> : null}
                {s.paused && s.paused.reason !== "stopped" && s.paused.reason !== "org_stopped" ? (
                  <button type="button" className="link" onClick={() => void resumeSchedule(s)}>
                    Resume
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <section aria-label="What Pellora did">
        <h3>What Pellora did for you</h3>
        <div role="group" aria-label="Filter" className="chips">
          {CATEGORIES.map(([k, label]) => (
            <button
              key={k}
              type="button"
              className="filter-chip"
              aria-pressed={chosen.includes(k)}
              onClick={() => setChosen((c) => (c.includes(k) ? c.filter((x) => x !== k) : [...c, k]))}
            >
              {label}
            </button>
          ))}
        </div>
        {items && items.length === 0 ? (
          <p className="hint">Nothing yet: what Pellora does on your behalf (writes, sends, runs, deploys, schedules) shows here.</p>
        ) : null}
        <ul className="plain">
          {(items ?? []).map((i) => (
            <li key={i.id}>
              <div>{i.title}</div>
              <div className="hint">
                {shortDate(i.at)} · {categoryLabel(i.category ?? "")}
                {i.ok === false && i.detail?.error ? ` · ${i.detail.error}` : ""}
              </div>
              {i.session_id ? (
                <button type="button" className="link" disabled={state.busy} onClick={() => model.openChat(i.session_id!)}>
                  Open chat{i.session_title ? `: ${i.session_title}` : ""}
                </button>
              ) : null}
            </li>
          ))}
        </ul>
        {next ? (
          <button type="button" onClick={() => void older()}>
            Older
          </button>
        ) : null}
      </section>
    </aside>
  );
}
