import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PollAnswer } from "../backend/types";
import { DENIED_TEXT, DeviceSignIn, EXPIRED_TEXT, refusalText, UNREACHABLE_TEXT } from "./deviceSignIn";
import { displayLanguage } from "./language";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const START = { login_id: "l1", user_code: "ABCD-1234", verification_uri: "http://hub/verify", interval: 2 };

function flow(polls: (PollAnswer | Error)[], start: unknown = START) {
  const ops = {
    loginStart: vi.fn(async () => {
      if (start instanceof Error) throw start;
      return start as typeof START;
    }),
    loginPoll: vi.fn(async () => {
      const next = polls.shift() ?? { state: "pending" };
      if (next instanceof Error) throw next;
      return next as PollAnswer;
    }),
    openTesselLogin: vi.fn(async () => {
      throw "the window did not open";
    }),
  };
  const done = vi.fn();
  const f = new DeviceSignIn(ops as never, "http://hub", "en", done);
  return { f, ops, done };
}

describe("device sign-in", () => {
  it("shows the code, waits the interval between polls, and ends signed in on ok", async () => {
    const { f, ops, done } = flow([{ state: "pending" }, { state: "ok" }]);
    await f.start();
    expect(f.getState()).toEqual({ phase: "waiting", code: "ABCD-1234", error: null });
    expect(ops.loginStart).toHaveBeenCalledWith("http://hub");
    expect(ops.openTesselLogin).toHaveBeenCalledWith("http://hub/verify");
    await vi.advanceTimersByTimeAsync(1999);
    expect(ops.loginPoll).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(ops.loginPoll).toHaveBeenCalledWith("http://hub", "l1");
    expect(f.getState().phase).toBe("waiting");
    await vi.advanceTimersByTimeAsync(2000);
    expect(ops.loginPoll).toHaveBeenCalledTimes(2);
    expect(done).toHaveBeenCalledOnce();
    expect(f.getState()).toEqual({ phase: "rest", code: null, error: null });
  });

  it.each([
    [{ state: "expired" } as PollAnswer, EXPIRED_TEXT],
    [{ state: "denied" } as PollAnswer, DENIED_TEXT],
    [{ state: "refused", email: "a@b.c" } as PollAnswer, "a@b.c can't use this Hub. Ask whoever runs it to let you in."],
    [{ state: "refused", message: { en: "Not on the list." } } as PollAnswer, "Not on the list."],
    [new Error("unreachable: the Hub is down"), "unreachable: the Hub is down"],
  ])("ends at rest on %j with %j", async (answer, text) => {
    const { f, ops, done } = flow([answer]);
    await f.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.getState()).toEqual({ phase: "rest", code: null, error: text });
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10000);
    expect(ops.loginPoll).toHaveBeenCalledOnce();
  });

  it("says the Hub cannot be reached when the start fails so, and shows other start errors as they are", async () => {
    const a = flow([], { message: "unreachable: connection refused", status: null, detail: null });
    a.ops.loginStart.mockRejectedValueOnce({ message: "unreachable: connection refused" });
    await a.f.start();
    expect(a.f.getState()).toEqual({ phase: "rest", code: null, error: UNREACHABLE_TEXT });
    const b = flow([]);
    b.ops.loginStart.mockRejectedValueOnce({ message: "bad_request: no" });
    await b.f.start();
    expect(b.f.getState().error).toBe("bad_request: no");
  });

  it("stops polling on Cancel and ignores an answer that arrives after it", async () => {
    let release!: (a: PollAnswer) => void;
    const { f, ops, done } = flow([]);
    ops.loginPoll.mockImplementationOnce(() => new Promise<PollAnswer>((r) => (release = r)));
    await f.start();
    await vi.advanceTimersByTimeAsync(2000);
    f.cancel();
    release({ state: "ok" });
    await vi.advanceTimersByTimeAsync(10000);
    expect(done).not.toHaveBeenCalled();
    expect(ops.loginPoll).toHaveBeenCalledOnce();
    expect(f.getState()).toEqual({ phase: "rest", code: null, error: null });
  });
});

describe("refusal texts and the display language", () => {
  it.each([
    [{ state: "refused", message: { en: "Only en." } }, "pt", "This account can't use this Hub. Ask whoever runs it to let you in."],
    [{ state: "refused", message: { en: "E", pt: "P" } }, "pt", "P"],
    [{ state: "refused" }, "en", "This account can't use this Hub. Ask whoever runs it to let you in."],
  ] as [PollAnswer, "en" | "pt", string][])("%j in %s", (answer, lang, text) => {
    expect(refusalText(answer, lang)).toBe(text);
  });

  it.each([
    ["pt-BR", "pt"],
    ["PT", "pt"],
    ["en-US", "en"],
    ["", "en"],
    [undefined, "en"],
  ])("%s reads as %s", (tag, lang) => {
    expect(displayLanguage(tag)).toBe(lang);
  });
});
