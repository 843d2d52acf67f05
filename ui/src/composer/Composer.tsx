import "./composer.css";
import { useEffect, useRef, useState } from "react";
import { Paperclip, X } from "lucide-react";
import { readyText, type Attachment } from "./attach";
import { TIERS } from "./commands";
import { keyAction } from "./keys";
import { choose, isMenuDraft, menuEntries, menuLabel, skillDescription, skillNote, sourceBadge, submission, type SkillEntry } from "./slash";

export interface ComposerProps {
  draft: string;
  setDraft(text: string): void;
  submit(text: string): void;
  busy: boolean;
  stop(): void;
  stopping: boolean;
  attachment: Attachment | null;
  attach(): void;
  removeAttachment(): void;
  plan: boolean;
  setPlan(on: boolean): void;
  tier: string;
  setTier(tier: string): void;
  command(name: string, arg: string): Promise<string | null>;
  skills: SkillEntry[] | null;
  loadOrgSkills(): void;
  skillsComplete: boolean;
  autoFocus?: boolean;
}

// The message box: the draft, the slash menu over it, one attachment, the
// plan toggle, the model, and Send or Stop.
export function Composer(p: ComposerProps) {
  const [closedFor, setClosedFor] = useState<string | null>(null);
  const [highlighted, setHighlighted] = useState(0);
  const [note, setNote] = useState<{ text: string; draft: string } | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const entries = menuEntries(p.draft, p.skills);
  const menuOpen = isMenuDraft(p.draft) && entries.length > 0 && closedFor !== p.draft;
  const uploading = p.attachment?.state === "uploading";
  const { loadOrgSkills } = p;
  useEffect(() => {
    if (menuOpen) loadOrgSkills();
  }, [menuOpen, loadOrgSkills]);
  useEffect(() => setHighlighted(0), [p.draft]);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, 240)}px`;
  }, [p.draft]);
  const shownNote = note && note.draft === p.draft ? note.text : null;

  const run = async (name: string, arg: string) => {
    const answer = await p.command(name, arg);
    if (answer) setNote({ text: answer, draft: name === "help" ? "/" : "" });
  };
  const pick = (i: number) => {
    const e = entries[i];
    if (!e) return;
    const c = choose(e);
    if ("draft" in c) p.setDraft(c.draft);
    else {
      p.setDraft("");
      void run(c.run, "");
    }
    box.current?.focus();
  };
  const submitDraft = () => {
    if (p.busy || uploading) return;
    const s = submission(p.draft, p.skills, p.skillsComplete);
    if (s.kind === "refuse") return;
    if (s.kind === "note") return setNote({ text: s.text, draft: p.draft });
    if (s.kind === "command") {
      p.setDraft("");
      return void run(s.name, s.arg);
    }
    p.submit(s.text);
  };

  return (
    <div className="composer-wrap">
      <form
        className="composer-box"
        onSubmit={(e) => {
          e.preventDefault();
          submitDraft();
        }}
      >
        {menuOpen ? (
          <div className="slash-menu" role="listbox" aria-label={menuLabel(entries)}>
            <div className="slash-menu-label">{menuLabel(entries)}</div>
            {entries.map((e, i) => (
              <div
                key={e.kind === "command" ? `c:${e.command.name}` : `s:${e.skill.source}:${e.skill.handle}`}
                role="option"
                aria-selected={i === highlighted}
                className="slash-entry"
                onMouseDown={(ev) => {
                  ev.preventDefault();
                  pick(i);
                }}
                onMouseEnter={() => setHighlighted(i)}
              >
                {e.kind === "command" ? (
                  <>
                    <code>/{e.command.name}</code> <span className="muted">{e.command.description}</span>
                  </>
                ) : (
                  <>
                    <code>/{e.skill.handle}</code> <span className="badge">{sourceBadge(e.skill)}</span>{" "}
                    <span className="muted">{skillNote(e.skill)}</span>{" "}
                    <span className="muted">{skillDescription(e.skill)}</span>
                  </>
                )}
              </div>
            ))}
          </div>
        ) : null}
        {p.attachment ? <AttachmentRow a={p.attachment} remove={p.removeAttachment} /> : null}
        <textarea
          ref={box}
          aria-label="Message"
          placeholder="Message Pellora…"
          value={p.draft}
          rows={1}
          autoFocus={p.autoFocus}
          onChange={(e) => p.setDraft(e.target.value)}
          onKeyDown={(e) => {
            const a = keyAction(
              { key: e.key, shift: e.shiftKey, composing: e.nativeEvent.isComposing || e.keyCode === 229 },
              { menuOpen, entries: entries.length, highlighted, busy: p.busy },
            );
            if (a.kind === "none") return;
            e.preventDefault();
            if (a.kind === "highlight") setHighlighted(a.index);
            else if (a.kind === "choose") pick(a.index);
            else if (a.kind === "closeMenu") setClosedFor(p.draft);
            else if (a.kind === "stop") p.stop();
            else submitDraft();
          }}
        />
        <div className="composer-tools">
          <button type="button" className="icon" aria-label="Attach a file" title="Attach a file" disabled={p.busy || uploading} onClick={p.attach}>
            <Paperclip size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="plan-toggle"
            aria-pressed={p.plan}
            title="Plan first: the next message gets a plan to approve before anything changes"
            onClick={() => p.setPlan(!p.plan)}
          >
            Plan
          </button>
          <label className="model-select">
            <span className="visually-hidden">Model</span>
            <select aria-label="Model" value={p.tier} onChange={(e) => p.setTier(e.target.value)} title={TIERS.find((t) => t.tier === p.tier)?.tooltip}>
              {TIERS.map((t) => (
                <option key={t.tier} value={t.tier} title={t.tooltip}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
          <span className="composer-hint muted">PDF, DOCX, XLSX or CSV · up to 25 MB</span>
          {p.busy ? (
            <button type="button" title="Stop (Esc)" disabled={p.stopping} onClick={p.stop}>
              Stop
            </button>
          ) : (
            <button type="submit" className="primary" disabled={uploading || !p.draft.trim()}>
              Send
            </button>
          )}
        </div>
      </form>
      {shownNote ? (
        <p className="composer-note" role="status">
          {shownNote}
        </p>
      ) : null}
    </div>
  );
}

function AttachmentRow({ a, remove }: { a: Attachment; remove(): void }) {
  return (
    <div className="attachment" data-state={a.state}>
      <span className="attachment-name">{a.name}</span>
      {a.state === "uploading" ? (
        <progress aria-label="Upload progress" max={1} value={a.progress} />
      ) : a.state === "ready" ? (
        <span className="muted">{readyText(a.chars ?? 0)}</span>
      ) : (
        <span className="error-text">{a.error}</span>
      )}
      <button type="button" className="icon" aria-label="Remove attachment" title="Remove attachment" onClick={remove}>
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
