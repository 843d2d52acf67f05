import { ChevronDown, ChevronRight, RefreshCw, Sparkles } from "lucide-react";
import { useEffect, useState } from "react";
import type { AppModel, AppState } from "../../app/model";
import { messageOf } from "../../backend/status";
import { listOf, useLoad } from "../useLoad";
import type { AccountView } from "../vantorel/account";
import { needOrg } from "../vantorel/account";
import { NeedOrgCard } from "../vantorel/NeedOrgCard";
import { maxMode } from "../../app/folders";
import { COMMAND_NAMES } from "../../skills/commands";
import {
  diffLines,
  filterOrgSkills,
  localConfigRows,
  overrideNote,
  plural,
  proposeQuestion,
  PROPOSAL_FILTERS,
  reasonText,
  skillTitle,
  sourceBadge,
  sourcesNote,
  STATUS_PILL,
  stripError,
  withoutFrontmatter,
  type LocalSkill,
  type OrgSkill,
  type Resolution,
} from "../../skills/texts";
import "../../skills/skills.css";
import { Markdown } from "../../chat/Markdown";

interface Props {
  model: AppModel;
  state: AppState;
  account: AccountView;
  goToAccount: () => void;
}

export function SkillsSection(props: Props) {
  const { model, state } = props;
  const me = useLoad(() => model.backend.me(), [model]);
  const [proposalsTick, setProposalsTick] = useState(0);
  const skillsRecord = me.value && typeof me.value === "object" && me.value.skills ? me.value : null;
  return (
    <>
      <OrgSkills {...props} />
      <LocalSkills
        model={model}
        state={state}
        me={me.value ?? null}
        meAnswered={me.value !== undefined}
        canPropose={!!skillsRecord}
        proposed={() => setProposalsTick((t) => t + 1)}
      />
      {skillsRecord ? <Proposals model={model} me={me.value ?? null} tick={proposalsTick} /> : null}
    </>
  );
}

function Refresh({ loading, onClick }: { loading: boolean; onClick: () => void }) {
  return (
    <button type="button" className="icon" aria-label="Refresh" title={loading ? "Loading…" : "Refresh"} onClick={onClick}>
      <RefreshCw size={16} aria-hidden="true" className={loading ? "spin" : undefined} />
    </button>
  );
}

function OrgSkills({ model, account, goToAccount }: Props) {
  const need = needOrg(account);
  return (
    <section className="pane" aria-label="Skills">
      <h2>Skills</h2>
      <p>Instructions your agents can load for a kind of task, published in your Vantorel organization.</p>
      {"org" in need ? (
        <OrgSkillList key={need.org.uuid} model={model} org={need.org.name} />
      ) : (
        <NeedOrgCard text={need.text} known={need.known} goToAccount={goToAccount} />
      )}
    </section>
  );
}

function OrgSkillList({ model, org }: { model: AppModel; org: string }) {
  const list = useLoad(() => model.backend.tesselSkills(), [model, org]);
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState<string | null>(null);
  const skills = listOf<OrgSkill>(list.value, "skills");
  const shown = filterOrgSkills(skills, query);
  return (
    <div className="card">
      <div className="toolbar-row">
        <input placeholder="Search skills" aria-label="Search skills" value={query} onChange={(e) => setQuery(e.target.value)} />
        <span className="hint nowrap">
          {plural(skills.length, "skill")} in {org}
        </span>
        <Refresh loading={list.loading} onClick={list.reload} />
      </div>
      {list.loading && list.value === undefined ? (
        <>
          <p className="hint">Loading the skills of {org}…</p>
          {[0, 1, 2].map((i) => (
            <div key={i} className="placeholder-row" />
          ))}
        </>
      ) : null}
      {list.error ? <p className="error">{list.error}</p> : null}
      {!list.loading && !list.error && skills.length === 0 ? (
        <p className="hint">
          {org} has no skills yet. Ask for one in the chat, for example: “create a skill that writes a weekly news summary about a
          company”. Pellora shows you the draft and publishes it after your yes.
        </p>
      ) : null}
      {skills.length > 0 && shown.length === 0 ? <p className="hint">No skill matches “{query}”.</p> : null}
      <ul className="rows">
        {shown.map((s) => (
          <li key={s.handle}>
            <button
              type="button"
              className="row-button"
              aria-expanded={open === s.handle}
              onClick={() => setOpen(open === s.handle ? null : s.handle)}
            >
              {open === s.handle ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
              <Sparkles size={16} aria-hidden="true" />
              <span className="grow">
                <strong>{skillTitle(s.handle)}</strong>
                <span className="hint block">{s.description}</span>
              </span>
              {s.version ? <span className="pill">v{s.version}</span> : null}
              <span className="pill">{s.public ? "Public" : "Private"}</span>
            </button>
            {open === s.handle ? <OrgSkillDetail model={model} handle={s.handle} /> : null}
          </li>
        ))}
      </ul>
    </div>
  );
}

function OrgSkillDetail({ model, handle }: { model: AppModel; handle: string }) {
  const d = useLoad(() => model.backend.tesselSkill(handle) as Promise<{ content?: string; files?: string[] }>, [model, handle]);
  if (d.loading) return <p className="hint detail">Opening the skill…</p>;
  if (d.error) return <p className="error detail">{d.error}</p>;
  const content = d.value?.content ?? "";
  const files = (d.value?.files ?? []).filter((f) => f !== "SKILL.md");
  return (
    <div className="detail">
      <code>{handle}</code>
      {content ? (
        <div className="skill-md rendered">
          <Markdown text={withoutFrontmatter(content)} onLink={(href) => void model.backend.openUrl(href).catch(() => {})} />
        </div>
      ) : (
        <p className="hint">This skill has no SKILL.md.</p>
      )}
      <FileNames label="Also carries" files={files} />
    </div>
  );
}

interface LocalProps {
  model: AppModel;
  state: AppState;
  me: Awaited<ReturnType<AppModel["backend"]["me"]>> | null;
  meAnswered: boolean;
  canPropose: boolean;
  proposed: () => void;
}

function LocalSkills({ model, state, me, meAnswered, canPropose, proposed }: LocalProps) {
  const folderId = state.folder?.kind === "open" ? state.folder.folder.id : null;
  const skillsRec = me?.skills as { sources?: unknown; project_rules?: unknown; local?: unknown; note?: unknown } | undefined;
  const resolve = useLoad<Resolution | null>(async () => {
    if (!meAnswered) return null;
    const policy = {
      skill_sources: skillsRec?.sources ?? null,
      project_rules: skillsRec?.project_rules ?? null,
      max_mode: maxMode(me?.permission_modes),
    };
    return (await model.backend.localConfig(folderId as string, policy, [], COMMAND_NAMES)) as Resolution;
  }, [model, folderId, meAnswered, state.folderVersion]);
  const r = resolve.value ?? null;
  const home = r?.home?.home ? `${r.home.home}/skills` : "~/.pellora/skills";
  const local = (r?.skills ?? []).filter((s) => s.source !== "org");
  const note = sourcesNote(skillsRec);
  const resolving = resolve.loading || !meAnswered;
  return (
    <section className="pane" aria-label="Skills on this computer">
      <h2>On this computer</h2>
      <p>
        Skills in the open folder (.pellora/skills, .claude/skills) and in your Pellora folder ({home}). The nearest wins a name.
      </p>
      <div className="toolbar-row">
        <span className="hint grow">{plural(local.length, "skill")}</span>
        <Refresh loading={resolve.loading} onClick={resolve.reload} />
      </div>
      {me && skillsRec?.local !== true ? (
        <p className="note">Your Pellora server needs an update before chats can use these skills.</p>
      ) : null}
      {note ? <p className="note">{note}</p> : null}
      {resolving && !r ? <p className="hint">Reading the skills on this computer…</p> : null}
      {!resolving && r && local.length === 0 ? <p className="hint">No skills here yet.</p> : null}
      <ul className="cards" aria-label="Local skills">
        {local.map((s) => (
          <li key={`${s.source}:${s.handle}`} className="card">
            <LocalSkillCard skill={s} model={model} folderId={folderId} canPropose={canPropose} proposed={proposed} />
          </li>
        ))}
      </ul>
      <h3>Left out</h3>
      <ul className="plain" aria-label="Skills left out">
        {(r?.refused ?? []).map((x, i) => (
          <li key={i}>
            <code>{x.path}</code>: {reasonText(x.reason)}
            {x.by ? ` (${x.by})` : ""}
          </li>
        ))}
      </ul>
      <h3>Local config</h3>
      <dl className="rows-dl" aria-label="Local config">
        {localConfigRows(r).map(([term, value]) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <ul className="plain" aria-label="Settings left out">
        {(r?.settings?.refused ?? []).map((x, i) => (
          <li key={i}>
            {x.key} in <code>{x.file}</code>: {reasonText(x.reason)}
          </li>
        ))}
      </ul>
      {r?.home?.warning ? <p className="note">{r.home.warning}</p> : null}
      {resolve.error ? <p className="error">{resolve.error}</p> : null}
    </section>
  );
}

function LocalSkillCard({
  skill: s,
  model,
  folderId,
  canPropose,
  proposed,
}: {
  skill: LocalSkill;
  model: AppModel;
  folderId: string | null;
  canPropose: boolean;
  proposed: () => void;
}) {
  const scripts = s.scripts?.length ?? 0;
  const [asking, setAsking] = useState(false);
  const [sending, setSending] = useState(false);
  const [done, setDone] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const propose = async () => {
    setSending(true);
    setError(null);
    try {
      const receipt = (await model.backend.proposeSkill(folderId as string, s.handle)) as { handle?: string; version?: string };
      setDone(`Proposed as /${receipt?.handle ?? s.handle} v${receipt?.version ?? ""}: waiting for an admin of your organization.`);
      proposed();
    } catch (err) {
      setError(stripError(messageOf(err)));
    }
    setSending(false);
  };
  return (
    <>
      <div>
        <strong>/{s.handle}</strong>
      </div>
      {s.description ? <div>{s.description}</div> : null}
      <div className="hint">
        <code>{s.path}</code>
        {scripts ? ` · ${plural(scripts, "script")}` : ""}
      </div>
      <div className="badges">
        <span className="pill">{sourceBadge(s)}</span>
        {overrideNote(s.shadows) ? <span className="hint">{overrideNote(s.shadows)}</span> : null}
        {s.user_invocable === false ? <span className="pill">Agent only</span> : null}
      </div>
      {canPropose ? (
        done ? (
          <p className="hint">{done}</p>
        ) : asking ? (
          <div role="group" aria-label={`Propose /${s.handle}`} className="confirm">
            <p>{proposeQuestion(s.handle, s.files?.length ?? 0)}</p>
            <div className="buttons">
              <button type="button" className="primary" disabled={sending} onClick={() => void propose()}>
                {sending ? "Sending…" : "Propose"}
              </button>
              <button type="button" onClick={() => setAsking(false)}>
                Cancel
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className="link" onClick={() => setAsking(true)}>
            Propose to organization…
          </button>
        )
      ) : null}
      {error ? <p className="error">{error}</p> : null}
    </>
  );
}

interface Proposal {
  id: string;
  handle: string;
  version?: string;
  description?: string;
  status?: string;
  reason?: string | null;
  mine?: boolean;
  proposed_by?: string;
  source?: string;
}

function Proposals({ model, me, tick }: { model: AppModel; me: LocalProps["me"]; tick: number }) {
  const [filter, setFilter] = useState<string>("proposed");
  const [admin, setAdmin] = useState<boolean>(typeof (me as { admin?: unknown })?.admin === "boolean" ? !!(me as { admin?: boolean }).admin : false);
  useEffect(() => {
    const own = (me as { admin?: unknown } | null)?.admin;
    if (typeof own === "boolean") return setAdmin(own);
    let live = true;
    model.backend
      .policy()
      .then((p) => live && setAdmin((p as { admin?: unknown })?.admin === true))
      .catch(() => live && setAdmin(false));
    return () => {
      live = false;
    };
  }, [model, me]);
  const list = useLoad(() => model.backend.skillProposals(filter || null), [model, filter, tick]);
  const [open, setOpen] = useState<string | null>(null);
  const [replaced, setReplaced] = useState<Record<string, Proposal>>({});
  const items = listOf<Proposal>(list.value, "proposals").map((p) => replaced[p.id] ?? p);
  return (
    <section className="pane" aria-label="Skill proposals">
      <h2>Proposed to the organization</h2>
      <p>
        {admin
          ? "Skills people proposed: read each one's changes, then publish it to the organization or say why not."
          : "Skills you proposed, and what your organization's admins decided."}
      </p>
      <div className="toolbar-row">
        <select aria-label="Show proposals" value={filter} onChange={(e) => setFilter(e.target.value)}>
          {PROPOSAL_FILTERS.map(([v, label]) => (
            <option key={label} value={v}>
              {label}
            </option>
          ))}
        </select>
        <span className="grow" />
        <Refresh loading={list.loading} onClick={list.reload} />
      </div>
      {list.loading ? <p className="hint">Reading the proposals…</p> : null}
      {list.error ? <p className="error">{list.error}</p> : null}
      {!list.loading && !list.error && items.length === 0 ? <p className="hint">No proposals here.</p> : null}
      <ul className="cards" aria-label="Proposals">
        {items.map((p) => (
          <li key={p.id} className="card">
            <div className="row">
              <span className="grow">
                <strong>/{p.handle}</strong>
                {p.version ? ` v${p.version}` : ""}
              </span>
              <span className={`pill ${p.status ?? ""}`}>{STATUS_PILL[p.status ?? ""] ?? p.status}</span>
            </div>
            {p.description ? <div>{p.description}</div> : null}
            {p.reason ? <div className="hint">Why not: {p.reason}</div> : null}
            <div className="hint">
              {p.mine ? "You" : p.proposed_by}
              {p.source === "project" ? " · from a project" : ""}
            </div>
            <div>
              <button type="button" onClick={() => setOpen(open === p.id ? null : p.id)}>
                {open === p.id ? "Close" : "Review"}
              </button>
            </div>
            {open === p.id ? (
              <ProposalDetail
                model={model}
                proposal={p}
                admin={admin}
                decided={(rec) => {
                  setReplaced((m) => ({ ...m, [p.id]: rec }));
                  setOpen(null);
                  list.reload();
                }}
              />
            ) : null}
          </li>
        ))}
      </ul>
    </section>
  );
}

function ProposalDetail({
  model,
  proposal,
  admin,
  decided,
}: {
  model: AppModel;
  proposal: Proposal;
  admin: boolean;
  decided: (p: Proposal) => void;
}) {
  const d = useLoad(
    () =>
      model.backend.skillProposal(proposal.id) as Promise<{
        published?: { version?: string } | null;
        diff?: string;
        skill_md?: string;
        files?: string[];
      }>,
    [model, proposal.id],
  );
  const [rejecting, setRejecting] = useState(false);
  const [reason, setReason] = useState("");
  const [sending, setSending] = useState<"" | "approve" | "reject">("");
  const [error, setError] = useState<string | null>(null);
  const act = async (what: "approve" | "reject") => {
    setSending(what);
    setError(null);
    try {
      const rec =
        what === "approve"
          ? await model.backend.approveSkillProposal(proposal.id)
          : await model.backend.rejectSkillProposal(proposal.id, reason);
      decided((rec as Proposal) ?? proposal);
    } catch (err) {
      setError(stripError(messageOf(err)));
    }
    setSending("");
  };
  if (d.loading) return <p className="hint">Reading the proposal…</p>;
  if (d.error) return <p className="error">{stripError(d.error)}</p>;
  const v = d.value ?? {};
  return (
    <div className="detail">
      {v.published?.version ? (
        <>
          <p>Changes against the published v{v.published.version}:</p>
          <pre className="diff" aria-label="Changes to SKILL.md">
            {diffLines(v.diff ?? "").map((l, i) => (
              <div key={i} className={`diff-${l.kind}`}>
                {l.text || " "}
              </div>
            ))}
          </pre>
        </>
      ) : (
        <>
          <p>New to the organization: its SKILL.md in full.</p>
          <pre className="skill-md">{v.skill_md ?? ""}</pre>
        </>
      )}
      <FileNames label="Files" files={v.files ?? []} />
      {admin && proposal.status === "proposed" ? (
        rejecting ? (
          <div className="confirm">
            <textarea
              aria-label="Why not"
              placeholder="What the proposer should change"
              maxLength={500}
              value={reason}
              onChange={(e) => setReason(e.target.value)}
            />
            <div className="buttons">
              <button type="button" className="danger" disabled={!!sending} onClick={() => void act("reject")}>
                Reject
              </button>
              <button type="button" onClick={() => setRejecting(false)}>
                Cancel
              </button>
            </div>
          </div>
        ) : (
          <div className="buttons">
            <button type="button" className="primary" disabled={!!sending} onClick={() => void act("approve")}>
              {sending === "approve" ? "Publishing…" : `Publish v${proposal.version ?? ""}`}
            </button>
            <button type="button" onClick={() => setRejecting(true)}>
              Reject…
            </button>
          </div>
        )
      ) : null}
      {error ? <p className="error">{error}</p> : null}
    </div>
  );
}

// A skill's files as a line of names; nothing when it has none.
function FileNames({ label, files }: { label: string; files: string[] }) {
  if (!files.length) return null;
  return (
    <p className="hint">
      {label}:{" "}
      {files.map((f, i) => (
        <span key={f}>
          {i ? ", " : ""}
          <code>{f}</code>
        </span>
      ))}
    </p>
  );
}
