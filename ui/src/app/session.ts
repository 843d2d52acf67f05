// The session: the start-up phase, sign-in and sign-out, the account and its
// terms, the chat list and the current chat, and whether the Hub answers.
import type { AssistantRef, ChatSummary, Me, Terms } from "../backend/types";

export type Phase = "loading" | "setup" | "ready";

export interface SessionState {
  phase: Phase;
  // The Hub address the sign-in screen offers (setup), and the last known one.
  setupHubUrl: string | null;
  hubUrl: string | null;
  chats: ChatSummary[];
  currentChatId: string | null;
  assistant: AssistantRef | null;
  busy: boolean;
  listOffline: boolean;
  sendOffline: boolean;
  // A reply's stream is reconnecting to the Hub.
  streamOffline: boolean;
  terms: Terms | null;
  me: Me | null;
  assistants: unknown[];
}

export type Offline = "listOffline" | "sendOffline" | "streamOffline";

export type SessionAction =
  // No account: the sign-in screen, offering this Hub address.
  | { type: "setup"; hubUrl: string | null }
  // Signed in; with the chat list when it is already in.
  | { type: "ready"; hubUrl?: string; chats?: ChatSummary[] }
  | { type: "hubUrl"; hubUrl: string }
  | { type: "listed"; chats: ChatSummary[] }
  | { type: "offline"; which: Offline; offline: boolean }
  | { type: "busy"; busy: boolean }
  | { type: "me"; me: Me | null }
  | { type: "terms"; terms: Terms | null }
  | { type: "assistants"; assistants: unknown[] }
  | { type: "assistant"; assistant: AssistantRef | null }
  // The current chat (null: a new one), with the assistant it was made with.
  | { type: "current"; chatId: string | null; assistant: AssistantRef | null }
  // The new chat was created on the Hub.
  | { type: "created"; chatId: string }
  | { type: "signedOut" };

export function sessionReducer(s: SessionState, a: SessionAction): SessionState {
  switch (a.type) {
    case "setup":
      return { ...s, phase: "setup", setupHubUrl: a.hubUrl, chats: [], currentChatId: null };
    case "ready":
      return {
        ...s,
        phase: "ready",
        ...(a.hubUrl !== undefined ? { hubUrl: a.hubUrl } : {}),
        ...(a.chats ? { chats: a.chats, listOffline: false } : {}),
      };
    case "hubUrl":
      return { ...s, hubUrl: a.hubUrl };
    case "listed":
      return { ...s, chats: a.chats, listOffline: false };
    case "offline":
      return s[a.which] === a.offline ? s : { ...s, [a.which]: a.offline };
    case "busy":
      return s.busy === a.busy ? s : { ...s, busy: a.busy };
    case "me":
      return { ...s, me: a.me };
    case "terms":
      return { ...s, terms: a.terms };
    case "assistants":
      return { ...s, assistants: a.assistants };
    case "assistant":
      return { ...s, assistant: a.assistant };
    case "current":
      return { ...s, currentChatId: a.chatId, assistant: a.assistant };
    case "created":
      return { ...s, currentChatId: a.chatId };
    case "signedOut":
      return {
        ...s,
        phase: "setup",
        setupHubUrl: s.hubUrl,
        terms: null,
        currentChatId: null,
        assistant: null,
        chats: [],
        me: null,
        listOffline: false,
        sendOffline: false,
        streamOffline: false,
      };
  }
}
