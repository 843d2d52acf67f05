/*
 * Tracks one attempt to connect an outside app, in three guarded values: the stage, the goal not
 * yet taken, and the last link sent to the browser. open_connect opens the window and sets
 * Started; flow_loaded, hand_off, flow_closed and flow_reported then move the stage on as pages
 * load, a link leaves for the browser, the window closes or the runner reports. connect_stage
 * reads the result. The three locks are taken one after another, never nested.
 */
#include "tessel/connect_flow.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <utility>

#include "generated/connect_runner.hpp"
#include "platform/json.hpp"
#include "platform/lock.hpp"
#include "platform/text.hpp"
#include "platform/try.hpp"
#include "tessel/hosts.hpp"
#include "tessel/log.hpp"
#include "tessel/window.hpp"

namespace connect_flow {
namespace {

using namespace tessel_hosts;

struct Flow {
  Stage stage = Stage::Idle;
  // Set once an https page outside both the platform and the provider has loaded; without it, a
  // provider page cannot count as a return.
  bool left = false;
};

// A value with the lock that guards it; a poisoned lock of the platform
// window's state stops the application.
template <class T>
struct Guarded {
  platform::PoisonMutex lock;
  T value{};
  // f runs with the lock held, so it must not enter the same Guarded again. The plain auto return
  // type hands back a copy, never a reference that outlives the lock.
  template <class F>
  auto with(F f) {
    auto g = lock.lock();
    if (!g) {
      std::fprintf(stderr, "%s\n", platform::POISONED);
      std::_Exit(101);
    }
    return f(value);
  }
};

Guarded<Flow> FLOW;
Guarded<std::optional<std::string>> PENDING_CONNECT;  // the goal, for the next load of the app host
Guarded<std::optional<std::string>> HANDED_OFF;       // the last provider link sent to the browser

bool is_slug(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

bool is_platform(std::string_view host) { return at_or_under(host, DOMAIN); }
bool is_provider(std::string_view host) { return at_or_under(host, PROVIDER); }

// One finished load, under the flow's lock.
void step(Flow& flow, const deep_link::Url& url, const std::string& host) {
  // These notes only record which layout was reached. The path is compared without its query, so
  // AGENT_APPS with its ?tab= part matches NEW_LAYOUT.
  if (flow.stage == Stage::Started && url.scheme == "https" && host == APP_HOST) {
    if (url.path == NEW_LAYOUT) tessel_window::note(fmt::format("connect: on {} at {}", NEW_LAYOUT_NAME, url.path));
    else if (url.path == OLD_LAYOUT) tessel_window::note(fmt::format("connect: on {} at {}", OLD_LAYOUT_NAME, url.path));
  }
  if (url.scheme != "https") return;
  Stage before = flow.stage;
  bool home = is_platform(host) || is_provider(host);
  switch (flow.stage) {
    case Stage::Started:
      // A provider page starts the authorization with left still false. Platform, identity and
      // Google or YouTube account pages keep the stage at Started, since they can belong to
      // signing in; any other host means the window is already at the outside app.
      if (is_provider(host)) flow = {Stage::Authorizing, false};
      else if (!(is_platform(host) || under(host, IDENTITY_1) || under(host, IDENTITY_2) || is_google_accounts(host) ||
                 host == YOUTUBE_ACCOUNTS))
        flow = {Stage::Authorizing, true};
      break;
    case Stage::Authorizing:
      // Provider, outside app, provider again runs Authorizing with left false, then left true,
      // then Returned. The sign-in hosts are not exempt here, so they count as leaving too.
      if (flow.left && home) flow = {Stage::Returned, true};
      else if (!flow.left && !home) flow = {Stage::Authorizing, true};
      break;
    default:
      break;
  }
  if (flow.stage != before) tessel_window::note(fmt::format("connect: {} at {}{}", note_word(flow.stage), host, url.path));
}

}  // namespace

const char* wire_word(Stage s) {
  switch (s) {
    case Stage::Idle: return "idle";
    case Stage::Started: return "started";
    case Stage::Authorizing: return "authorizing";
    case Stage::Browser: return "browser";
    case Stage::Returned: return "returned";
    case Stage::Closed: return "closed";
    case Stage::Moved: return "moved";
    case Stage::NotOffered: return "not_offered";
  }
  return "idle";
}

const char* note_word(Stage s) {
  switch (s) {
    case Stage::Idle: return "Idle";
    case Stage::Started: return "Started";
    case Stage::Authorizing: return "Authorizing";
    case Stage::Browser: return "Browser";
    case Stage::Returned: return "Returned";
    case Stage::Closed: return "Closed";
    case Stage::Moved: return "Moved";
    case Stage::NotOffered: return "NotOffered";
  }
  return "Idle";
}

std::expected<std::string, std::string> connect_goal(const Opt& org, const Opt& slug, const Opt& name) {
  // Only a slug that is present is checked; an absent one passes, and its key is still written.
  if (slug && !is_slug(*slug)) return std::unexpected(fmt::format("not an Tessel application: {}", *slug));
  auto value = [](const Opt& o) { return o ? platform::Value(*o) : platform::Value(); };
  platform::Value goal = platform::Value::object();
  // Written in the keys' byte order: name, org, slug.
  goal["name"] = value(name);
  goal["org"] = value(org);
  goal["slug"] = value(slug);
  return goal.dump();
}

std::expected<void, std::string> open_connect(const Opt& org, const Opt& slug, const Opt& name) {
  auto goal = TRY(connect_goal(org, slug, name));
  auto start = TRY(tessel_url(org ? SWITCHER : AGENT_APPS));
  // The state changes only after the window has opened, so a failed open leaves the earlier flow
  // as it was.
  if (auto opened = tessel_window::open(start); !opened) return opened;
  PENDING_CONNECT.with([&](auto& v) { v = goal; });
  // Forgetting the last link lets a new attempt send the same one to the browser again.
  HANDED_OFF.with([](auto& v) { v.reset(); });
  FLOW.with([](auto& v) { v = {Stage::Started, false}; });
  return {};
}

void close_connect() {
  // Resetting first means that a flow_closed caused by closing the window finds Idle and does not
  // record Closed.
  reset();
  tessel_window::close_all();
  tessel_window::note("connect: done, window closed");
}

Stage connect_stage() {
  return FLOW.with([](auto& v) { return v.stage; });
}

std::optional<std::string> take_goal() {
  // The exchange empties the slot under the lock, so a goal is given out once and a second caller
  // gets nothing.
  return PENDING_CONNECT.with([](auto& v) { return std::exchange(v, std::nullopt); });
}

bool hand_off(std::string_view text) {
  auto url = parse(text);
  if (!url || url->scheme != "https" || url->port || !url->host || !is_composio(*url->host)) return false;
  std::string_view path = url->path;
  // Exactly one non-empty token must follow "/link/": /link/ab_1 passes, while /link/ and
  // /link/a/b do not.
  if (!path.starts_with("/link/") || path.size() == 6) return false;
  for (char c : path.substr(6))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  // The exchange returns the previous link, so the same link twice in a row opens one browser
  // page. The repeat still returns true, as the link was recognised.
  bool fresh = HANDED_OFF.with([&](auto& v) { return std::exchange(v, url->text) != url->text; });
  if (fresh) tessel_window::open_outside(url->text);
  FLOW.with([&](Flow& f) {
    if (f.stage != Stage::Started && f.stage != Stage::Authorizing) return;
    f.stage = Stage::Browser;
    tessel_window::note(
        fmt::format("connect: {} at {}{}: finishing in the system browser", note_word(Stage::Browser), *url->host, path));
  });
  return true;
}

void flow_loaded(std::string_view text) {
  auto url = parse(text);
  if (!url) return;
  std::string host = url->host.value_or("");
  FLOW.with([&](Flow& flow) { step(flow, *url, host); });
}

void flow_closed() {
  FLOW.with([](Flow& f) {
    // In the Browser stage the authorization goes on outside the window, so closing the window
    // does not end it; finished stages are kept as well.
    if (f.stage != Stage::Started && f.stage != Stage::Authorizing) return;
    f.stage = Stage::Closed;
    tessel_window::note("connect: Closed");
  });
}

std::optional<Report> runner_report(std::string_view text) {
  auto url = parse(text);
  if (!url || url->scheme != "https" || url->host != APP_HOST || !url->path.starts_with(REPORT_PATH)) return std::nullopt;
  std::string_view rest = std::string_view(url->path).substr(REPORT_PATH.size());
  Report r{rest == "moved" ? Problem::Moved : rest == "not_offered" ? Problem::NotOffered : Problem::Unknown, ""};
  std::string query = url->query.value_or("");
  for (auto pair : platform::text::split(query, '&')) {
    auto eq = pair.find('=');
    // The first "at" wins. A pair without "=" compares as a whole, so a bare "at" gives an empty
    // place.
    if (pair.substr(0, eq) != "at") continue;
    std::string value = eq == std::string_view::npos ? "" : platform::text::percent_decode(pair.substr(eq + 1));
    // Filtering follows decoding: step%20one%2Ftwo becomes stepone/two. Only kept characters count
    // towards the 120, and no line break can reach the log.
    for (char c : value) {
      if (r.at.size() == 120) break;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
          c == '-' || c == '.')
        r.at += c;
    }
    break;
  }
  return r;
}

void flow_reported(const Report& report) {
  if (report.problem == Problem::Unknown) {
    tessel_window::note(fmt::format("connect: unknown report at {}", report.at));
    return;
  }
  Stage next = report.problem == Problem::Moved ? Stage::Moved : Stage::NotOffered;
  std::string reason =
      next == Stage::Moved
          ? fmt::format("Tessel kept the window on neither its Agent Apps page ({}) nor its old Connections page ({}); "
                        "it may have moved them",
                        AGENT_APPS, OLD_LAYOUT)
          : std::string("Tessel's Connections, in the layouts this organization has, don't offer the app");
  FLOW.with([&](Flow& f) {
    // A report counts only before authorization begins; one that comes later must not overwrite
    // the progress made.
    if (f.stage != Stage::Started) return;
    tessel_window::note(fmt::format("connect: {} at {}: {}", note_word(next), report.at, reason));
    f.stage = next;
  });
}

std::string hand_over(std::string_view goal) {
  // The goal is already JSON text; dumping it again as a string adds the quotes and escapes that
  // make it one script literal.
  return fmt::format("sessionStorage.setItem(\"pellora-connect\",{});", platform::Value(std::string(goal)).dump());
}

const char* runner_script() { return connect_runner::RUNNER_JS; }

void reset() {
  PENDING_CONNECT.with([](auto& v) { v.reset(); });
  HANDED_OFF.with([](auto& v) { v.reset(); });
  FLOW.with([](Flow& f) { f = {}; });
}

}  // namespace connect_flow
