import { useVirtualizer } from "@tanstack/react-virtual";
import { Trash2 } from "lucide-react";
import { memo, useMemo, useRef } from "react";
import type { AppModel, AppState } from "../app/model";
import { dayOf, groupChats, listItems } from "./grouping";
import { mapOpen } from "../app/view";

const ROW = 32;
const HEADING = 32;

interface ChatListProps {
  model: AppModel;
  state: AppState;
  now: number;
}

// The chat navigation. Thousands of chats are common: only the rows in view
// (and a few around them) are rendered.
function ChatListView({ model, state, now }: ChatListProps) {
  // The groups change with the day, not with every render's clock.
  const day = dayOf(now);
  const items = useMemo(() => listItems(groupChats(state.chats, day)), [state.chats, day]);
  const scroller = useRef<HTMLElement>(null);
  const v = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => (items[i].kind === "group" ? HEADING : ROW),
    overscan: 12,
    initialRect: { width: 260, height: 900 },
  });
  const busy = state.busy;
  return (
    <nav className="chats" aria-label="Chats" ref={scroller}>
      {state.chats.length === 0 ? (
        <p className="chats-empty">Your chats will appear here.</p>
      ) : (
        <div className="chats-inner" style={{ height: v.getTotalSize() }}>
          {v.getVirtualItems().map((row) => {
            const item = items[row.index];
            const style = { height: row.size, transform: `translateY(${row.start}px)` };
            if (item.kind === "group")
              return (
                <h2 key={`g-${item.name}`} className="chat-group" style={style}>
                  {item.name}
                </h2>
              );
            const c = item.chat;
            const title = c.title || "Untitled";
            const current = !mapOpen(state) && c.id === state.currentChatId;
            const emoji = c.assistant?.emoji;
            return (
              <div key={c.id} className="chat-row" style={style}>
                <button
                  type="button"
                  className="chat-open"
                  aria-current={current ? "page" : undefined}
                  title={c.assistant?.name ? `${title} (${c.assistant.name})` : title}
                  disabled={busy}
                  onClick={() => model.openChat(c.id)}
                >
                  {emoji ? <span className="chat-emoji">{emoji}</span> : null}
                  <span className="chat-title">{title}</span>
                </button>
                <button
                  type="button"
                  className="chat-delete icon"
                  aria-label={`Delete ${title}`}
                  title="Delete chat"
                  disabled={busy}
                  onClick={() => void model.deleteChat(c.id)}
                >
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              </div>
            );
          })}
        </div>
      )}
    </nav>
  );
}

// Renders again only when something it shows changes: the frame renders for
// every change of the application state, and most do not touch the list.
const sameList = (a: ChatListProps, b: ChatListProps): boolean =>
  a.model === b.model &&
  a.state.chats === b.state.chats &&
  a.state.busy === b.state.busy &&
  mapOpen(a.state) === mapOpen(b.state) &&
  a.state.currentChatId === b.state.currentChatId &&
  dayOf(a.now) === dayOf(b.now);

export const ChatList = memo(ChatListView, sameList);
