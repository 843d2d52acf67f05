// The web UI's REST requests to the Hub, each relayed by `hub_request`.
// Identifiers in a path and every query value are percent-encoded as URI
// components: a blank, "&" or "#" in a value must not change the request.
import type {
  ChatSummary,
  Device,
  LoginStart,
  Me,
  Notices,
  StopState,
  Terms,
  TesselAccount,
  TesselOrg,
} from "./types";

export type HubRequest = <T = unknown>(method: string, path: string, body?: unknown, hubUrl?: string) => Promise<T>;

// One path segment from an identifier.
export const seg = (id: string | number): string => encodeURIComponent(String(id));

// "?a=1&b=2" from the pairs whose value is given, in order; "" when none is.
export function query(pairs: [string, string | number | null | undefined][]): string {
  const parts = pairs
    .filter(([, v]) => v !== undefined && v !== null)
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  return parts.length ? `?${parts.join("&")}` : "";
}

export interface FolderRef {
  id: string;
  label: string;
}

export interface ConnectionRecord {
  uuid: string;
  name: string;
  application: string;
  type: string;
}

export function hubOps(request: HubRequest) {
  const get = <T>(path: string) => request<T>("GET", path);
  const del = <T = unknown>(path: string) => request<T>("DELETE", path);
  const post = <T = unknown>(path: string, body?: unknown) => request<T>("POST", path, body);
  const put = <T = unknown>(path: string, body?: unknown) => request<T>("PUT", path, body);
  const patch = <T = unknown>(path: string, body?: unknown) => request<T>("PATCH", path, body);
  const session = (id: string) => `/sessions/${seg(id)}`;

  return {
    // Sign-in, account and terms.
    loginStart: (hubUrl: string) => request<LoginStart>("POST", "/auth/login/start", undefined, hubUrl),
    me: () => get<Me>("/me"),
    devices: () => get<Device[]>("/auth/devices"),
    revokeDevice: (id: string) => del(`/auth/devices/${seg(id)}`),
    policy: () => get<unknown>("/policy"),
    consent: () => get<Terms>("/consent"),
    acceptConsent: (version: unknown) => post("/consent", { version }),

    // Chats, turns and files.
    createSession: (assistantId?: string | null) =>
      assistantId ? post<{ id: string }>("/sessions", { assistant_id: assistantId }) : post<{ id: string }>("/sessions"),
    listSessions: () => get<ChatSummary[]>("/sessions"),
    getSession: (id: string) => get<Record<string, unknown>>(session(id)),
    deleteSession: (id: string) => del(session(id)),
    stopTurn: (sessionId: string) => post(`${session(sessionId)}/stop`),
    setSessionWorkspace: (sessionId: string, folder: FolderRef | null) =>
      put(`${session(sessionId)}/workspace`, { workspace: folder ? { id: folder.id, label: folder.label } : null }),
    setSessionPermissions: (sessionId: string, mode: string) => put(`${session(sessionId)}/permissions`, { mode }),
    clientResult: (sessionId: string, result: unknown) => post(`${session(sessionId)}/client-results`, result),
    clientResults: (sessionId: string, results: unknown[]) =>
      post<{ results: unknown[] }>(`${session(sessionId)}/client-results`, { results }),
    listFiles: (sessionId: string) => get<unknown[]>(`${session(sessionId)}/files`),
    getToolRun: (id: string) => get<unknown>(`/tool-runs/${seg(id)}`),
    listPreviews: () => get<unknown[]>("/previews"),
    workspaceResolve: (text: string, files: string[]) => post<{ path?: string }>("/workspace/resolve", { text, files }),

    // Assistants, notes and memory.
    listAssistants: () => get<{ assistants: unknown[]; admin?: boolean }>("/assistants"),
    createAssistant: (body: unknown) => post("/assistants", body),
    updateAssistant: (id: string, body: unknown) => patch(`/assistants/${seg(id)}`, body),
    deleteAssistant: (id: string) => del(`/assistants/${seg(id)}`),
    listNotes: () => get<{ notes: unknown[] }>(`/notes${query([["status", "approved"]])}`),
    memoryList: () => get<unknown[]>("/memory"),
    memoryForget: (id: string) => del(`/memory/${seg(id)}`),

    // Whether the Hub answers at all, asked now and then while nothing else is.
    health: () => get<unknown>("/health"),

    // Organization, activity and Stop all.
    notices: () => get<Notices>("/notices"),
    noticesSeen: (upTo: number) => post("/notices/seen", { up_to: upTo }),
    stopState: () => get<StopState>("/stop"),
    stopAll: (org: boolean, reason: string) =>
      post<{ state: StopState }>("/stop", { scope: org ? "org" : "user", reason }),
    resumeAll: (org: boolean) =>
      del<{ state: StopState; lifted?: unknown }>(`/stop${query([["scope", org ? "org" : "user"]])}`),
    // The chosen categories go as one list whose commas stay commas.
    activity: (categories?: string[] | null, before?: string | null) => {
      const parts: string[] = [];
      if (categories && categories.length) parts.push(`category=${categories.map(encodeURIComponent).join(",")}`);
      if (before) parts.push(`before=${encodeURIComponent(before)}`);
      return get<{ items: unknown[]; next?: string | null }>(`/activity${parts.length ? `?${parts.join("&")}` : ""}`);
    },
    schedules: () => get<unknown[]>("/schedules"),
    resumeSchedule: (id: string) => post(`/schedules/${seg(id)}/resume`),
    orgMap: () => get<unknown>("/tessel/map"),
    orgAutomation: (id: string) => get<unknown>(`/tessel/automations/${seg(id)}/internals`),

    // The Tessel platform account, apps and connections.
    tesselAccount: () => get<TesselAccount>("/tessel/account"),
    tesselLink: () => post<{ user_code: string; verification_uri: string }>("/tessel/link"),
    tesselOrgs: () => get<TesselOrg[]>("/tessel/orgs"),
    tesselSetOrg: (uuid: string) => put<TesselOrg>("/tessel/account/org", { uuid }),
    tesselUnlink: () => del("/tessel/account"),
    tesselIntegrations: () => get<unknown[]>("/tessel/integrations"),
    tesselCatalog: () => get<unknown[]>("/tessel/catalog"),
    tesselCatalogSearch: (q: string) => get<unknown[]>(`/tessel/catalog/search${query([["q", q]])}`),
    tesselCatalogApp: (slug: string) => get<unknown>(`/tessel/catalog/${seg(slug)}`),
    tesselSaveConnections: (orgUuid: string, list: ConnectionRecord[]) =>
      put("/tessel/connections", {
        org_uuid: orgUuid,
        // An entry known only by its app has no type of its own.
        connections: list.map((c) => ({
          uuid: c.uuid,
          name: c.name,
          application: c.application,
          type: c.uuid === "private" ? "Private" : c.type,
        })),
      }),
    tesselActionToken: () => get<{ configured: boolean }>("/tessel/action-token"),
    tesselSaveActionToken: (token: string) => put("/tessel/action-token", { token }),
    tesselForgetActionToken: () => del("/tessel/action-token"),
    tesselSkills: () => get<unknown[]>("/tessel/skills"),
    tesselSkill: (handle: string) => get<unknown>(`/tessel/skills/${seg(handle)}`),

    // Skill proposals.
    skillProposals: (status?: string | null) => get<unknown[]>(`/skills/proposals${query([["status", status || null]])}`),
    skillProposal: (id: string) => get<unknown>(`/skills/proposals/${seg(id)}`),
    approveSkillProposal: (id: string) => post(`/skills/proposals/${seg(id)}/approve`),
    rejectSkillProposal: (id: string, reason: string) =>
      post(`/skills/proposals/${seg(id)}/reject`, { reason: reason.trim() }),
  };
}

export type HubOps = ReturnType<typeof hubOps>;
