import { describe, expect, it } from "vitest";
import { FLOOR, Intake, nextBudget, START, TARGET_MS, type Clock } from "./intake";

describe("the next frame's budget", () => {
  it.each([
    // budget, frame ms, taken: next budget
    ["a short frame held back by its budget doubles it", START, 10, START, 2 * START],
    ["a frame just at the target counts as short", START, TARGET_MS, START, 2 * START],
    ["a short frame that took less keeps it", START, 10, START / 4, START],
    ["a frame that took nothing keeps it, however long", START, 500, 0, START],
    ["a long frame scales its take to the target", START, 2 * TARGET_MS, START, START / 2],
    ["a long frame that took less scales what it took", 4 * START, 4 * TARGET_MS, 2 * START, START / 2],
    ["a very long frame stops at the floor", START, 100 * TARGET_MS, START, FLOOR],
    ["a long frame at the floor stays there", FLOOR, 10 * TARGET_MS, FLOOR, FLOOR],
    ["no limit stays none while frames are short", Infinity, 5, 1 << 24, Infinity],
    ["no limit becomes one after a long frame", Infinity, 3 * TARGET_MS, 3 * START, START],
  ])("%s", (_, budget, ms, taken, next) => {
    expect(nextBudget(budget, ms, taken)).toBe(next);
  });
});

// A clock that moves and runs frames and tasks when a step says so.
function rig() {
  let t = 0;
  let frames: (() => void)[] = [];
  let tasks: (() => void)[] = [];
  const clock: Clock = {
    now: () => t,
    frame: (f) => void frames.push(f),
    later: (f) => void tasks.push(f),
  };
  const intake = new Intake(clock);
  const run = (list: (() => void)[]) => list.forEach((f) => f());
  // A frame: a drawing that takes all it may in `script` ms, then the page
  // works `page` ms on it after the next animation frame, after a wait.
  const frame = (script: number, page: number) => {
    const n = intake.allowance();
    const start = t;
    t += script;
    intake.took(n, start);
    t += 7;
    const f = frames;
    frames = [];
    run(f);
    t += page;
    const k = tasks;
    tasks = [];
    run(k);
    return n;
  };
  return { intake, frame, frames: () => frames, tasks: () => tasks, advance: (ms: number) => (t += ms) };
}

describe("a thread's intake", () => {
  it.each([
    // frames as [script ms, page ms]: the takes of those frames
    ["short frames double it", [[3, 5], [3, 5], [3, 5], [3, 5]], [START, 2 * START, 4 * START, 8 * START]],
    ["long frames shrink it in proportion", [[10, 34], [10, 34], [10, 34]], [START, (START * 3) / 4, (START * 9) / 16]],
    ["a run of long frames stops at the floor", [[20, 400], [20, 400], [20, 400], [20, 400]], [START, FLOOR, FLOOR, FLOOR]],
    ["short frames after long ones grow it again", [[20, 112], [3, 5], [3, 5]], [START, FLOOR, 2 * FLOOR]],
    // The wait for the screen between the drawing and the next frame is not the page's work.
    ["the wait before the next frame is not counted", [[15, 15], [15, 15]], [START, 2 * START]],
  ])("%s", (_, frames, takes) => {
    const r = rig();
    expect(frames.map(([script, page]) => r.frame(script, page))).toEqual(takes);
  });

  it("shares one budget between the drawings of a frame, and counts their takes together", () => {
    const r = rig();
    r.intake.took(START / 2, 0);
    expect(r.intake.allowance()).toBe(START / 2);
    r.intake.took(START / 2, 0);
    expect(r.intake.allowance()).toBe(0);
    // One measure for the frame, however many drawings it had.
    expect(r.frames()).toHaveLength(1);
    r.frames()[0]();
    // Drawings after the animation frame count towards the next frame.
    expect(r.intake.allowance()).toBe(START);
    r.advance(2 * TARGET_MS);
    r.tasks()[0]();
    expect(r.intake.budget).toBe(START / 2);
  });

  it("starts a new reply afresh, and drops a measure the restart overtook", () => {
    const r = rig();
    r.frame(3, 5);
    r.frame(3, 5);
    expect(r.intake.budget).toBe(4 * START);
    r.intake.took(4 * START, 0);
    r.frames()[0]();
    r.intake.restart();
    r.advance(10 * TARGET_MS);
    r.tasks()[0]();
    expect(r.intake.budget).toBe(START);
    expect(r.intake.allowance()).toBe(START);
  });
});
