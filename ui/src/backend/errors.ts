// The error of every request relayed to the Hub through `hub_request`.
export class HubRequestError extends Error {
  readonly status: number | null;
  readonly detail: unknown;

  constructor(message: string, status: number | null = null, detail: unknown = null) {
    super(message);
    this.name = "HubRequestError";
    this.status = status;
    this.detail = detail;
  }

  override toString(): string {
    return this.message;
  }
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value !== null && typeof value === "object") {
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch {
      // A value JSON cannot write (a cycle) falls back to its plain text.
    }
  }
  return String(value);
}

// A rejection of `hub_request` as a HubRequestError: an object with a string
// `message` keeps its message, status and detail; anything else becomes its text.
export function toHubRequestError(reason: unknown): HubRequestError {
  if (reason instanceof HubRequestError) return reason;
  if (reason !== null && typeof reason === "object") {
    const r = reason as { message?: unknown; status?: unknown; detail?: unknown };
    if (typeof r.message === "string") {
      const status = typeof r.status === "number" ? r.status : null;
      const detail = r.detail === undefined ? null : r.detail;
      return new HubRequestError(r.message, status, detail);
    }
  }
  return new HubRequestError(textOf(reason));
}
