import { describe, expect, it } from "vitest";
import { FoldPace, type Clock } from "./pace";

// A clock whose microtasks, frames and timers run only when a step says so.
function rig(frames = true) {
  let micro: (() => void)[] = [];
  const frameQueue = new Map<number, () => void>();
  const timers = new Map<number, () => void>();
  let next = 1;
  const clock: Clock = {
    microtask: (fn) => void micro.push(fn),
    frame: frames ? (fn) => (frameQueue.set(next, fn), next++) : null,
    cancelFrame: (id) => void frameQueue.delete(id),
    timer: (fn) => (timers.set(next, fn), next++) as unknown as ReturnType<typeof setTimeout>,
    clearTimer: (id) => void timers.delete(id as unknown as number),
  };
  let folds = 0;
  let queued = 0;
  // A fold as the controller makes it: it begins, and changes the state
  // when something was queued.
  const pace: FoldPace = new FoldPace(() => {
    pace.begin();
    if (queued) pace.changed();
    queued = 0;
    folds++;
  }, clock);
  const run = (list: Map<number, () => void> | (() => void)[]) => {
    const fns = [...list.values()];
    if (Array.isArray(list)) micro = [];
    else list.clear();
    for (const fn of fns) fn();
  };
  const step = (s: string) => {
    if (s === "event") {
      queued++;
      pace.queued();
    } else if (s === "micro") run(micro);
    else if (s === "frame") run(frameQueue);
    else if (s === "timer") run(timers);
    else if (s === "other") {
      // An action that is not streamed folds at once.
      pace.begin();
      pace.changed();
      queued = 0;
      folds++;
    }
    return folds;
  };
  return { step };
}

describe("when queued stream actions are folded in", () => {
  // Each step and the number of folds after it.
  const cases: [string, boolean, [string, number][]][] = [
    ["an event on an idle page folds in its microtask, with the rest of its delivery", true, [["event", 0], ["event", 0], ["micro", 1]]],
    ["events after a fold wait for the next frame", true, [["event", 0], ["micro", 1], ["event", 1], ["event", 1], ["micro", 1], ["frame", 2]]],
    [
      "a frame with no fold in it makes the page idle again",
      true,
      [["event", 0], ["micro", 1], ["frame", 1], ["event", 1], ["micro", 2]],
    ],
    [
      "a steady stream folds once a frame",
      true,
      [["event", 0], ["micro", 1], ["event", 1], ["frame", 2], ["event", 2], ["micro", 2], ["frame", 3], ["event", 3], ["frame", 4], ["frame", 4], ["event", 4], ["micro", 5]],
    ],
    ["a hidden window's timer folds the events in", true, [["event", 0], ["micro", 1], ["event", 1], ["timer", 2], ["frame", 2]]],
    ["an action that folds at once drops the scheduled fold", true, [["event", 0], ["other", 1], ["micro", 1], ["event", 1], ["other", 2], ["frame", 2], ["timer", 2]]],
    ["without frames the timer folds, never a microtask", false, [["event", 0], ["micro", 0], ["event", 0], ["timer", 1], ["event", 1], ["micro", 1], ["timer", 2]]],
  ];
  it.each(cases)("%s", (_name, frames, steps) => {
    const { step } = rig(frames);
    expect(steps.map(([s]) => [s, step(s)])).toEqual(steps);
  });
});
