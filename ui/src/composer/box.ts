// The message box as the rest of the frame sees it: whether it is blank, and
// sending what it holds (the offline banner's Retry).
export class MessageBox {
  private text = "";
  private sender: (() => void) | null = null;
  private readonly subscribers = new Set<() => void>();

  // The composer tells its text and how to send it at each change.
  hold(text: string, send: (() => void) | null): void {
    const was = this.blank();
    this.text = text;
    this.sender = send;
    if (was !== this.blank()) for (const fn of [...this.subscribers]) fn();
  }

  blank = (): boolean => this.text.trim() === "";

  send(): boolean {
    if (this.blank() || !this.sender) return false;
    this.sender();
    return true;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };
}

const boxes = new WeakMap<object, MessageBox>();

// One box per application model.
export function boxOf(model: object): MessageBox {
  let b = boxes.get(model);
  if (!b) boxes.set(model, (b = new MessageBox()));
  return b;
}
