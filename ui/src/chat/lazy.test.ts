import { describe, expect, it } from "vitest";
import { drawSome, freshLazy, joinRuns, nearOnes, SETUP } from "./lazy";

describe("runs of blocks", () => {
  it.each([
    ["nothing", [], 10, []],
    ["blocks that fit go together", ["ab\n\n", "cd\n\n"], 10, ["ab\n\ncd\n\n"]],
    ["a run that would pass the size ends before", ["aaaa", "bbbb", "cccc"], 10, ["aaaabbbb", "cccc"]],
    ["a run may fill the size exactly", ["aaaaa", "bbbbb", "c"], 10, ["aaaaabbbbb", "c"]],
    ["a block longer than the size is a run of its own", ["a", "x".repeat(12), "b"], 10, ["a", "x".repeat(12), "b"]],
  ])("%s", (_, blocks, size, runs) => {
    expect(joinRuns(blocks, size)).toEqual(runs);
    expect(joinRuns(blocks, size).join("")).toBe(blocks.join(""));
  });
});

describe("which blocks a frame draws", () => {
  const of = (...sizes: number[]) => sizes.map((n) => "x".repeat(n));
  const never = () => false;
  it.each([
    // blocks, drawn before, budget, wanted: marked, waiting after
    ["new blocks that fit are all drawn, the newest first", of(10, 20, 30), 0, 10_000, [], [2, 1, 0], 0],
    ["the budget stops the walk back", of(9_000, 9_000, 9_000, 9_000), 0, 24_000, [], [3, 2], 2],
    ["the newest is drawn even over the budget", of(50_000, 50_000), 0, 24_000, [], [1], 1],
    ["a spent budget still draws the newest", of(10, 10), 0, -5, [], [1], 1],
    ["blocks drawn plain cost nothing and are passed", of(10, 60_000, 10), 0, 2 * SETUP + 20, [], [2, 1, 0], 0],
    ["of those that waited, only the wanted ones", of(10, 10, 10, 10), 3, 10_000, [0], [3, 0], 2],
  ])("%s", (_, blocks, before, budget, wanted, marked, waiting) => {
    const lazy = freshLazy();
    drawSome(lazy, blocks.slice(0, before), -1, never, never);
    // What came before waited in a frame that drew only its newest.
    for (let i = 0; i < before; i++) [lazy.drawn[i], lazy.waiting] = [false, before];
    const got = drawSome(lazy, blocks, budget, (b) => b.length > 50_000, (i) => wanted.includes(i));
    expect(got).toEqual(marked);
    expect(lazy.waiting).toBe(waiting);
    expect(lazy.drawn.filter((d) => !d).length).toBe(waiting);
  });
});

describe("which blocks of a place are near the view", () => {
  const zone = { top: -2000, bottom: 3000 };
  it.each([
    // heights, the place's top: the blocks near
    ["all of a place inside the zone", [500, 500, 500], 0, [0, 1, 2]],
    ["the ones that reach into it from above", [1000, 1000, 1000, 1000], -4500, [2, 3]],
    ["the ones that reach into it from below", [1000, 1000, 1000], 2500, [0]],
    ["a block across the whole zone", [10_000], -5000, [0]],
    ["a place that the guesses put just above: its last block", [100, 100], -2300, [1]],
    ["a place that the guesses put just below: its first block", [100, 100], 3100, [0]],
  ])("%s", (_, heights, top, near) => {
    expect(nearOnes(heights, top, zone)).toEqual(near);
  });
  it("takes them all when the place or the zone is unknown", () => {
    expect(nearOnes([1, 2, 3], undefined, zone)).toEqual([0, 1, 2]);
    expect(nearOnes([1, 2, 3], 0, null)).toEqual([0, 1, 2]);
  });
});
