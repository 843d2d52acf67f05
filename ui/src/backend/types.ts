// Records the bridge answers with: only the members the UI reads.

export interface LoadedSettings {
  hub_url: string;
  has_token: boolean;
}

export interface AssistantRef {
  id?: string;
  name?: string;
  emoji?: string;
  description?: string;
  deleted?: boolean;
}

export interface ChatSummary {
  id: string;
  title?: string | null;
  updated_at?: string | null;
  assistant?: AssistantRef | null;
}

export interface LoginStart {
  login_id: string;
  interval: number;
  verification_uri: string;
  user_code: string;
}

export type PollState = "ok" | "pending" | "refused" | "expired" | "denied";

export interface PollAnswer {
  state: PollState;
  email?: string;
  message?: Record<string, string>;
}

export interface Me {
  permission_modes?: string[];
  modes_note?: string;
  skills?: { sources?: unknown; project_rules?: unknown; local?: unknown };
  token?: { rotate?: boolean };
  name?: string;
  email?: string;
}

export interface Device {
  id: string;
  label?: string | null;
  current?: boolean;
  created_at?: string | null;
  last_used_at?: string | null;
}

export interface TermsText {
  title?: string;
  points?: string[];
  accept?: string;
  decline?: string;
}

export interface Terms {
  accepted: boolean;
  version?: unknown;
  text?: Record<string, TermsText>;
}

export interface TesselOrg {
  uuid: string;
  name: string;
}

export interface TesselAccount {
  state?: "linked" | "pending" | "unlinked" | "expired" | "denied";
  org?: TesselOrg | null;
  name?: string;
  email?: string;
  user_code?: string;
  verification_uri?: string;
}

export interface Notice {
  id: number;
  text: string;
}

export interface StopState {
  stopped?: boolean;
  user?: { by?: string; said?: string } | null;
  org?: unknown;
  org_admin?: boolean;
  [more: string]: unknown;
}

export interface Notices {
  notices?: Notice[];
  stop?: StopState | null;
}

export interface UpdateOffer {
  current: string;
  version: string;
  notes?: string | null;
  download_url?: string | null;
  installable: boolean;
}

export interface RecentFolder {
  id: string;
  label: string;
  path: string;
  exists?: boolean;
}

export interface InstructionFile {
  path: string;
  text: string;
  cut: boolean;
}

// One of the user's app connections (the platform's connection pages, parsed).
export interface Connection {
  uuid: string;
  name: string;
  application: string;
  type: string;
  createdBy: string;
  tool?: string;
}

export interface ConnectionPages {
  connections: string | null;
  agentApps: string | null;
  connectionStatus: Record<string, { connected?: boolean }> | null;
}

export interface DropEvent {
  type: "over" | "leave" | "drop";
  paths?: string[];
}

export interface FileFilter {
  name: string;
  extensions: string[];
}
