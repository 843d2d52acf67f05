// Imported first by the entry module, so the mark is sent before React loads.
import { backend } from "./backend";

backend.launchMark("script started");
