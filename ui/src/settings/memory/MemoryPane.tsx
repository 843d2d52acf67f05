import { X } from "lucide-react";
import { useState } from "react";
import type { AppModel } from "../../app/model";
import { messageOf } from "../../backend/status";
import { listOf, useLoad } from "../useLoad";

interface Item {
  id: string;
  content: string;
  created_at?: string;
}

export function MemoryPane({ model }: { model: AppModel }) {
  const list = useLoad(() => model.backend.memoryList(), [model]);
  const [gone, setGone] = useState<Set<string>>(() => new Set());
  const [error, setError] = useState<string | null>(null);
  const items = listOf<Item>(list.value, "items").filter((i) => !gone.has(i.id));
  const forget = async (i: Item) => {
    try {
      await model.backend.memoryForget(i.id);
      setGone((s) => new Set(s).add(i.id));
    } catch (err) {
      setError(messageOf(err));
    }
  };
  return (
    <section className="pane" aria-label="Memory">
      <h2>Memory</h2>
      <p>
        What Pellora learned about you in your conversations (your work, clients, preferences). It uses this in its answers; forget
        anything that's wrong or you'd rather it didn't keep.
      </p>
      {list.loading ? <p className="hint">Loading…</p> : null}
      {list.error ? (
        list.error.includes("memory_off") ? (
          <p className="hint">This Hub doesn't keep a memory.</p>
        ) : (
          <p className="error">{list.error}</p>
        )
      ) : null}
      {!list.loading && !list.error && items.length === 0 ? <p className="hint">Nothing yet: Pellora learns as you talk to it.</p> : null}
      {items.length ? (
        <ul className="cards" aria-label="What Pellora knows about you">
          {items.map((i) => (
            <li key={i.id} className="card row">
              <span className="grow">
                {i.content}
                <span className="hint block">{i.created_at ? new Date(i.created_at).toLocaleDateString() : ""}</span>
              </span>
              <button type="button" className="icon" aria-label={`Forget: ${i.content}`} title="Forget" onClick={() => void forget(i)}>
                <X size={16} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {error ? <p className="error">{error}</p> : null}
    </section>
  );
}
