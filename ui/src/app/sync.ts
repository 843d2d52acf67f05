// The count of sync operations under way; the sidebar shows "syncing" while
// it is above zero.
export class SyncCounter {
  private count = 0;
  private subscribers = new Set<(count: number) => void>();

  get value(): number {
    return this.count;
  }

  subscribe(fn: (count: number) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  private set(n: number) {
    this.count = n;
    for (const fn of [...this.subscribers]) fn(n);
  }

  // Runs `work` counted: up before, down after, also on failure.
  async wrap<T>(work: () => Promise<T>): Promise<T> {
    this.set(this.count + 1);
    try {
      return await work();
    } finally {
      this.set(this.count - 1);
    }
  }
}

// The page's one counter.
export const syncCounter = new SyncCounter();
