import { describe, expect, it } from "vitest";
import { canSubmit, saveError } from "./hubForm";

describe("the Hub form", () => {
  it.each([
    ["auth: the Hub rejected the token", "The Hub didn't accept this token: check it, or sign in with Vantorel instead."],
    ["unreachable: connection refused", "Can't reach the Pellora Hub. Is Tailscale on?"],
    ["keyring: no answer within 10 s", "Couldn't store the token in the keyring: no answer within 10 s"],
    ["keyring: Cannot autolaunch D-Bus without X11 $DISPLAY", "Couldn't store the token in the keyring: Cannot autolaunch D-Bus without X11 $DISPLAY"],
    ["not_found: /health", "not_found: /health"],
  ])("a failed save %j reads %j", (error, shown) => expect(saveError(error)).toBe(shown));
  it("submits only with both fields filled", () => {
    expect(canSubmit(" ", "t")).toBe(false);
    expect(canSubmit("http://hub", " t ")).toBe(true);
  });
});
