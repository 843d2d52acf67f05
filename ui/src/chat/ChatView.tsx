import { useMemo, useRef, useState, type MouseEventHandler, type ReactNode } from "react";
import type { AppModel, AppState } from "../app/model";
import { useStore } from "../app/useModel";
import { askButtons, askLine, askTitle, cardKind, skillLine, type PendingAsk } from "./asks";
import { ChatController } from "./controller";
import { useCardLinkFollower, useLinkFollower } from "../links/useLinks";
import { fileActions, Thread, Todos, type ThreadActions } from "./Thread";

// One controller per application model: the chat and its running turn
// outlive the frame while settings or the map are shown.
const controllers = new WeakMap<AppModel, ChatController>();
export function controllerOf(model: AppModel): ChatController {
  let c = controllers.get(model);
  if (!c) controllers.set(model, (c = new ChatController(model)));
  return c;
}

// The chat column: the thread, the to-do list, the first pending permission
// card of this chat, and the composer (a plain message box when none is given).
// Links of answers go to `followLink` when given, else to the plain router.
export function ChatView({
  model,
  state,
  composer,
  followLink,
  onClick,
}: {
  model: AppModel;
  state: AppState;
  composer?: ReactNode;
  followLink?: (href: string) => void;
  onClick?: MouseEventHandler<HTMLElement>;
}) {
  const chat = useMemo(() => controllerOf(model), [model]);
  const view = useStore(chat);
  const [draft, setDraft] = useState("");
  const box = useRef<HTMLTextAreaElement>(null);
  const b = model.backend;
  const folderId = state.folder?.kind === "open" ? state.folder.folder.id : null;
  // Stable while the folder stays: replies already drawn are not drawn again.
  const ownLink = useLinkFollower(model, folderId);
  const link = followLink ?? ownLink;
  const cardLink = useCardLinkFollower(model);
  const actions = useMemo<ThreadActions>(
    () => ({
    retry: () => void chat.retry(),
    reply: (text, word, items) => void chat.reply(text, word, items),
    adjust: () => box.current?.focus(),
    link,
    cardLink,
    ...fileActions(model),
    rawResult: (runId) => b.getToolRun(runId),
    connect: (goal, cb) => model.apps.connect(goal, cb),
    }),
    [chat, link, cardLink, b, model],
  );
  const send = async () => {
    const text = draft;
    setDraft("");
    const back = await chat.send(text);
    if (back !== null) setDraft(back);
  };
  const ask = view.pending.find((p) => p.chatId === (state.currentChatId ?? ""));
  const messages = view.chat.messages;
  return (
    <>
    <section className="chat" aria-label="Chat" data-chat-id={state.currentChatId ?? ""} onClick={onClick}>
      {messages.length ? (
        <Thread messages={messages} busy={view.chat.busy} actions={actions} />
      ) : (
        // The composer gives an empty chat its own title: one title, not two.
        <div className="chat-empty">
          {composer !== undefined ? null : <h2 className="display">How can I help you today?</h2>}
        </div>
      )}
      <div className="dock">
        {view.chat.todos ? <Todos todos={view.chat.todos} /> : null}
        {ask ? <AskCard key={ask.n} p={ask} onAnswer={(w) => chat.answer(ask.n, w)} /> : null}
        {composer !== undefined ? null : (
        <form
          className="composer"
          onSubmit={(e) => {
            e.preventDefault();
            void send();
          }}
        >
          <textarea
            ref={box}
            aria-label="Message"
            placeholder="Ask Pellora…"
            value={draft}
            rows={2}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                void send();
              } else if (e.key === "Escape" && view.chat.busy) {
                e.preventDefault();
                void chat.stop();
              }
            }}
          />
          {view.chat.busy ? (
            <button type="button" onClick={() => void chat.stop()} disabled={view.stopping}>
              Stop
            </button>
          ) : (
            <button type="submit" className="primary" disabled={!draft.trim()}>
              Send
            </button>
          )}
        </form>
        )}
      </div>
    </section>
    {composer}
    </>
  );
}

function AskCard({ p, onAnswer }: { p: PendingAsk; onAnswer: (w: "once" | "always" | "no") => void }) {
  const [pressed, setPressed] = useState(false);
  const title = askTitle(p.call, p.ask);
  const kind = cardKind(p.ask);
  const skill = skillLine(p.call, p.ask);
  return (
    <section className="ask-card" role="group" aria-label={`Allow: ${title}`} data-kind={kind}>
      <div className="card-head">
        <div>
          <strong>{title}</strong>
          <div className="muted">{askLine(p.call, p.ask)}</div>
        </div>
        <span className="badge">Needs your permission</span>
      </div>
      {kind === "permission" && p.call.kind === "cmd.check" && p.ask.subject ? <pre>{p.ask.subject}</pre> : null}
      {kind === "permission" && skill ? <p className="muted">{skill}</p> : null}
      <div className="card-buttons">
        {askButtons(p.ask).map((btn, i) => (
          <button
            key={btn.answer}
            type="button"
            className={i === 0 ? "primary" : undefined}
            title={btn.title}
            disabled={pressed}
            onClick={() => {
              setPressed(true);
              onAnswer(btn.answer);
            }}
          >
            {btn.rule ? (
              <>
                Always allow <code>{btn.rule}</code> in this folder
              </>
            ) : (
              btn.text
            )}
          </button>
        ))}
      </div>
    </section>
  );
}
