import { describe, expect, it } from "vitest";
import { tierMember, turnTier } from "./tier";

describe("the tier a turn asks for", () => {
  it.each([
    ["the chat's own choice", { chosen: "light", assistant: false, configured: "strong" }, "light"],
    ["the chat's choice beside an assistant", { chosen: "strong", assistant: true, configured: "light" }, "strong"],
    ["the folder's tier without a choice", { chosen: null, assistant: false, configured: "strong" }, "strong"],
    ["the folder's default", { chosen: undefined, assistant: false, configured: "default" }, "default"],
    ["an assistant leads: the Hub picks", { chosen: null, assistant: true, configured: "strong" }, "auto"],
    ["a setting that names no tier", { chosen: null, assistant: false, configured: "huge" }, "auto"],
    ["nothing configured", { chosen: null, assistant: false, configured: null }, "auto"],
  ])("%s", (_name, input, want) => expect(turnTier(input)).toBe(want));
  it("sends no tier for auto", () => {
    expect(tierMember({ chosen: "auto", assistant: false, configured: "strong" })).toEqual({});
    expect(tierMember({ chosen: null, assistant: false, configured: "light" })).toEqual({ tier: "light" });
  });
});
