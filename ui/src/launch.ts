// Imported first by the entry module, so the mark is sent before React loads.
import { backend } from "./backend";
import { loadFirstFaces } from "./fonts";

backend.launchMark("script started");
// The faces load while the start-up reads are under way, not once the frame's
// first layout asks for them.
loadFirstFaces(typeof document === "undefined" ? undefined : document.fonts);
