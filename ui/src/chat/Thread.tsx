import type { AppModel } from "../app/model";
import { createContext, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  AppWindow,
  BookOpen,
  Bot,
  Check,
  ChevronRight,
  Code,
  Copy,
  FileSearch,
  Folder,
  Globe,
  LayoutTemplate,
  ListChecks,
  Loader2,
  OctagonX,
  Plug,
  Save,
  ShieldCheck,
  Table2,
  Wrench,
  X,
  type LucideIcon,
} from "lucide-react";
import { AppLogo } from "../connections/AppLogo";
import { appendsOf, type Approval, type Grown, type Message, type Plan, type Tool } from "./state";
import { here } from "../platform/words";
import { DrawnElement, type Connect } from "./Drawn";
import { Markdown } from "./Markdown";
import { Intake } from "./intake";
import { drawSome, freshLazy, joinRuns, MARKDOWN_PER_FRAME, nearOnes, openDue, SETUP, type Lazy } from "./lazy";
import { flowOf, grownFrom, PARSE_UP_TO, PIECE, plainPieces, regroup, type Flow } from "./markdown";
import { messageOf } from "../backend/status";
import { agentMark, approvalHead, approveButton, cardHead, failureLine, fileBadge, shownInputs, fileError, fileLine, type FileAction, type Head, type Icon, OUTCOME_WORDS, STEP_WORDS, tailLines, thinking, toolStatus, toolTime, toolTitle } from "./view";
import { UserBubble } from "./UserBubble";

export interface ThreadActions {
  retry?: () => void;
  reply?: (text: string, word: string, items?: number[]) => void;
  adjust?: () => void;
  link: (href: string) => void;
  // Links inside approval cards: no folder, failures dropped.
  cardLink?: (href: string) => void;
  // File cards wait for these and show their errors; saving answers
  // whether a place was chosen.
  openFile: (fileId: string, name: string) => Promise<unknown>;
  saveFile: (fileId: string, name: string) => Promise<boolean>;
  reveal?: (fileId: string) => Promise<unknown>;
  showFile?: (f: { file_id: string; name: string; mime: string }) => void;
  rawResult?: (runId: string) => Promise<unknown>;
  connect?: Connect;
}

// Whether the view is within this of the thread's end.
const AT_END_PX = 48;

// Keeps the view at the thread's end while the reader is there: once a
// frame at most, when the frame's layout is due anyway, and never when the
// reader has scrolled up (a new message or another chat brings the view
// back down).
function useFollowEnd(messages: Message[]) {
  const box = useRef<HTMLDivElement>(null);
  const atEnd = useRef(true);
  // Where the view last put itself.
  const placed = useRef(0);
  const frame = useRef(0);
  const count = useRef(0);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    // Only the reader's own scrolling up leaves the end: the scroll event of
    // the view's own move may come after the thread grew again.
    const onScroll = () => {
      if (el.scrollHeight - el.scrollTop - el.clientHeight <= AT_END_PX) atEnd.current = true;
      else if (el.scrollTop < placed.current - 1) atEnd.current = false;
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      el.removeEventListener("scroll", onScroll);
      cancelAnimationFrame(frame.current);
    };
  }, []);
  const first = useRef<string | undefined>(undefined);
  useEffect(() => {
    // A new message, or another chat.
    if (messages.length > count.current || messages[0]?.id !== first.current) atEnd.current = true;
    count.current = messages.length;
    first.current = messages[0]?.id;
    if (!atEnd.current || frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = box.current;
      if (!el || !atEnd.current) return;
      el.scrollTop = el.scrollHeight;
      placed.current = el.scrollTop;
    });
  }, [messages]);
  return box;
}

// What the thread's streaming replies take in a frame (see intake.ts).
const IntakeOf = createContext<Intake | null>(null);

export function Thread({ messages, busy, actions }: { messages: Message[]; busy: boolean; actions: ThreadActions }) {
  const box = useFollowEnd(messages);
  const intake = useRef<Intake | null>(null);
  intake.current ??= new Intake();
  // Replies before the last one get the same actions each time, so that
  // they are not drawn again while the last one streams.
  const earlier = useMemo(() => ({ ...actions, retry: undefined, reply: undefined }), [actions]);
  // The last one's too, while what it may offer stays: drawing a long reply
  // again cost a few milliseconds each time anything in the app changed.
  const end = messages.at(-1);
  const canRetry = !!end && !busy && (end.status === "interrupted" || (end.status === "error" && end.retryable === true));
  const lastActions = useMemo(() => ({ ...actions, retry: canRetry ? actions.retry : undefined, reply: !busy ? actions.reply : undefined }), [actions, canRetry, busy]);
  return (
    <IntakeOf.Provider value={intake.current}>
      <div className="thread" role="log" aria-label="Messages" ref={box}>
        {messages.map((m, i) => {
          const last = i === messages.length - 1;
          return m.role === "user" ? (
            <UserMessage key={m.id} m={m} />
          ) : (
            <Reply
              key={m.id}
              m={m}
              answerable={last && !busy}
              actions={last ? lastActions : earlier}
            />
          );
        })}
      </div>
    </IntakeOf.Provider>
  );
}

const UserMessage = memo(function UserMessage({ m }: { m: Message }) {
  return (
    <div className="msg user">
      {(m.files ?? []).map((f, i) => (
        <span key={i} className="chip">
          {f}
        </span>
      ))}
      <UserBubble text={m.content} />
    </div>
  );
});

const Reply = memo(function Reply({ m, answerable, actions }: { m: Message; answerable: boolean; actions: ThreadActions }) {
  const approvalText = m.approval?.title ? m.approval.text.trim() : null;
  const notApproval = (t: string) => approvalText === null || t.trim() !== approvalText;
  const top = m.tools.filter((t) => t.parentId === null || !m.tools.some((x) => x.callId === t.parentId));
  return (
    <div className="msg assistant" data-status={m.status}>
      {m.plan ? <PlanCard plan={m.plan} answerable={answerable} reply={actions.reply} /> : null}
      {m.parts ? (
        m.parts.map((p, i) =>
          p.kind === "tool" ? (
            <ToolRow key={i} t={m.tools[p.index]} all={m.tools} raw={actions.rawResult} />
          ) : notApproval(p.text) ? (
            <Text key={i} text={p.text} rev={m.rev ?? 0} streaming={m.status === "streaming"} onLink={actions.link} />
          ) : null,
        )
      ) : (
        <>
          {top.map((t, i) => (
            <ToolRow key={i} t={t} all={m.tools} raw={actions.rawResult} />
          ))}
          {m.content && notApproval(m.content) ? <Text text={m.content} rev={m.rev ?? 0} grown={appendsOf(m)} streaming={m.status === "streaming"} onLink={actions.link} /> : null}
        </>
      )}
      {thinking(m) ? (
        <div className="dots" role="status" aria-label="Thinking">
          <span />
          <span />
          <span />
        </div>
      ) : null}
      {m.status === "streaming" && m.reconnecting ? <p className="muted">Connection lost. Reconnecting to the reply…</p> : null}
      {m.approval ? <ApprovalCard a={m.approval} answerable={answerable} actions={actions} /> : null}
      {(m.ui ?? []).map((d) => (
        <DrawnElement key={d.uiId} d={d} connect={actions.connect} />
      ))}
      {(m.outputs ?? []).map((f) => (
        <FileCard key={f.file_id} f={f} actions={actions} />
      ))}
      {m.status === "error" ? <p className="error">{m.error}</p> : null}
      {m.status === "interrupted" ? <p className="error">Interrupted{m.error ? `: ${m.error}` : ""}</p> : null}
      {m.stopped ? <p className="muted">Stopped</p> : null}
      {m.status !== "streaming" && (m.content || actions.retry) ? <ReplyActions m={m} retry={actions.retry} /> : null}
    </div>
  );
});

// A reply is drawn block by block while it streams, and when it is long:
// finished blocks keep their rendering and only the open one is drawn again.
// Every block is drawn as it will be at the end, in the one box of the reply:
// a reply that ends does not move what was already there. A block too long
// to parse without stalling the page is plain text, streaming or not.
const WHOLE_UP_TO = 20_000;
const BLOCK_UP_TO = PARSE_UP_TO;
// Finished blocks and plain pieces go in groups drawn only when they change.
const GROUP = 32;

function Text({ text, rev, grown, streaming, onLink }: { text: string; rev: number; grown?: Grown; streaming: boolean; onLink: (href: string) => void }) {
  const flow = useRef<Flow | null>(null);
  // Drawn again next frame while what it took in is behind the text.
  const [, drawMore] = useState(0);
  const behindRef = useRef(false);
  useEffect(() => {
    if (!behindRef.current) return;
    const id = requestAnimationFrame(() => drawMore((n) => n + 1));
    return () => cancelAnimationFrame(id);
  });
  const shared = useContext(IntakeOf);
  const own = useRef<Intake | null>(null);
  const intake = shared ?? (own.current ??= new Intake());
  // What the last drawing took in, told to the intake once it is committed.
  const took = useRef({ n: 0, start: 0 });
  useLayoutEffect(() => {
    const t = took.current;
    if (t.n > 0) intake.took(t.n, t.start);
    t.n = 0;
  });
  const groups = useRef<string[][]>([]);
  // The finished blocks in runs drawn together; which are drawn as
  // Markdown, and how many were marked in each group (a group is drawn again
  // when its count changes).
  const runs = useRef<{ blocks: number; list: string[] }>({ blocks: 0, list: [] });
  const lazy = useRef<Lazy>(freshLazy());
  const marks = useRef<number[]>([]);
  // How many times the text was drawn from its start.
  const starts = useRef(0);
  // Blocks that wait and came near the view: drawn by the next frames.
  const nearRef = useRef(new Set<number>());
  const nearing = useCallback((i: number) => {
    if (lazy.current.drawn[i] === false) {
      nearRef.current.add(i);
      drawMore((n) => n + 1);
    }
  }, []);
  // The open part as last drawn in Markdown (a start of the open part now,
  // while it is the same block), and what the frames it waited saved.
  const shown = useRef<{ rest: number; text: string } | null>(null);
  const saved = useRef(0);
  // What the open part's drawing found, kept for the next change.
  const report = useCallback((starts: number[]) => {
    const [f, s] = [flow.current, shown.current];
    if (f && s && s.rest === f.rest) f.parsed = { rest: f.rest, length: s.text.length, starts };
  }, []);
  if (!streaming && text.length <= WHOLE_UP_TO) {
    flow.current = null;
    behindRef.current = false;
    return <Markdown text={text} onLink={onLink} />;
  }
  const start = intake.now();
  const prev = flow.current;
  // The new text from the appends, when they make the whole text.
  const more = grown && grown.length === text.length ? (from: number, to: number) => grownFrom(grown.chunks, grown.count, grown.length, from, to) : undefined;
  const grew = prev !== null && prev.rev === rev && text.length >= prev.length;
  // A reply drawn from its start (a new turn, a replaced text, another chat).
  if (!grew) intake.restart();
  const f = flowOf(text, rev, prev, PARSE_UP_TO, more, intake.allowance());
  flow.current = f;
  took.current = { n: f.length - (grew ? prev.length : 0), start };
  // Blocks finished together are drawn together, in runs.
  if (!grew) {
    [runs.current, lazy.current, marks.current, nearRef.current] = [{ blocks: 0, list: [] }, freshLazy(), [], new Set()];
    [shown.current, saved.current] = [null, 0];
    starts.current++;
  }
  const r = runs.current;
  if (f.done.length > r.blocks) [r.list, r.blocks] = [r.list.concat(joinRuns(f.done.slice(r.blocks))), f.done.length];
  groups.current = regroup(grew ? groups.current : [], r.list, GROUP);
  // What of them this frame draws as Markdown, after the open part.
  const l = lazy.current;
  // The open part is drawn anew unless it only grew and must wait; a
  // finished reply draws all of it.
  let [openText, openCost, waits] = [f.open, 0, false];
  if (f.open && f.open.length <= BLOCK_UP_TO) {
    const s = shown.current;
    const same = s !== null && s.rest === f.rest;
    if (same && s.text.length === f.open.length) openText = s.text;
    else if (same && streaming && !openDue(saved.current, SETUP + f.open.length)) {
      [openText, waits] = [s.text, true];
      saved.current += MARKDOWN_PER_FRAME;
    } else {
      openCost = SETUP + f.open.length;
      [shown.current, saved.current] = [{ rest: f.rest, text: f.open }, 0];
    }
  }
  const near = nearRef.current;
  for (const i of drawSome(l, r.list, MARKDOWN_PER_FRAME - openCost, (b) => b.length > BLOCK_UP_TO, (i) => near.has(i))) {
    near.delete(i);
    const g = Math.floor(i / GROUP);
    marks.current[g] = (marks.current[g] ?? 0) + 1;
  }
  marks.current.length = groups.current.length;
  behindRef.current = f.length < text.length || near.size > 0 || waits;
  return (
    <div className="markdown">
      {groups.current.map((g, i) => (
        // A text drawn from its start has its groups made anew, waiting places included.
        <Blocks key={`${starts.current}:${i}`} blocks={g} drawn={l.drawn} from={i * GROUP} marks={marks.current[i] ?? 0} onLink={onLink} nearing={nearing} />
      ))}
      {f.open.length > BLOCK_UP_TO ? (
        <Pieced key={`${rev}:${f.rest}`} pieces={f.pieces} tail={f.tail} />
      ) : f.open ? (
        <Markdown run text={openText} onLink={onLink} onBlocks={report} />
      ) : null}
    </div>
  );
}

// About the height of a text in the reply's column (90 characters a line).
const guessHeight = (text: string) => Math.ceil(text.length / 90) * 23;

// A block not drawn as Markdown yet waits in its place (see lazy.ts). The
// flags are read while drawing: `marks` changes whenever one of the group's does.
const Blocks = memo(function Blocks({
  blocks,
  drawn,
  from,
  onLink,
  nearing,
}: {
  blocks: string[];
  drawn: readonly boolean[];
  from: number;
  marks: number;
  onLink: (href: string) => void;
  nearing: (i: number) => void;
}) {
  const out: ReactNode[] = [];
  for (let i = 0; i < blocks.length; ) {
    if (blocks[i].length > BLOCK_UP_TO) out.push(<Plain key={i} text={blocks[i]} />);
    else if (drawn[from + i]) out.push(<Markdown key={i} run text={blocks[i]} onLink={onLink} />);
    else {
      // Blocks that wait side by side wait in one place.
      let j = i + 1;
      while (j < blocks.length && !drawn[from + j] && blocks[j].length <= BLOCK_UP_TO) j++;
      out.push(<Waiting key={`w${i}:${j}`} texts={blocks.slice(i, j)} at={from + i} nearing={nearing} />);
      i = j;
      continue;
    }
    i++;
  }
  return <>{out}</>;
});

// Blocks not drawn yet hold their place, empty: their text laid out only to
// be replaced cost WebKit a third of a flood's frames. One place for blocks
// side by side, so that the page follows few of them. A block is drawn once
// it comes within `NEAR_PX` of the view, before it is in it; the place is
// then made anew for those left, and looked at afresh.
function Waiting({ texts, at, nearing }: { texts: string[]; at: number; nearing: (i: number) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const heights = texts.map(guessHeight);
  useEffect(() => {
    const tell = (e: IntersectionObserverEntry | null) => {
      if (e && !e.isIntersecting) return;
      for (const i of nearOnes(heights, e?.boundingClientRect?.top, e?.rootBounds)) nearing(at + i);
    };
    const stop = box.current ? watchNear(box.current, tell) : undefined;
    // With no view to follow they are drawn in turn.
    if (!stop) tell(null);
    return stop;
    // The place is made anew whenever its blocks change (see its key).
  }, []);
  return <div className="block-waiting" ref={box} style={{ height: `${heights.reduce((a, b) => a + b, 0)}px` }} />;
}

// Pieces that did not change are not laid out again.
const Piece = memo(function Piece({ text }: { text: string }) {
  return <span className="piece">{text}</span>;
});

// Groups far from the view (more than this above or below it) have their
// pieces skipped for good, not while out of view: WebKit follows, every
// frame, how far each piece that is skipped only while out of view is from
// the view, and the 8,000 pieces of a few long replies cost every later
// frame about 15 ms here. Near the view they are laid out as they come into it.
const NEAR_PX = 2000;
function watchFar(el: HTMLElement): (() => void) | undefined {
  return watchNear(el, (e) => el.classList.toggle("far", !e.isIntersecting));
}

// Tells an element each time it comes within `NEAR_PX` of the view or
// leaves it: one observer a thread, each element with its own answer.
const nearWatch = new WeakMap<Element, { io: IntersectionObserver; told: WeakMap<Element, (e: IntersectionObserverEntry) => void> }>();
function watchNear(el: HTMLElement, tell: (e: IntersectionObserverEntry) => void): (() => void) | undefined {
  const root = el.closest(".thread");
  if (!root || typeof IntersectionObserver === "undefined") return undefined;
  let w = nearWatch.get(root);
  if (!w) {
    const told = new WeakMap<Element, (e: IntersectionObserverEntry) => void>();
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) told.get(e.target)?.(e);
      },
      { root, rootMargin: `${NEAR_PX}px 0px` },
    );
    w = { io, told };
    nearWatch.set(root, w);
  }
  const { io, told } = w;
  told.set(el, tell);
  io.observe(el);
  return () => {
    io.unobserve(el);
    told.delete(el);
  };
}

// A group of pieces far from the view has them skipped for good (see
// watchFar): the page then follows only the near pieces' distance from the
// view every frame (a 24 MB text is 3,000 pieces).
const Pieces = memo(function Pieces({ pieces }: { pieces: string[] }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => (box.current ? watchFar(box.current) : undefined), []);
  return (
    <div className="pieces" ref={box}>
      {pieces.map((t, i) => (
        <Piece key={i} text={t} />
      ))}
    </div>
  );
});

// A long plain text, in pieces that did not change and the last one.
function Pieced({ pieces, tail }: { pieces: string[]; tail: string }) {
  const groups = useRef<string[][]>([]);
  groups.current = regroup(groups.current, pieces, GROUP);
  return (
    <div className="markdown stream-plain">
      {groups.current.map((g, i) => (
        <Pieces key={i} pieces={g} />
      ))}
      <Piece key="open" text={tail} />
    </div>
  );
}

const Plain = memo(function Plain({ text }: { text: string }) {
  const pieces = plainPieces(text, PIECE);
  return <Pieced pieces={pieces.slice(0, -1)} tail={pieces[pieces.length - 1]} />;
});

function ReplyActions({ m, retry }: { m: Message; retry?: () => void }) {
  const [copied, setCopied] = useState(false);
  const model = m.model;
  return (
    <div className="reply-actions">
      <button
        type="button"
        className="icon"
        title="Copy"
        aria-label="Copy reply"
        onClick={() => {
          void navigator.clipboard?.writeText(m.content).catch(() => {});
          setCopied(true);
          setTimeout(() => setCopied(false), 1500);
        }}
      >
        {copied ? "Copied" : <Copy size={14} aria-hidden="true" />}
      </button>
      {model?.tier && model.tier !== "default" ? (
        <span className="chip" title={model.note ? `The strong model isn't available: ${model.note}` : undefined}>
          {model.tier} · {(model.model ?? "").split("/").at(-1)}
        </span>
      ) : null}
      {retry ? (
        <button type="button" onClick={retry}>
          {m.status === "interrupted" ? "Regenerate" : "Retry"}
        </button>
      ) : null}
    </div>
  );
}

function Mark({ state }: { state: Tool["state"] }) {
  if (state === "running") return <Loader2 size={14} className="spin" aria-label="Running" />;
  if (state === "failed") return <X size={14} className="bad" aria-label="Failed" />;
  return <Check size={14} className="good" aria-label="Done" />;
}

const ICONS: Record<Icon, LucideIcon> = {
  web: Globe,
  file: FileSearch,
  table: Table2,
  source: Code,
  app: AppWindow,
  page: LayoutTemplate,
  connect: Plug,
  docs: BookOpen,
  save: Save,
  folder: Folder,
  tool: Wrench,
  agent: Bot,
  plan: ListChecks,
  shield: ShieldCheck,
};

function HeadIcon({ h, size = 14 }: { h: Head; size?: number }) {
  switch (h.kind) {
    case "spinner":
      return <Loader2 size={size} className="spin" aria-label="Running" />;
    case "failed":
      return <X size={size} className="bad" aria-label="Failed" />;
    case "stopped":
      return <OctagonX size={size} className="muted" aria-label="Stopped" />;
    case "logo":
      return <AppLogo slug="" name={h.app} size={size + 4} />;
    case "icon": {
      const I = ICONS[h.icon];
      return <I size={size} aria-hidden="true" data-icon={h.icon} />;
    }
  }
}

type RawFetch = ThreadActions["rawResult"];

function ToolRow({ t, all, raw }: { t: Tool; all: Tool[]; raw?: RawFetch }) {
  if (!t) return null;
  if (t.kind === "client") return <ClientCallRow t={t} />;
  if (t.kind === "agent") return <AgentGroup t={t} all={all} raw={raw} />;
  return <ToolCard t={t} raw={raw} />;
}

// The raw result of a finished tool: fetched once, when its section is
// opened or when the tool failed.
interface Raw {
  result?: unknown;
  error?: string;
}

function useRawResult(t: Tool, raw?: RawFetch): [Raw | null, () => void] {
  const [state, setState] = useState<Raw | null>(null);
  const asked = useRef(false);
  const fetchOnce = () => {
    if (asked.current || !raw || !t.runId) return;
    asked.current = true;
    setState({});
    raw(t.runId).then(
      (r) => setState({ result: (r as { raw_result?: unknown })?.raw_result ?? r }),
      (e) => setState({ error: String((e as { message?: unknown })?.message ?? e) }),
    );
  };
  useEffect(() => {
    if (t.state === "failed") fetchOnce();
  });
  return [state, fetchOnce];
}

function RawResult({ state, fetchOnce }: { state: Raw | null; fetchOnce: () => void }) {
  return (
    <details onToggle={(e) => (e.currentTarget.open ? fetchOnce() : undefined)}>
      <summary>Raw result</summary>
      {state && "result" in state ? (
        <pre>{JSON.stringify(state.result, null, 2)}</pre>
      ) : state?.error ? (
        <p className="bad">{state.error}</p>
      ) : (
        <p className="muted">Loading…</p>
      )}
    </details>
  );
}

export function ClientCallRow({ t }: { t: Tool }) {
  const showOutput = t.tool === "cmd.run" || (t.state === "running" && (t.tool === "browser.fetch" || t.tool === "browser.screenshot"));
  return (
    <div className="call" data-state={t.state}>
      <div className="call-row">
        <Mark state={t.state} />
        <span className="call-label" title={t.label}>
          {t.label}
        </span>
        <span className={t.state === "failed" ? "bad" : "muted"}>{t.state === "failed" ? t.error : t.summary}</span>
      </div>
      {showOutput && t.output ? (
        t.state === "running" ? (
          <pre className="call-output">{tailLines(t.output)}</pre>
        ) : (
          <details>
            <summary>Output</summary>
            <pre className="call-output">{t.output}</pre>
          </details>
        )
      ) : null}
      {(t.images ?? []).map((img, i) => {
        const src = `data:${img.mime};base64,${img.data}`;
        return (
          <a key={i} href={src} target="_blank" rel="noreferrer">
            <img className="shot" src={src} alt={img.label || "screenshot"} />
          </a>
        );
      })}
    </div>
  );
}

function useNow(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, [running]);
  return now;
}

function ToolCard({ t, raw }: { t: Tool; raw?: RawFetch }) {
  const now = useNow(t.state === "running");
  const [rawState, fetchRaw] = useRawResult(t, raw);
  const q = typeof t.inputs.question === "string" ? t.inputs.question.split("\n")[0] : null;
  return (
    <div className="tool-card" data-state={t.state}>
      <div className="tool-head">
        <HeadIcon h={cardHead(t)} />
        <strong>{toolTitle(t)}</strong>
        <span className="muted">{t.tool}</span>
        <span className="muted">{toolStatus(t)}</span>
        <span className="muted">{toolTime(t, now)}</span>
      </div>
      {q ? <p className="muted">{q}</p> : null}
      {t.state === "failed" ? (
        <p className="bad" role="alert">
          {failureLine(t, rawState?.result)}
        </p>
      ) : null}
      {t.state !== "running" && t.runId && raw ? <RawResult state={rawState} fetchOnce={fetchRaw} /> : null}
    </div>
  );
}

function AgentGroup({ t, all, raw }: { t: Tool; all: Tool[]; raw?: RawFetch }) {
  const [open, setOpen] = useState(false);
  const now = useNow(t.state === "running");
  const inner = all.filter((x) => x.parentId === t.callId && t.callId !== null);
  const paths = [...new Set(inner.map((x) => x.inputs.path).filter((p): p is string => typeof p === "string"))];
  const summary = t.summary ?? (paths.length > 2 ? `${paths.slice(0, 2).join(", ")} +${paths.length - 2}` : paths.join(", "));
  const shown = open ? inner : inner.filter((x) => x.state === "running" || x.state === "failed");
  return (
    <div className="agent-group" data-state={t.state}>
      <button type="button" className="agent-row" aria-expanded={open} onClick={() => setOpen(!open)}>
        <HeadIcon h={agentMark(t)} />
        <span>{t.label || t.tool}</span>
        <span className="muted">{summary}</span>
        <span className="muted">{t.state === "done" ? "✓" : t.state === "running" ? "" : t.state}</span>
        <span className="muted">{toolTime(t, now)}</span>
        <ChevronRight size={14} aria-hidden="true" className={open ? "turned" : undefined} />
      </button>
      <div className="agent-inner">
        {open
          ? shownInputs(t.inputs).map(([name, text]) => (
              <div key={name} className="agent-input">
                <span className="muted">{name}</span>
                {text.includes("\n") ? <pre>{text}</pre> : <span> {text}</span>}
              </div>
            ))
          : null}
        {shown.map((x, i) => (
          <ToolRow key={i} t={x} all={all} raw={raw} />
        ))}
        {open && t.state === "failed" && t.error ? <p className="bad">{t.error}</p> : null}
        {open && t.state === "done" && t.output ? (
          <>
            <h4>Result</h4>
            <pre>{t.output}</pre>
          </>
        ) : null}
        {open && t.state === "running" && inner.length === 0 ? <p className="muted">Running…</p> : null}
      </div>
    </div>
  );
}

function ApprovalCard({ a, answerable, actions }: { a: Approval; answerable: boolean; actions: ThreadActions }) {
  const [kept, setKept] = useState<boolean[]>(() => (a.items ?? []).map(() => true));
  const plan = a.kind === "plan";
  const can = answerable && !a.answer && !!actions.reply;
  const label = a.title ? `${plan ? "Plan" : "Approval"}: ${a.title}` : "Approval";
  const btn = approveButton(a.items ? kept : []);
  return (
    <section className="approval-card" role="group" aria-label={label} data-state={a.answer ?? (can ? "waiting" : "idle")}>
      {a.title ? (
        <div className="card-head">
          <HeadIcon h={approvalHead(a)} size={16} />
          <div>
            <strong>{a.title}</strong>
            <div className="muted">{[plan ? "Plan" : a.app, a.account].filter(Boolean).join(" · ")}</div>
          </div>
          {!a.answer ? <span className="badge">Needs your approval</span> : null}
        </div>
      ) : (
        <div className="card-head">
          <strong>This needs your approval</strong>
        </div>
      )}
      {plan ? (
        <ol aria-label="Steps">
          {a.fields.map((f, i) => (
            <li key={i}>{f.value}</li>
          ))}
        </ol>
      ) : a.fields.length ? (
        <dl>
          {a.fields.map((f, i) => (
            <div key={i}>
              <dt>{f.name}</dt>
              <dd>{f.value}</dd>
            </div>
          ))}
        </dl>
      ) : null}
      {a.body ? <Markdown text={a.body} onLink={actions.cardLink ?? (() => {})} /> : null}
      {!plan && a.items ? (
        <ol aria-label="Actions">
          {a.items.map((it, i) => (
            <li key={i} className={kept[i] ? undefined : "left-out"}>
              <strong>
                {i + 1}. {it.title}
              </strong>
              {it.app && it.app !== a.app ? <span className="muted"> {it.app}</span> : null}
              {it.account && it.account !== a.account ? <span className="muted"> {it.account}</span> : null}
              {it.fields.length ? (
                <dl>
                  {it.fields.map((f, j) => (
                    <div key={j}>
                      <dt>{f.name}</dt>
                      <dd>{f.value}</dd>
                    </div>
                  ))}
                </dl>
              ) : null}
              {can ? (
                <label>
                  <input
                    type="checkbox"
                    checked={kept[i]}
                    aria-label={`Keep ${i + 1}. ${it.title}`}
                    onChange={(e) => setKept(kept.map((k, j) => (j === i ? e.target.checked : k)))}
                  />
                </label>
              ) : null}
              {it.body ? <Markdown text={it.body} onLink={() => {}} /> : null}
            </li>
          ))}
        </ol>
      ) : null}
      {a.answer ? (
        <p className="muted">{plan && a.answer === "confirm" ? "Plan approved" : OUTCOME_WORDS[a.answer]}</p>
      ) : can ? (
        <div className="card-buttons">
          {plan ? (
            <>
              <button type="button" className="primary" onClick={() => actions.reply!("Approve plan", "confirm")}>
                Approve plan
              </button>
              <button type="button" onClick={() => actions.adjust?.()}>
                Adjust
              </button>
              <span className="muted">or tell me what to change</span>
            </>
          ) : (
            <>
              <button type="button" className="primary" disabled={btn.disabled} onClick={() => actions.reply!(btn.text, "confirm", btn.items)}>
                {btn.label}
              </button>
              <button type="button" onClick={() => actions.reply!("Cancel", "cancel")}>
                Cancel
              </button>
              <span className="muted">or reply in the chat</span>
            </>
          )}
        </div>
      ) : null}
    </section>
  );
}

function PlanCard({ plan, answerable, reply }: { plan: Plan; answerable: boolean; reply?: ThreadActions["reply"] }) {
  const done = plan.steps.filter((s) => s.status === "done").length;
  return (
    <section className="plan-card" aria-label={`Plan: ${plan.title}`}>
      <div className="card-head">
        <strong>{plan.title}</strong>
        <span className="muted">
          {done} of {plan.steps.length}
        </span>
      </div>
      <ol>
        {plan.steps.map((s, i) => (
          <li key={i} aria-label={`${s.title}: ${STEP_WORDS[s.status] ?? s.status}`}>
            {s.status === "done" ? "✓" : s.status === "failed" ? "✕" : "•"} {s.title}
            {s.status === "waiting" ? " · waiting for your reply" : ""}
            {s.note ? <span className="muted"> {s.note}</span> : null}
          </li>
        ))}
      </ol>
      {plan.awaiting && answerable && reply ? (
        <div className="card-buttons">
          {plan.awaiting === "confirm" ? (
            <>
              <button type="button" className="primary" onClick={() => reply("Go ahead", "confirm")}>
                Go ahead
              </button>
              <button type="button" onClick={() => reply("Cancel", "cancel")}>
                Cancel
              </button>
            </>
          ) : (
            <>
              <button type="button" className="primary" onClick={() => reply("Try again", "retry")}>
                Try again
              </button>
              <button type="button" onClick={() => reply("Stop here", "cancel")}>
                Stop here
              </button>
            </>
          )}
        </div>
      ) : null}
    </section>
  );
}

type FileActions = Pick<ThreadActions, "openFile" | "saveFile" | "reveal" | "showFile">;

// What a file card does, wherever it is shown: through the backend, and the
// canvas for a look inside.
export function fileActions(model: AppModel): FileActions {
  const b = model.backend;
  return {
    openFile: (id, name) => b.openFile(id, name),
    saveFile: (id, name) => b.saveFileAs(id, name),
    reveal: (id) => b.workspaceReveal(id),
    showFile: (f) => model.side({ type: "canvas", file: f }),
  };
}

export function FileCard({ f, actions }: { f: { file_id: string; name: string; mime: string; size?: number }; actions: FileActions }) {
  const page = f.mime === "text/html";
  const [doing, setDoing] = useState<FileAction | null>(null);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = (action: FileAction, work: () => Promise<unknown>) => {
    setDoing(action);
    setError(null);
    work().then(
      (r) => {
        setDoing(null);
        if (action === "save" && r === true) setSaved(true);
      },
      (e) => {
        setDoing(null);
        setError(fileError(action, messageOf(e)));
      },
    );
  };
  const show = page && actions.showFile ? () => actions.showFile!({ file_id: f.file_id, name: f.name, mime: f.mime }) : null;
  return (
    <div className="file-card">
      {show ? (
        <button type="button" className="file-surface" aria-label={`Show ${f.name}`} onClick={show}>
          <span className="badge">{fileBadge(f.mime)}</span>
        </button>
      ) : (
        <span className="badge">{fileBadge(f.mime)}</span>
      )}
      <div>
        <strong>{f.name}</strong>
        <div className="muted">{fileLine(f, doing, saved)}</div>
      </div>
      <button type="button" disabled={doing !== null} onClick={() => run("open", () => actions.openFile(f.file_id, f.name))}>
        {page ? "Open in browser" : "Open"}
      </button>
      {actions.reveal ? (
        <button type="button" disabled={doing !== null} onClick={() => run("reveal", () => actions.reveal!(f.file_id))}>
          {here("Show in Finder")}
        </button>
      ) : null}
      <button type="button" disabled={doing !== null} onClick={() => run("save", () => actions.saveFile(f.file_id, f.name))}>
        Save as…
      </button>
      {error ? (
        <p className="bad file-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export function Todos({ todos }: { todos: { text: string; status: string }[] }) {
  const [open, setOpen] = useState(true);
  const done = todos.filter((t) => t.status === "done").length;
  const current = todos.find((t) => t.status === "in_progress");
  const word = (s: string) => (s === "done" ? "Done" : s === "in_progress" ? "In progress" : "Not started");
  return (
    <div className="todos">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>
        To-do {!open && current ? `· ${current.text}` : ""}{" "}
        <span className="muted">
          {done} of {todos.length}
        </span>
      </button>
      {open ? (
        <ul>
          {todos.map((t, i) => (
            <li key={i} aria-label={`${t.text}: ${word(t.status)}`}>
              {t.status === "done" ? "✓" : "•"} {t.text}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
