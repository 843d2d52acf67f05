import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { AppModel, AppState } from "../app/model";
import { messageOf } from "../backend/status";
import { stopSentence } from "../activity/stop";
import { attach as attachFile, type Attachment } from "./attach";
import { displayName, runCommand, type Assistant, type CommandContext } from "./commands";
import { Composer } from "./Composer";
import { Mark } from "../sidebar/Sidebar";
import { NoticesCard } from "../skills/NoticesCard";
import type { Resolution } from "../skills/texts";
import { DigestsSent, turnSkillParts, type TurnSkillInput } from "./turnSkills";
import { composerSkills, type LocalConfig, type OrgSkill } from "../skills/localConfig";
import { useResolution } from "../skills/useResolution";
import { boxOf } from "./box";
import { shownMode } from "../app/folderStore";

export interface TurnOps {
  busy: boolean;
  stopping: boolean;
  // Answers the text to put back into the box, or null when it was taken.
  // `skills` gives the turn body's members for local skills and instructions.
  send(
    text: string,
    opts: { plan?: boolean; fileId?: string; fileName?: string; skills?: (full: boolean) => Promise<Record<string, unknown>> },
  ): Promise<string | null>;
  stop(): void;
  newestFile(): { file_id: string; name: string; mime?: string } | null;
}

// The digests this page has sent, per kind.
const SENT = new DigestsSent();

// The composer wired to the application: the draft, the attachment, the
// plan toggle and the tier, the folder's local configuration, the commands.
export function ComposerDock({ model, state, turns, askFullyFree }: { model: AppModel; state: AppState; turns: TurnOps; askFullyFree(): void }) {
  const b = model.backend;
  const [draft, setDraft] = useState("");
  const [attachment, setAttachment] = useState<Attachment | null>(null);
  const [plan, setPlan] = useState(false);
  const [orgSkills, setOrgSkills] = useState<OrgSkill[] | null>(null);
  const attachSeq = useRef(0);
  const orgAsked = useRef(false);
  const folderId = state.folder?.kind === "open" ? state.folder.folder.id : null;
  const chatKey = state.currentChatId ?? "";
  const tier = state.choices[chatKey]?.tier ?? "auto";

  // The folder's tier reaches every turn of the chat, retries and replies too.
  const config = useResolution<LocalConfig>(model, state, folderId, orgSkills, (id, r) =>
    model.configured(id, r?.settings?.model_tier ?? null),
  );

  const loadOrgSkills = useCallback(() => {
    if (orgAsked.current || typeof b.tesselSkills !== "function") return;
    orgAsked.current = true;
    b.tesselSkills().then(
      (list) => setOrgSkills(Array.isArray(list) ? (list as OrgSkill[]) : []),
      () => (orgAsked.current = false),
    );
  }, [b]);

  const startAttach = useCallback(
    (path: string) => {
      const seq = ++attachSeq.current;
      void attachFile(
        path,
        { ensureChat: () => model.ensureChat(), uploadFile: (c, p, on) => b.uploadFile(c, p, on), filesChanged: () => model.bump("files") },
        (a) => seq === attachSeq.current && setAttachment(a),
        () => seq === attachSeq.current,
        messageOf,
      );
    },
    [b, model],
  );

  // A file dropped on the window is attached (its first path).
  useEffect(
    () =>
      b.onFileDrop((e) => {
        if (e.type === "drop" && e.paths && e.paths.length) startAttach(e.paths[0]);
      }),
    [b, startAttach],
  );

  const send = async (text: string, opts: { plan?: boolean } = {}) => {
    const a = attachment;
    setDraft("");
    const usePlan = opts.plan ?? plan;
    setPlan(false);
    const file = a?.state === "ready" ? { fileId: a.fileId, fileName: a.name } : {};
    if (a?.state === "ready") setAttachment(null);
    const parts = (full: boolean) =>
      turnSkillParts(
        {
          config: config as TurnSkillInput["config"],
          local: state.me?.skills?.local === true,
          message: text,
          attach: false,
          workspaceId: folderId,
          skillText: (w, h) => b.localSkillText(w, h),
        },
        SENT,
        full,
      );
    const back = await turns.send(text, { plan: usePlan || undefined, ...file, skills: parts });
    if (back !== null) setDraft(back);
  };

  // The offline banner's Retry sends what the box holds, as the Send button would.
  const box = boxOf(model);
  useEffect(() => box.hold(draft, () => void send(draft)));
  useEffect(() => () => box.hold("", null), [box]);

  const skills = useMemo(() => composerSkills(config, state.me, orgSkills), [config, state.me, orgSkills]);
  const ctx = commandsOf(model, state, turns, { folderId, tier, send, setPlan, setDraft, askFullyFree });
  const pickAndAttach = () => void b.pickFile().then((path) => (path ? startAttach(path) : undefined));
  // The folder's notices wait for an answer above the message box.
  const notices = folderId ? <NoticesCard model={model} folderId={folderId} resolution={config as Resolution | null} /> : null;
  const messageBox = (
    <Composer
      draft={draft}
      setDraft={setDraft}
      submit={(text) => void send(text)}
      busy={turns.busy}
      stop={() => turns.stop()}
      stopping={turns.stopping}
      attachment={attachment}
      attach={pickAndAttach}
      removeAttachment={() => {
        attachSeq.current++;
        setAttachment(null);
      }}
      plan={plan}
      setPlan={setPlan}
      tier={tier}
      setTier={(t) => model.setChoice({ tier: t })}
      command={async (name, arg) => {
        try {
          return await runCommand(name, arg, ctx);
        } catch (err) {
          return messageOf(err);
        }
      }}
      skills={skills}
      loadOrgSkills={loadOrgSkills}
      skillsComplete={orgSkills !== null}
      autoFocus={!state.currentChatId}
    />
  );
  const composer = (
    <>
      {notices}
      {messageBox}
    </>
  );
  if (state.currentChatId) return composer;
  return <EmptyChat model={model} state={state} composer={composer} send={(t) => void send(t)} setDraft={setDraft} attachPicked={pickAndAttach} />;
}

interface DockOps {
  folderId: string | null;
  tier: string;
  send(text: string, opts?: { plan?: boolean }): Promise<void>;
  setPlan(plan: boolean): void;
  setDraft(text: string): void;
  askFullyFree(): void;
}

// What the slash commands read and do, from the application and the dock.
function commandsOf(model: AppModel, state: AppState, turns: TurnOps, dock: DockOps): CommandContext {
  const b = model.backend;
  const { folderId, tier, send, setPlan, setDraft, askFullyFree } = dock;
  return {
    busy: turns.busy,
    folderOpen: folderId !== null,
    currentMode: shownMode(state),
    tier,
    allowedModes: state.me?.permission_modes,
    modesNote: state.me?.modes_note,
    assistants: state.assistants as Assistant[],
    offers: { map: typeof b.orgMap === "function", activity: typeof b.activity === "function", stopAll: typeof b.stopAll === "function" },
    newChat: (assistant) => {
      model.newChat();
      if (assistant) model.chooseAssistant(assistant);
    },
    stop: () => turns.stop(),
    openNewestFile: () => openNewestFile(model, turns, state.currentChatId),
    openFiles: () => model.toggleFiles(),
    send: (text, o) => void send(text, o ?? {}),
    setPlan,
    setTier: (t) => model.setChoice({ tier: t }),
    setMode: (m) => void model.setMode(m),
    askFullyFree,
    closeFolder: () => model.closeFolder(),
    openFolder: (path) => void model.openFolder(path),
    pickFolder: () => void b.pickFolder().then((path) => (path ? model.openFolder(path) : undefined)),
    openSettings: () => model.openSettings(),
    openMap: () => model.toggleMap(),
    toggleSidebar: () => model.toggleSidebar(),
    openActivity: () => model.activityButton(),
    setDraft,
    stopAllStatus: async () => stopSentence(await b.stopState()),
    stopAll: (org, reason) => model.stopAll(org, reason),
    resumeAll: (org) => model.resumeAll(org),
  };
}

// The newest file of the turn, else the chat's newest saved one, shown in
// the canvas; false when there is none.
async function openNewestFile(model: AppModel, turns: TurnOps, chatId: string | null): Promise<boolean> {
  let f = turns.newestFile();
  if (!f && chatId) {
    // The chat's saved files, newest last.
    const list = ((await model.backend.listFiles(chatId)) ?? []) as { id?: string; file_id?: string; name: string; kind?: string; type?: string }[];
    const saved = list.filter((x) => x.kind === "output").at(-1);
    if (saved) f = { file_id: saved.file_id ?? saved.id ?? "", name: saved.name, mime: saved.type };
  }
  if (f) model.side({ type: "canvas", file: f });
  return f !== null;
}

// A chat not started yet: whom it is with, the message box and a few ways to begin.
function EmptyChat({
  model,
  state,
  composer,
  send,
  setDraft,
  attachPicked,
}: {
  model: AppModel;
  state: AppState;
  composer: React.ReactNode;
  send(text: string): void;
  setDraft(text: string): void;
  attachPicked(): void;
}) {
  const chosen = state.assistant as (Assistant & { starters?: string[]; tier?: string | null }) | null;
  const assistants = state.assistants as (Assistant & { tier?: string | null })[];
  return (
    <div className="empty-chat">
      <div className="empty-title">
        {chosen ? (
          <>
            <h2 className="display">{displayName(chosen)}</h2>
            {chosen.description ? <p className="muted">{chosen.description}</p> : null}
          </>
        ) : (
          <h2 className="display">
            <Mark size={26} /> How can I help you today?
          </h2>
        )}
      </div>
      {assistants.length ? (
        <div className="chat-with" role="group" aria-label="Chat with">
          <button type="button" aria-pressed={!chosen} onClick={() => model.newChat()}>
            Pellora
          </button>
          {assistants.map((a) => (
            <button key={a.id ?? a.name} type="button" aria-pressed={chosen?.id === a.id} title={a.description || a.name} onClick={() => model.chooseAssistant(a)}>
              {displayName(a)}
            </button>
          ))}
        </div>
      ) : null}
      {composer}
      <div className="suggestions">
        {chosen?.starters?.length
          ? chosen.starters.map((t) => (
              <button key={t} type="button" onClick={() => send(t)}>
                {t}
              </button>
            ))
          : [
              ["Search the web", () => setDraft("Search the web: what's new in AI this week?")],
              ["Ask about a file", attachPicked],
              ["Draft an email", () => setDraft("Draft a short email asking to move Thursday's meeting to Friday.")],
            ].map(([label, act]) => (
              <button key={label as string} type="button" onClick={act as () => void}>
                {label as string}
              </button>
            ))}
      </div>
    </div>
  );
}
