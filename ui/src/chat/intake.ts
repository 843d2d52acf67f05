// How much of a streaming reply the thread takes in a frame, following how
// long its frames take. A fixed amount cannot serve both ends: what one frame
// can take in without a long stall depends on what the page must lay out and
// paint for it (most of a long frame is WebKit's layout and paint after the
// script), which changes with the machine, the window and the text.

// A frame that takes longer than this is long: the next take is smaller.
export const TARGET_MS = 33;
// The least a frame takes in, so that a reply always moves on, and what the
// first frame of a reply takes in at most. Megabytes: what a frame takes in
// past what it draws as Markdown waits in empty places (see lazy.ts), at
// about 3 ms a megabyte here, and each frame a reply waits costs a frame's
// time. With a quarter of a megabyte, a reply of 8 MB that came at once took
// half again as long, with no shorter stalls.
export const FLOOR = 2 << 20;
export const START = 4 << 20;

// The next frame's budget, from the last one's budget, duration and take. A
// long frame scales the take down to what fits the target; a short frame that
// took all its budget doubles it (the budget held it back); a short frame
// that took less says nothing about more.
export function nextBudget(budget: number, ms: number, taken: number): number {
  if (taken <= 0) return budget;
  if (ms > TARGET_MS) return Math.max(FLOOR, Math.min(budget, Math.floor((taken * TARGET_MS) / ms)));
  return taken >= budget ? budget * 2 : budget;
}

export interface Clock {
  now: () => number;
  // Runs after the next frame is drawn: at the next animation frame, before
  // its layout and paint, and at a task after them.
  frame: (f: () => void) => void;
  later: (f: () => void) => void;
}

const pageClock: Clock = {
  now: () => performance.now(),
  frame: (f) => requestAnimationFrame(() => f()),
  later: (f) => setTimeout(f, 0),
};

// A frame's time is its script (from each drawing to its commit) and the
// page's own work on it (from the next animation frame to the first task
// after it: style, layout, paint), not the wait in between for the screen.
// A frame's takes are counted from that animation frame on, so a drawing
// that comes before the measure ends is not held back by the last frame's.
export class Intake {
  budget = START;
  private taken = 0;
  private script = 0;
  private armed = false;
  // A measure that a restart overtook is dropped.
  private run = 0;

  constructor(private readonly clock: Clock = pageClock) {}

  // A reply starts: its first frames are measured afresh.
  restart(): void {
    this.budget = START;
    this.run++;
  }

  // What a drawing may still take in this frame.
  allowance(): number {
    return Math.max(0, this.budget - this.taken);
  }

  now(): number {
    return this.clock.now();
  }

  // A drawing that began at `start` took in `n` characters and is committed.
  took(n: number, start: number): void {
    if (n <= 0) return;
    this.taken += n;
    this.script += Math.max(0, this.clock.now() - start);
    if (this.armed) return;
    this.armed = true;
    this.clock.frame(() => {
      const [taken, script] = [this.taken, this.script];
      this.taken = 0;
      this.script = 0;
      this.armed = false;
      const [drawing, run] = [this.clock.now(), this.run];
      this.clock.later(() => {
        if (run === this.run) this.budget = nextBudget(this.budget, script + this.clock.now() - drawing, taken);
      });
    });
  }
}
