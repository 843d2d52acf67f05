import { describe, expect, it } from "vitest";
import { AppStorage, KEYS, MemoryStore, SESSION_WORKSPACES_CAP } from "./storage";

const fresh = () => {
  const store = new MemoryStore();
  return { store, s: new AppStorage(() => store) };
};

describe("browser storage", () => {
  it("reads a value that does not parse as nothing, and ignores a store that refuses writes", () => {
    const { store, s } = fresh();
    store.setItem(KEYS.launch, "{not json");
    store.setItem(KEYS.sessions, '{"not":"a list"}');
    expect(s.launch()).toBeUndefined();
    expect(s.sessions()).toBeUndefined();
    const refusing = new AppStorage(() => ({
      ...store,
      length: 0,
      key: () => null,
      getItem: () => null,
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
      removeItem: () => {},
    }));
    expect(() => refusing.setLaunch("http://hub")).not.toThrow();
  });

  it("keeps the 500 newest chat-to-folder entries; a re-bound chat becomes the newest", () => {
    const { s } = fresh();
    for (let i = 0; i < SESSION_WORKSPACES_CAP; i++) s.bindSessionWorkspace(`c${i}`, `w${i}`);
    s.bindSessionWorkspace("c0", "w-again");
    s.bindSessionWorkspace("c500", "w500");
    const map = s.sessionWorkspaces();
    expect(Object.keys(map)).toHaveLength(SESSION_WORKSPACES_CAP);
    expect(map.c1).toBeUndefined();
    expect(map.c0).toBe("w-again");
    expect(Object.keys(map).slice(-2)).toEqual(["c0", "c500"]);
    s.bindSessionWorkspace("c0", null);
    expect("c0" in s.sessionWorkspaces()).toBe(false);
  });

  it("forgets at sign-out the launch, chats, account and every organization's connections, and keeps the rest", () => {
    const { store, s } = fresh();
    s.setLaunch("http://hub");
    s.setSessions([{ id: "c1" }]);
    s.setTesselAccount({ state: "linked" });
    s.setConnections("Acme", []);
    s.setConnections("Other Org", []);
    s.bindSessionWorkspace("c1", "w1");
    s.setSidebarShown(false);
    store.setItem("unrelated", "1");
    s.clearSignedIn();
    expect(Object.fromEntries(store.key(0) === null ? [] : [...Array(store.length)].map((_, i) => [store.key(i), 1]))).toEqual({
      [KEYS.sessionWorkspaces]: 1,
      [KEYS.sidebar]: 1,
      unrelated: 1,
    });
    expect(s.sidebarShown()).toBe(false);
  });

  it.each([
    ['"collapsed"', false],
    ['"open"', true],
    ["garbage", true],
    [null, true],
  ])("sidebar stored as %s is shown: %s", (stored, shown) => {
    const { store, s } = fresh();
    if (stored !== null) store.setItem(KEYS.sidebar, stored);
    expect(s.sidebarShown()).toBe(shown);
  });
});
