// The update offer: what the last check found, whether it is hidden for now,
// and an install under way or failed.
import type { UpdateOffer } from "../backend/types";

export interface UpdateState {
  offer: UpdateOffer | null;
  hidden: boolean;
  installing: boolean;
  error: string | null;
}

export type UpdateAction =
  // A check answered (null: nothing newer, or the check failed).
  | { type: "checked"; offer: UpdateOffer | null }
  | { type: "installing" }
  | { type: "installed" }
  | { type: "installFailed"; error: string }
  | { type: "later" };

export const NO_UPDATE: UpdateState = { offer: null, hidden: false, installing: false, error: null };

export function updateReducer(s: UpdateState, a: UpdateAction): UpdateState {
  switch (a.type) {
    case "checked":
      return { ...NO_UPDATE, offer: a.offer };
    case "installing":
      return { ...s, installing: true };
    case "installed":
      return { ...s, installing: false };
    case "installFailed":
      return { ...s, installing: false, error: a.error };
    case "later":
      return { ...s, hidden: true };
  }
}
