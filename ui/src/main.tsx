import "./launch";
import "@fontsource-variable/inter";
import "@fontsource-variable/newsreader";
import "./styles.css";
import { backend } from "./backend";
import { askFirstReads } from "./app/firstReads";

// The settings and the chat list are asked now: the keyring and the Hub answer
// while the rest of the page's script (React and the app, its own chunk) is
// fetched, parsed and run, rather than after it.
const firstReads = askFirstReads(backend);
import("./start").then(
  (m) => m.start(firstReads),
  (e: unknown) => console.error("the page's script did not load", e),
);
