import type { AppModel } from "../../app/model";
import { useLoad } from "../useLoad";
import { policyHint, policyRows, type PolicyAnswer } from "./policy";

export function PolicyCard({ model }: { model: AppModel }) {
  const p = useLoad(() => model.backend.policy() as Promise<PolicyAnswer>, [model]);
  if (!p.value || p.error) return null;
  return (
    <section className="card" aria-label="Organization policy">
      <h3>Organization policy</h3>
      <p className="hint">{policyHint(p.value)}</p>
      <dl className="rows-dl">
        {policyRows(p.value).map(([t, v]) => (
          <div key={t}>
            <dt>{t}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
      {p.value.modes_note ? <p className="hint">{p.value.modes_note}</p> : null}
    </section>
  );
}
