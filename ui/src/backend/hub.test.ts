import { describe, expect, it } from "vitest";
import { scriptedShell } from "./testing/scriptedShell";

// Each operation with its arguments, and the request it relays.
const { backend: b, calls } = scriptedShell(() => ({}));
type Case = [string, () => Promise<unknown>, string, string, unknown?];
const CASES: Case[] = [
  ["loginStart", () => b.loginStart("http://hub"), "POST", "/auth/login/start"],
  ["me", () => b.me(), "GET", "/me"],
  ["devices", () => b.devices(), "GET", "/auth/devices"],
  ["revokeDevice", () => b.revokeDevice("d/1"), "DELETE", "/auth/devices/d%2F1"],
  ["policy", () => b.policy(), "GET", "/policy"],
  ["consent", () => b.consent(), "GET", "/consent"],
  ["acceptConsent", () => b.acceptConsent(3), "POST", "/consent", { version: 3 }],
  ["createSession", () => b.createSession(), "POST", "/sessions"],
  ["createSession with assistant", () => b.createSession("a1"), "POST", "/sessions", { assistant_id: "a1" }],
  ["listSessions", () => b.listSessions(), "GET", "/sessions"],
  ["getSession", () => b.getSession("a/b?c"), "GET", "/sessions/a%2Fb%3Fc"],
  ["deleteSession", () => b.deleteSession("a/b?c"), "DELETE", "/sessions/a%2Fb%3Fc"],
  ["stopTurn", () => b.stopTurn("s?"), "POST", "/sessions/s%3F/stop"],
  ["setSessionWorkspace", () => b.setSessionWorkspace("s", { id: "w", label: "W" }), "PUT", "/sessions/s/workspace", { workspace: { id: "w", label: "W" } }],
  ["setSessionWorkspace none", () => b.setSessionWorkspace("s", null), "PUT", "/sessions/s/workspace", { workspace: null }],
  ["setSessionPermissions", () => b.setSessionPermissions("s", "ask"), "PUT", "/sessions/s/permissions", { mode: "ask" }],
  ["clientResults", () => b.clientResults("s#1", []), "POST", "/sessions/s%231/client-results", { results: [] }],
  ["listFiles", () => b.listFiles("s"), "GET", "/sessions/s/files"],
  ["getToolRun", () => b.getToolRun("t 1"), "GET", "/tool-runs/t%201"],
  ["listPreviews", () => b.listPreviews(), "GET", "/previews"],
  ["workspaceResolve", () => b.workspaceResolve("hi", ["a"]), "POST", "/workspace/resolve", { text: "hi", files: ["a"] }],
  ["listAssistants", () => b.listAssistants(), "GET", "/assistants"],
  ["updateAssistant", () => b.updateAssistant("x/y", { name: "n" }), "PATCH", "/assistants/x%2Fy", { name: "n" }],
  ["deleteAssistant", () => b.deleteAssistant("x"), "DELETE", "/assistants/x"],
  ["listNotes", () => b.listNotes(), "GET", "/notes?status=approved"],
  ["memoryList", () => b.memoryList(), "GET", "/memory"],
  ["memoryForget", () => b.memoryForget("m&1"), "DELETE", "/memory/m%261"],
  ["notices", () => b.notices(), "GET", "/notices"],
  ["noticesSeen", () => b.noticesSeen(9), "POST", "/notices/seen", { up_to: 9 }],
  ["stopState", () => b.stopState(), "GET", "/stop"],
  ["stopAll org", () => b.stopAll(true, "why"), "POST", "/stop", { scope: "org", reason: "why" }],
  ["resumeAll org", () => b.resumeAll(true), "DELETE", "/stop?scope=org"],
  ["resumeAll user", () => b.resumeAll(false), "DELETE", "/stop?scope=user"],
  ["activity plain", () => b.activity(), "GET", "/activity"],
  ["activity both", () => b.activity(["send", "write"], "c&1"), "GET", "/activity?category=send,write&before=c%261"],
  ["activity one category", () => b.activity(["stop"]), "GET", "/activity?category=stop"],
  ["activity cursor", () => b.activity([], "c2"), "GET", "/activity?before=c2"],
  ["schedules", () => b.schedules(), "GET", "/schedules"],
  ["resumeSchedule", () => b.resumeSchedule("7"), "POST", "/schedules/7/resume"],
  ["orgMap", () => b.orgMap(), "GET", "/tessel/map"],
  ["orgAutomation", () => b.orgAutomation("a b"), "GET", "/tessel/automations/a%20b/internals"],
  ["tesselAccount", () => b.tesselAccount(), "GET", "/tessel/account"],
  ["tesselLink", () => b.tesselLink(), "POST", "/tessel/link"],
  ["tesselOrgs", () => b.tesselOrgs(), "GET", "/tessel/orgs"],
  ["tesselSetOrg", () => b.tesselSetOrg("u"), "PUT", "/tessel/account/org", { uuid: "u" }],
  ["tesselUnlink", () => b.tesselUnlink(), "DELETE", "/tessel/account"],
  ["tesselIntegrations", () => b.tesselIntegrations(), "GET", "/tessel/integrations"],
  ["tesselCatalog", () => b.tesselCatalog(), "GET", "/tessel/catalog"],
  // A blank, "&" and "#" in a query value are encoded, not passed on.
  ["tesselCatalogSearch blank", () => b.tesselCatalogSearch("send email"), "GET", "/tessel/catalog/search?q=send%20email"],
  ["tesselCatalogSearch & #", () => b.tesselCatalogSearch("a&b=c#d"), "GET", "/tessel/catalog/search?q=a%26b%3Dc%23d"],
  ["tesselCatalogApp", () => b.tesselCatalogApp("g/h"), "GET", "/tessel/catalog/g%2Fh"],
  ["tesselActionToken", () => b.tesselActionToken(), "GET", "/tessel/action-token"],
  ["tesselSaveActionToken", () => b.tesselSaveActionToken("t"), "PUT", "/tessel/action-token", { token: "t" }],
  ["tesselForgetActionToken", () => b.tesselForgetActionToken(), "DELETE", "/tessel/action-token"],
  ["tesselSkills", () => b.tesselSkills(), "GET", "/tessel/skills"],
  ["tesselSkill", () => b.tesselSkill("my skill"), "GET", "/tessel/skills/my%20skill"],
  ["skillProposals", () => b.skillProposals(), "GET", "/skills/proposals"],
  ["skillProposals status", () => b.skillProposals("open&x"), "GET", "/skills/proposals?status=open%26x"],
  ["skillProposal", () => b.skillProposal("p"), "GET", "/skills/proposals/p"],
  ["approveSkillProposal", () => b.approveSkillProposal("p"), "POST", "/skills/proposals/p/approve"],
  ["rejectSkillProposal", () => b.rejectSkillProposal("p", "  no  "), "POST", "/skills/proposals/p/reject", { reason: "no" }],
];

describe("the Hub request list", () => {
  it.each(CASES)("%s", async (_name, run, method, path, body) => {
    calls.length = 0;
    await run();
    expect(calls).toHaveLength(1);
    expect(calls[0].cmd).toBe("hub_request");
    const a = calls[0].args;
    expect({ method: a.method, path: a.path, body: a.body }).toEqual({ method, path, body });
  });

  it("sends the sign-in start to the address being signed in to, every other request to the saved one", async () => {
    calls.length = 0;
    await b.loginStart("http://other:8470");
    await b.me();
    expect(calls.map((c) => c.args.hubUrl)).toEqual(["http://other:8470", undefined]);
  });

  it("marks a connection known only by its app as Private", async () => {
    calls.length = 0;
    await b.tesselSaveConnections("o1", [
      { uuid: "private", name: "GitHub", application: "github", type: "" },
      { uuid: "c1", name: "Mail", application: "gmail", type: "OAuth" },
    ]);
    expect(calls[0].args.body).toEqual({
      org_uuid: "o1",
      connections: [
        { uuid: "private", name: "GitHub", application: "github", type: "Private" },
        { uuid: "c1", name: "Mail", application: "gmail", type: "OAuth" },
      ],
    });
  });
});
