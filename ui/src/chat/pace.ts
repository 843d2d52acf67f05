// When the stream actions a controller queues are folded in. With nothing
// folded since the last frame began, at once (in a microtask, so that the
// events of one delivery go together): an event that comes while the page
// is idle is drawn by the coming frame, not the one after. Otherwise at the
// next frame, so that a fast stream costs one fold a frame. A hidden window
// gets no frames: a timer folds them in anyway.
export interface Clock {
  microtask(fn: () => void): void;
  // Null where there are no frames at all (no window).
  frame: ((fn: () => void) => number) | null;
  cancelFrame(id: number): void;
  timer(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimer(id: ReturnType<typeof setTimeout>): void;
}

export const pageClock = (): Clock => ({
  microtask: (fn) => queueMicrotask(fn),
  frame: typeof requestAnimationFrame !== "undefined" ? (fn) => requestAnimationFrame(() => fn()) : null,
  cancelFrame: (id) => cancelAnimationFrame(id),
  timer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id),
});

export class FoldPace {
  private soon = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private frameId: number | null = null;
  // Something was folded since the last frame began.
  private folded = false;
  private watching = false;

  constructor(
    private readonly fold: () => void,
    private readonly clock: Clock = pageClock(),
  ) {}

  // An action was queued.
  queued(): void {
    if (this.soon || this.timer !== null) return;
    const frame = this.clock.frame;
    if (frame && !this.folded) {
      this.soon = true;
      this.clock.microtask(() => {
        if (this.soon) this.fold();
      });
      return;
    }
    this.timer = this.clock.timer(() => this.fold(), 50);
    if (frame) this.frameId = frame(() => this.fold());
  }

  // A fold begins: what was scheduled for it is dropped.
  begin(): void {
    this.soon = false;
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    if (this.frameId !== null) this.clock.cancelFrame(this.frameId);
    this.timer = null;
    this.frameId = null;
  }

  // A fold changed the state: the page has something to draw.
  changed(): void {
    this.folded = true;
    const frame = this.clock.frame;
    if (this.watching || !frame) return;
    this.watching = true;
    frame(() => {
      this.watching = false;
      this.folded = false;
    });
  }
}
