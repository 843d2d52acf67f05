// A stand-in of the Tessel platform for the end-to-end suite: an https server
// on 127.0.0.1 with a fresh test certificate, reached by the program through a
// CONNECT proxy on 127.0.0.1 that sends every host to it. It records each
// request (host, path, cookies) and serves the few pages the tests need.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer as createHttps } from "node:https";
import { createServer as createHttp } from "node:http";
import { connect } from "node:net";
import { join } from "node:path";

export const APP_HOST = "tessel.vantorel.com";
const HOSTS = [APP_HOST, "login.vantorel.com", "outside.example", "app.composio.dev"];

const page = (title, body) => `<!doctype html><html><head><title>${title}</title></head><body>${body}</body></html>`;

export async function startPlatform(dir) {
  const key = join(dir, "platform-key.pem"), cert = join(dir, "platform-cert.pem");
  const made = spawnSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-days", "2", "-subj", `/CN=${APP_HOST}`, "-addext", `subjectAltName=${HOSTS.map((h) => `DNS:${h}`).join(",")}`,
    "-keyout", key, "-out", cert], { stdio: "ignore" });
  if (made.status !== 0) throw new Error("openssl could not make the platform's test certificate");

  const state = { requests: [], signedOut: false, changed: false, moved: false, oldOnly: false };
  const server = createHttps({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    const url = new URL(req.url, `https://${req.headers.host}`);
    state.requests.push({ host: url.hostname, path: url.pathname, query: url.search, cookie: req.headers.cookie || "" });
    // Pages follow the state of the moment: a page the window kept from an
    // earlier test must not stand in for the layout a test asks for.
    const html = (body, headers = {}) => {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store", ...headers });
      res.end(body);
    };
    const signedIn = (req.headers.cookie || "").includes("tessel_session=kept-e2e");
    if (url.hostname !== APP_HOST) return html(page("elsewhere", `<p>${url.hostname}</p>`));
    const moved = () => res.writeHead(302, { location: "/vantorel_plus/dashboard" }).end();
    switch (url.pathname) {
      case "/e2e/start":
        // The platform's sign-in: a domain-wide session cookie, then a link out.
        return html(page("start", `<a id="out" href="https://outside.example/page">out</a>
          <script>setTimeout(() => { location.href = "https://outside.example/page"; }, 300);
          setTimeout(() => fetch("/e2e/still-here?u=" + encodeURIComponent(location.href)), 1500);</script>`),
        { "set-cookie": "tessel_session=kept-e2e; Domain=vantorel.com; Path=/; Secure; HttpOnly" });
      case "/e2e/popup":
        return html(page("popup", `<button id="b" style="position:fixed;inset:0;width:100%;height:100%"
          onclick="window.open('https://${APP_HOST}/e2e/popped', '_blank', 'width=420,height=360')">open</button>`));
      case "/e2e/popped":
        return html(page("popped", `<script>setTimeout(() => fetch("/e2e/size?w=" + innerWidth + "&h=" + innerHeight), 500);</script>`));
      case "/vantorel_plus/organization_switcher":
        return html(page("switcher", `<a href="/vantorel_plus/organization_switcher/update?to=other" aria-label="Switch organization: Other">Other</a>
          <a href="/vantorel_plus/organization_switcher/update?to=acme&amp;x=1" aria-label="Switch organization: Acme &amp; Co">Acme</a>`));
      case "/vantorel_plus/organization_switcher/update":
        return moved();
      case "/vantorel_plus/connections":
        if (state.moved) return moved();
        if (state.oldOnly) {
          // The old layout: "Create connection" opens the form in place; choosing
          // the app opens the side panel, whose form starts the authorization.
          return html(page("connections", `<a href="/vantorel_plus/connections/new" onclick="event.preventDefault();
              document.getElementById('new-clipper-connection').hidden = false">Create connection</a>
            <form id="new-clipper-connection" hidden onsubmit="event.preventDefault();
              document.getElementById('connections_side_panel').hidden = false">
              <input type="radio" name="application" value="slack"><input type="radio" name="application" value="gmail">
            </form>
            <div id="connections_side_panel" hidden><form action="https://app.composio.dev/link/e2e-old" method="get" target="_blank">
              <input name="connection[display_name]" value=""></form></div>`));
        }
        if (state.signedOut || !signedIn) return res.writeHead(302, { location: "https://login.vantorel.com/sign_in" }).end();
        return html(state.changed ? page("x", "nothing") : `<div id="connections_side_panel">old</div>`);
      case "/vantorel_plus/unified_tools":
        if (state.moved) return moved();
        if (state.oldOnly) return html(page("tools", "<p>no agent apps here</p>"));
        return html(page("tools", `<div data-controller="connections-filter">
          <button data-action="click->composio-toolkit-picker#startObserver" onclick="document.getElementById('picker').hidden=false">Browse Agent Apps</button>
          <div id="picker" hidden data-controller="composio-toolkit-picker">
            <input type="search" data-composio-toolkit-picker-target="searchInput">
            <div data-controller="composio-connect" data-composio-connect-integration-type-value="gmail"><img alt="Gmail">
              <button data-action="click->composio-connect#connectIntegration"
                onclick="window.open('https://app.composio.dev/link/e2e-abc')">Connect</button></div>
          </div></div>`));
      case "/vantorel_plus/unified_tools/content":
        if (state.signedOut || !signedIn) return res.writeHead(302, { location: "https://login.vantorel.com/sign_in" }).end();
        return html(state.changed ? page("x", "nothing") : `<div data-controller="connections-filter">apps</div>`);
      case "/vantorel_plus/settings/integrations/batch_connection_status":
        res.writeHead(200, { "content-type": "application/json" });
        return res.end(JSON.stringify({ gmail: { connected: true } }));
      default:
        return html(page("tessel", `<p>${url.pathname}</p>`));
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const httpsPort = server.address().port;

  // Every CONNECT goes to the stand-in, whatever host it names.
  const proxy = createHttp((req, res) => res.writeHead(405).end());
  proxy.on("connect", (req, socket, head) => {
    const upstream = connect(httpsPort, "127.0.0.1", () => {
      socket.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      if (head && head.length) upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on("error", () => socket.destroy());
    socket.on("error", () => upstream.destroy());
  });
  await new Promise((r) => proxy.listen(0, "127.0.0.1", r));

  return {
    state,
    env: {
      PELLORA_TEST_TESSEL_PROXY: `http://127.0.0.1:${proxy.address().port}`,
      PELLORA_TEST_CA: cert,
      PELLORA_TEST_TLS_HOSTS: HOSTS.join(","),
    },
    seen: (path) => state.requests.filter((r) => r.host === APP_HOST && r.path === path),
    close: () => {
      server.closeAllConnections?.();
      server.close();
      proxy.close();
    },
  };
}
