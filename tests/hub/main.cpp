// pellora-test-hub: the stand-in Hub as a program, to try Pellora by hand
// without a real Hub. Listens on 127.0.0.1 only.
//
//   pellora-test-hub [--port N] [--token T]... [--turn FILE]... [--sessions N] [--repeat]
//                    [--skill-package HANDLE VERSION FILE]...
//
// Tokens given with --token are accepted at once; a device sign-in answers
// "pending" once, then "ok" with a fresh token. Each --turn FILE (a JSON array
// of event objects, the first a turn_start naming the turn) is the answer of
// the next turn POST, in the order given; later turns echo the posted text.
// The signed-in user's screens have answers of their own: N chats (--sessions,
// updated three hours apart), the account, two devices, terms to accept once,
// assistants, memory, policy, Stop all, activity, schedules and the map (kept in memory),
// no notices and an unlinked platform account. Tests link the account for a
// while (POST /test/tessel-link: then the organization, its action token and a
// skill proposal to review answer), add app previews (POST /e2e/preview) and
// chat files the agent made (POST /e2e/file).
// With --repeat the scripted turns answer every turn POST, over and over.
// Each --skill-package serves FILE (a .tar.gz) as the organization skill
// HANDLE at VERSION, with its digest; with any of them the account belongs to
// a stand-in organization, GET /tessel/skills lists them, and proposals posted
// to /skills/proposals are taken as pending.
// Port 0 takes any free port; the first line printed names the address, and
// each request answered is logged on stderr. A port already in use is refused.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "hub/stand_in.hpp"
#include "local_config/settings.hpp"
#include "platform/files.hpp"

namespace {
// A signal handler may portably write little more than an object of this type. The handler
// therefore just sets the flag, and main does the shutting down when its waiting loop sees it.
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

constexpr const char* USAGE =
    "usage: pellora-test-hub [--port N] [--token T]... [--turn FILE]... [--sessions N] [--repeat] "
    "[--skill-package HANDLE VERSION FILE]...\n";

// One --skill-package option: bytes holds the whole archive, read at start-up, so a later change
// of the file on disk isn't seen.
struct SkillPackage {
  std::string handle, version, bytes;
};

// A scripted turn from its file: every element one event, in order.
std::optional<test_hub::Turn> read_turn(const std::string& path) {
  // A file that can't be read and one with the wrong content both end as nullopt, so main has one
  // message for the two.
  auto text = platform::files::read_small(path, 64 << 20, true);
  if (!text) return std::nullopt;
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception; that value isn't an array, so the next check turns it away.
  auto events = platform::Value::parse(*text, nullptr, false);
  // The order of these tests matters: events[0] may be read just when the array isn't empty, and
  // value() throws on anything but an object.
  if (!events.is_array() || events.empty() || !events[0].is_object() || events[0].value("type", "") != "turn_start")
    return std::nullopt;
  auto id = events[0].find("turn_id");
  if (id == events[0].end() || !id->is_string()) return std::nullopt;
  // The last member is the one POST /e2e/turn fills from hold_open; a turn read from a file leaves
  // it false.
  test_hub::Turn turn{id->get<std::string>(), {}, false};
  // The turn_start is sent too: its turn_id names the turn, but it stays the first event of the
  // answer.
  for (const auto& e : events) turn.events.push_back(test_hub::Event::json(e));
  return turn;
}
using test_hub::Recorded;
using test_hub::Reply;
using platform::Value;

// Removes the records with this id from a list the Hub keeps.
void drop_id(Value& list, const std::string& id) {
  // Builds a second array and swaps it in, so nothing is erased while the loop runs. Order is
  // kept, an unknown id leaves the list as it was, and every record with the id goes if there are
  // several. It takes no lock: the caller must hold the mutex that guards the list.
  Value kept = Value::array();
  for (auto& a : list)
    if (a["id"] != id) kept.push_back(a);
  list = kept;
}

// A negative count gives a time ahead: the schedules route passes -20 for a run due in 20 hours.
// gmtime_r fills the fields in UTC, which is what the Z at the end promises.
std::string iso_hours_ago(long hours) {
  auto t = std::chrono::system_clock::now() - std::chrono::hours(hours);
  std::time_t c = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&c, &tm);
  char buf[32];
  // The result is 20 characters and a terminator, so 32 bytes leave room.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The signed-in user as GET /me answers.
Value me_record() {
  // The part that is the same linked or not. The GET /me route in add_screen_routes takes a copy
  // and adds the admin and skills members while the platform account is linked.
  return {{"name", "Ana Lima"},
          {"email", "ana@example.com"},
          {"permission_modes", {"ask", "accept_edits", "workspace"}},
          {"token", {{"rotate", false}}}};
}

// Registers the sign-in related screens and the chat list. The chats are made once, here, while
// the device times are worked out again for each request. GET /assistants and GET /tessel/account
// are registered again by add_screen_routes.
void add_account_routes(test_hub::Hub& hub, int sessions) {
  // The scheme is compared with its trailing space, seven characters, so substr(7) leaves the bare
  // token: "Bearer abc" asks the Hub about "abc". A missing header is turned down before it is
  // read. The Hub is held by reference and must outlive the handlers; add_skill_routes and
  // add_screen_routes have copies of this check that should change with it.
  auto signed_in = [&hub](const Recorded& r) {
    auto h = r.header("authorization");
    return h && h->starts_with("Bearer ") && hub.accepts(h->substr(7));
  };
  // Wraps a handler so that it runs for an accepted token alone; otherwise the answer is 401 and
  // no state is touched. Both callables are captured by value because the wrapper is called long
  // after this function has returned.
  auto guarded = [signed_in](std::function<Reply(const Recorded&)> fn) {
    return [signed_in, fn](const Recorded& r) {
      return signed_in(r) ? fn(r) : Reply::json(401, {{"detail", "unauthorized"}});
    };
  };
  static const char* TITLES[] = {"Quarterly plan", "Trip to Lisbon", "Invoice questions", "Hiring notes",
                                 "Website copy", "Budget review", "Team offsite", "Reading list"};
  Value chats = Value::array();
  // With --sessions left out the count is 0, the loop doesn't run and the list is an empty array.
  for (int i = 0; i < sessions; ++i) {
    // Appended, not " " + ...: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
    std::string title = TITLES[i % 8];
    // The eight titles repeat with a number from the second round on: i = 0 is "Quarterly plan", i
    // = 8 is "Quarterly plan 2" and i = 16 is "Quarterly plan 3".
    if (i >= 8) title.append(" ").append(std::to_string(i / 8 + 1));
    // Ids count from 1 and times go back three hours a step, so the list runs newest first: i = 2
    // gives chat-3, updated six hours before start-up. The activity route names chat-1 and its
    // title, so they should stay in step.
    chats.push_back({{"id", "chat-" + std::to_string(i + 1)},
                     {"title", title},
                     {"updated_at", iso_hours_ago(3L * i)},
                     {"assistant", nullptr}});
  }
  // The handler keeps its own copy of the list, so a chat made later with POST /sessions doesn't
  // appear here.
  hub.route("GET", "/sessions", guarded([chats](const Recorded&) { return Reply::json(200, chats); }));
  // One device is the current one and the other has a null last_used_at, so a client meets both
  // shapes of the record.
  hub.route("GET", "/auth/devices", guarded([](const Recorded&) {
              return Reply::json(200, Value::array({{{"id", "d1"}, {"label", "This laptop"}, {"current", true},
                                                     {"last_used_at", iso_hours_ago(0)}, {"created_at", iso_hours_ago(400)}},
                                                    {{"id", "d2"}, {"label", "Office desktop"}, {"current", false},
                                                     {"last_used_at", nullptr}, {"created_at", iso_hours_ago(100)}}}));
            }));
  // Shared by the two consent handlers, which outlive this function, hence the shared_ptr; atomic
  // so that a read and a write at the same moment are defined.
  auto accepted = std::make_shared<std::atomic<bool>>(false);
  hub.route("GET", "/consent", guarded([accepted](const Recorded&) {
              return Reply::json(
                  200, {{"accepted", accepted->load()},
                        {"version", 3},
                        {"text",
                         {{"en",
                           {{"title", "Before you start"},
                            {"points", {"Pellora's agent works in the folders you open.", "It asks before it changes anything you have not allowed."}},
                            {"accept", "Accept and continue"},
                            {"decline", "Decline"}}}}}});
            }));
  // One flag serves all tokens, and nothing sets it back: after the first POST each later GET says
  // accepted until the program ends.
  hub.route("POST", "/consent", guarded([accepted](const Recorded&) {
              accepted->store(true);
              return Reply::json(200, {{"ok", true}});
            }));
  hub.route("GET", "/notices", guarded([](const Recorded&) { return Reply::json(200, {{"notices", Value::array()}, {"stop", nullptr}}); }));
  hub.route("GET", "/assistants", guarded([](const Recorded&) { return Reply::json(200, {{"assistants", Value::array()}, {"admin", false}}); }));
  // A fixed answer; add_screen_routes registers the same path with a state that POST
  // /test/tessel-link can change, and add_skill_routes once more when there are packages.
  hub.route("GET", "/tessel/account", guarded([](const Recorded&) { return Reply::json(200, {{"state", "unlinked"}}); }));
}

// The organization's skills: the list, each package with its digest, and proposals.
void add_skill_routes(test_hub::Hub& hub, const std::vector<SkillPackage>& packages) {
  // Without packages nothing here is registered, so the account and skill list of
  // add_screen_routes stand, and POST /skills/proposals gets no handler from this function.
  if (packages.empty()) return;
  auto signed_in = [&hub](const Recorded& r) {
    auto h = r.header("authorization");
    return h && h->starts_with("Bearer ") && hub.accepts(h->substr(7));
  };
  // Linked from the start and for good: this handler doesn't look at the state POST
  // /test/tessel-link sets.
  hub.route("GET", "/tessel/account", [signed_in](const Recorded& r) {
    if (!signed_in(r)) return Reply::json(401, {{"detail", "unauthorized"}});
    return Reply::json(200, {{"org", {{"name", "Stand-in organization"}, {"uuid", "org-stand-in"}}}, {"state", "linked"}});
  });
  // Each handler captures its own copy of the packages, archives included, since the vector
  // belongs to main and these handlers shouldn't depend on its lifetime.
  hub.route("GET", "/tessel/skills", [signed_in, packages](const Recorded& r) {
    if (!signed_in(r)) return Reply::json(401, {{"detail", "unauthorized"}});
    Value list = Value::array();
    for (const auto& p : packages)
      list.push_back({{"description", "A stand-in skill"}, {"handle", p.handle}, {"public", false}, {"version", p.version}});
    return Reply::json(200, list);
  });
  // The pattern takes one path segment as the handle; the loop then compares the whole path, so a
  // handle that wasn't given ends in the 404.
  hub.route("GET", "/tessel/skills/[^/]+/package", [signed_in, packages](const Recorded& r) {
    if (!signed_in(r)) return Reply::json(401, {{"detail", "unauthorized"}});
    // Handle and version must both match, so one handle can be given at several versions. For
    // HANDLE notes and VERSION 2, /tessel/skills/notes/package?version=2 is served; version=3 is
    // not, nor is a request without the parameter, as an empty optional never equals a string. The
    // digest is taken from the very bytes sent, so header and body agree.
    for (const auto& p : packages)
      if (r.path == "/tessel/skills/" + p.handle + "/package" && r.param("version") == p.version)
        return Reply{200, p.bytes, "application/gzip",
                     {{"x-skill-version", p.version}, {"x-skill-sha256", local_config::sha256_hex(p.bytes)}}};
    return Reply::json(404, {{"detail", "no such package"}});
  });
  // Answers a multipart form and keeps nothing: a proposal taken here isn't added to what GET
  // /skills/proposals lists.
  hub.route("POST", "/skills/proposals", [signed_in](const Recorded& r) {
    if (!signed_in(r)) return Reply::json(401, {{"detail", "unauthorized"}});
    std::string handle;
    // If several parts are called "proposal", the last one with a string handle decides.
    for (const auto& part : r.parts)
      if (part.name == "proposal") {
        // Text that isn't JSON parses to a discarded value, fails is_object() and leaves the
        // handle empty, which ends in the 422 below.
        auto proposal = Value::parse(part.content, nullptr, false);
        if (proposal.is_object() && proposal.contains("handle") && proposal["handle"].is_string())
          handle = proposal["handle"].get<std::string>();
      }
    if (handle.empty()) return Reply::json(422, {{"detail", "a proposal needs its archive and its handle"}});
    return Reply::json(201, {{"handle", handle}, {"status", "pending"}, {"version", "1"}});
  });
}

// Chats made here, their running turns, client results, and the controls a
// test drives the Hub with: scripting the next turn, reading what arrived.
void add_chat_routes(test_hub::Hub& hub) {
  // State the chat routes share. The mutex guards both the counter and the map, and each handler
  // that touches either takes it first.
  struct Chats {
    std::mutex m;
    int made = 0;
    std::map<std::string, Value> running;  // chat id -> {turn_id, text}
  };
  // The handlers hold the state together through this pointer, so it lives as long as the last of
  // them.
  auto chats = std::make_shared<Chats>();
  // Handlers in this function don't look at the bearer token themselves, unlike the guarded ones
  // of the other screens.
  hub.route("POST", "/sessions", [chats](const Recorded&) {
    std::lock_guard g(chats->m);
    // Counting under the lock gives each chat its own id, chat-new-1 first; the longer prefix
    // keeps them apart from the chat-1, chat-2 and so on of the --sessions list.
    return Reply::json(200, {{"id", "chat-new-" + std::to_string(++chats->made)}});
  });
  hub.route("GET", "/sessions/[^/]+", [chats](const Recorded& r) {
    // Cuts the fixed prefix: "/sessions/chat-1" gives "chat-1". The pattern has already made sure
    // that no further slash follows.
    std::string id = r.path.substr(std::string("/sessions/").size());
    std::lock_guard g(chats->m);
    auto it = chats->running.find(id);
    return Reply::json(200, {{"id", id},
                             {"messages", Value::array()},
                             {"tool_runs", Value::array()},
                             {"todos", Value::array()},
                             {"running", it == chats->running.end() ? Value() : it->second}});
  });
  // Automatic attaching: the stand-in picks no file of the save folder.
  hub.route("POST", "/workspace/resolve", [](const Recorded&) { return Reply::json(200, Value::object()); });
  // Two shapes are taken. A body with a results array gets one accepted entry per result, in the
  // same order and with its call_id; anything else counts as a single result and gets one plain
  // accepted.
  hub.route("POST", "/sessions/[^/]+/client-results", [](const Recorded& r) {
    auto body = r.json();
    if (body.is_object() && body.contains("results") && body["results"].is_array()) {
      Value out = Value::array();
      for (const auto& x : body["results"]) out.push_back({{"call_id", x.value("call_id", "")}, {"accepted", true}});
      return Reply::json(200, {{"results", out}});
    }
    return Reply::json(200, {{"accepted", true}});
  });
  // {events: [...], hold_open}: each event may carry `pause_ms`, the wait before it.
  hub.route("POST", "/e2e/turn", [&hub](const Recorded& r) {
    auto body = r.json();
    // At least one event is needed, because the first one is read for the turn's id just below.
    if (!body.is_object() || !body.contains("events") || !body["events"].is_array() || body["events"].empty())
      return Reply::json(400, {{"detail", "events expected"}});
    // Looser than a --turn file: the first event needn't be a turn_start, and without a turn_id
    // the turn is called "e2e-turn".
    test_hub::Turn turn{body["events"][0].value("turn_id", "e2e-turn"), {}, body.value("hold_open", false)};
    // Each event is a copy, so that pause_ms can be taken out of it. The wait travels beside the
    // JSON and the client never receives the member: an event with pause_ms 200 is handed over
    // with a pause of 200 ms, one without it with 0.
    for (auto e : body["events"]) {
      auto pause = std::chrono::milliseconds(e.value("pause_ms", 0));
      e.erase("pause_ms");
      turn.events.push_back(test_hub::Event::json(e, pause));
    }
    // Goes in through the same call main uses for the --turn files.
    hub.script_turn(std::move(turn));
    return Reply::json(200, {{"ok", true}});
  });
  // {session, running}: what GET /sessions/{id} says is running (null: nothing).
  hub.route("POST", "/e2e/running", [chats](const Recorded& r) {
    auto body = r.json();
    std::lock_guard g(chats->m);
    // The id isn't checked against chats that exist, so a test can mark any chat as running, also
    // one from the --sessions list.
    std::string id = body.value("session", "");
    // An object is stored as it came and handed back unchanged by GET /sessions/{id}. Null, a
    // missing member or any other type clears the entry, which is harmless when there is none.
    if (body.contains("running") && body["running"].is_object()) chats->running[id] = body["running"];
    else chats->running.erase(id);
    return Reply::json(200, {{"ok", true}});
  });
  hub.route("POST", "/e2e/drop", [&hub](const Recorded& r) {
    auto body = r.json();
    // A member that is left out counts as 1, so an empty object asks for after 1, times 1.
    hub.drop_after(body.value("after", 1), body.value("times", 1));
    return Reply::json(200, {{"ok", true}});
  });
  // The requests whose path begins with `prefix`, oldest first.
  hub.route("GET", "/e2e/requests", [&hub](const Recorded& r) {
    Value out = Value::array();
    // Without a prefix "/" is used, which every path begins with, so the whole record is returned.
    for (const auto& x : hub.requests_to(r.param("prefix").value_or("/"))) {
      // A request without a JSON body gives a discarded value, which has no valid JSON form; null
      // is put in its place so that the answer itself can be parsed.
      auto body = x.json();
      out.push_back({{"method", x.method}, {"path", x.path}, {"body", body.is_discarded() ? Value() : body}});
    }
    return Reply::json(200, out);
  });
}

// The settings sections, the activity panel and the map: kept in memory, so a
// save is seen by the next read.
void add_screen_routes(test_hub::Hub& hub) {
  // Same check as in add_account_routes.
  auto signed_in = [&hub](const Recorded& r) {
    auto h = r.header("authorization");
    return h && h->starts_with("Bearer ") && hub.accepts(h->substr(7));
  };
  auto guarded = [signed_in](std::function<Reply(const Recorded&)> fn) {
    return [signed_in, fn](const Recorded& r) {
      return signed_in(r) ? fn(r) : Reply::json(401, {{"detail", "unauthorized"}});
    };
  };
  // What the settings screens can change. The mutex guards every member; handlers hold it until
  // their reply has its own copy of the data. The two memory times are worked out once, when the
  // store is made, so they don't move with later requests.
  struct Store {
    std::mutex m;
    Value assistants = Value::array();
    Value memory = Value::array({{{"id", "m1"}, {"content", "Works at Acme as a controller"}, {"created_at", iso_hours_ago(30)}},
                                 {{"id", "m2"}, {"content", "Prefers short answers"}, {"created_at", iso_hours_ago(5)}}});
    Value stop = {{"stopped", false}, {"user", nullptr}, {"org", nullptr}, {"org_admin", false}};
    // Counts assistants ever made, not those in the list, so an id isn't handed out again after a
    // delete: make a1, delete it, and the next is a2.
    int next = 0;
  };
  auto st = std::make_shared<Store>();
  hub.route("GET", "/assistants", guarded([st](const Recorded&) {
              std::lock_guard g(st->m);
              return Reply::json(200, {{"assistants", st->assistants}, {"admin", false}});
            }));
  hub.route("POST", "/assistants", guarded([st](const Recorded& r) {
              auto body = r.json();
              // A body that isn't JSON is caught here too, since it parses to something that isn't
              // an object. Nothing is stored or counted on this path.
              if (!body.is_object() || !body.contains("name")) return Reply::json(422, {{"detail", "invalid_assistant: a name"}});
              std::lock_guard g(st->m);
              // Set after the body has been read, so these three members replace whatever the
              // client sent under the same names.
              body["id"] = std::string("a").append(std::to_string(++st->next));  // not "a" + ...: -Wrestrict, as above
              body["scope"] = "personal";
              body["editable"] = true;
              st->assistants.push_back(body);
              return Reply::json(200, body);
            }));
  // Merges at the top level: members in the body replace the old ones and the rest stay. An
  // unknown id changes nothing and is still answered with ok.
  hub.route("PATCH", "/assistants/([^/]+)", guarded([st](const Recorded& r) {
              // The last path segment: "/assistants/a1" gives "a1".
              auto id = r.path.substr(r.path.rfind('/') + 1);
              auto body = r.json();
              std::lock_guard g(st->m);
              for (auto& a : st->assistants)
                if (a["id"] == id && body.is_object()) a.update(body);
              return Reply::json(200, {{"ok", true}});
            }));
  // Deleting an id that isn't there also answers ok, so a repeated request does no harm.
  hub.route("DELETE", "/assistants/([^/]+)", guarded([st](const Recorded& r) {
              auto id = r.path.substr(r.path.rfind('/') + 1);
              std::lock_guard g(st->m);
              drop_id(st->assistants, id);
              return Reply::json(200, {{"ok", true}});
            }));
  hub.route("GET", "/memory", guarded([st](const Recorded&) {
              std::lock_guard g(st->m);
              return Reply::json(200, st->memory);
            }));
  // No route here adds a memory, so a deleted one stays away until the program is started again.
  hub.route("DELETE", "/memory/([^/]+)", guarded([st](const Recorded& r) {
              auto id = r.path.substr(r.path.rfind('/') + 1);
              std::lock_guard g(st->m);
              drop_id(st->memory, id);
              return Reply::json(200, {{"ok", true}});
            }));
  hub.route("GET", "/notes", guarded([](const Recorded&) { return Reply::json(200, {{"notes", Value::array()}}); }));
  // Fixed and read-only, with max_mode one of the permission modes me_record lists. day_writes is
  // null while turn_writes is a number, so a client has to cope with both.
  hub.route("GET", "/policy", guarded([](const Recorded&) {
              return Reply::json(200, {{"set", true},
                                       {"admin", false},
                                       {"policy",
                                        {{"max_mode", "accept_edits"},
                                         {"forbid", {"rm -rf"}},
                                         {"card", Value::array()},
                                         {"deploy_card", "all"},
                                         {"own_domains", {"example.com"}},
                                         {"external", "card"},
                                         {"bulk_recipients", 20},
                                         {"turn_writes", 5},
                                         {"day_writes", nullptr},
                                         {"turn_s", 90}}}});
            }));
  hub.route("GET", "/stop", guarded([st](const Recorded&) {
              std::lock_guard g(st->m);
              return Reply::json(200, st->stop);
            }));
  // The recorded entry is the same for every request and doesn't depend on the body; "org" stays
  // null. Posting twice leaves the same state as posting once.
  hub.route("POST", "/stop", guarded([st](const Recorded& r) {
              auto body = r.json();
              std::lock_guard g(st->m);
              st->stop["stopped"] = true;
              st->stop["user"] = {{"said", "now"}, {"by", "you"}};
              (void)body;
              return Reply::json(200, {{"state", st->stop}});
            }));
  hub.route("DELETE", "/stop", guarded([st](const Recorded&) {
              std::lock_guard g(st->m);
              // Read before the state is replaced, or it would always be false. The first DELETE
              // after a POST answers lifted true, a second one false.
              bool lifted = st->stop.value("stopped", false);
              st->stop = {{"stopped", false}, {"user", nullptr}, {"org", nullptr}, {"org_admin", false}};
              return Reply::json(200, {{"state", st->stop}, {"lifted", lifted}});
            }));
  // One fixed item that points at chat-1, the first chat of the --sessions list; with no sessions
  // asked for, that list doesn't contain it.
  hub.route("GET", "/activity", guarded([](const Recorded&) {
              return Reply::json(200, {{"items",
                                        Value::array({{{"id", "e1"},
                                                       {"title", "Sent the weekly report"},
                                                       {"at", iso_hours_ago(2)},
                                                       {"category", "send"},
                                                       {"ok", true},
                                                       {"session_id", "chat-1"},
                                                       {"session_title", "Quarterly plan"}}})},
                                       {"next", nullptr}});
            }));
  hub.route("GET", "/schedules", guarded([](const Recorded&) {
              return Reply::json(200, Value::array({{{"id", "s1"},
                                                     {"automation", "Weekly report"},
                                                     {"when", "every Monday at 9:00"},
                                                     {"next_run_at", iso_hours_ago(-20)},
                                                     {"paused", nullptr},
                                                     {"last_run", {{"status", "ok"}}}}}));
            }));
  // A test may link the platform account for a while: POST /test/tessel-link
  // with {"linked": true|false}. Each link starts in the first organization
  // with no action token; the choice and the token are kept until the next.
  struct Link {
    std::mutex m;
    bool linked = false;
    Value org;
    std::optional<std::string> token;
  };
  auto link = std::make_shared<Link>();
  // Captured by value in each handler that needs it and never changed; what varies is which entry
  // Link::org holds.
  const Value orgs = Value::array({{{"uuid", "org-1"}, {"name", "Acme"}}, {{"uuid", "org-2"}, {"name", "Beta Labs"}}});
  hub.route("POST", "/test/tessel-link", guarded([link, orgs](const Recorded& r) {
              auto body = r.json();
              std::lock_guard g(link->m);
              // The type is tested first because value() throws on anything but an object; a body
              // that isn't one therefore unlinks.
              link->linked = body.is_object() && body.value("linked", false);
              // Done for unlinking as well, so no choice or token from an earlier test is carried
              // into the next link.
              link->org = orgs[0];
              link->token.reset();
              return Reply::json(200, {{"ok", true}});
            }));
  // The organization is read after the linked test; until the first POST /test/tessel-link it is
  // null.
  hub.route("GET", "/tessel/account", guarded([link](const Recorded&) {
              std::lock_guard g(link->m);
              if (!link->linked) return Reply::json(200, {{"state", "unlinked"}});
              return Reply::json(200, {{"state", "linked"}, {"email", "ana@example.com"}, {"org", link->org}});
            }));
  hub.route("PUT", "/tessel/account/org", guarded([link, orgs](const Recorded& r) {
              auto body = r.json();
              std::lock_guard g(link->m);
              // A uuid that isn't in the list falls out of the loop to the 404 and leaves the
              // current choice as it was. "org-2" selects Beta Labs, and the next GET
              // /tessel/account reports it.
              for (const auto& o : orgs)
                if (body.is_object() && body.value("uuid", "") == o["uuid"]) {
                  link->org = o;
                  return Reply::json(200, o);
                }
              return Reply::json(404, {{"detail", "no such organization"}});
            }));
  hub.route("GET", "/tessel/orgs", guarded([orgs](const Recorded&) { return Reply::json(200, orgs); }));
  // Never gives the token back whole under its own name, just whether there is one and its last
  // four characters: eat_sample gives the hint "mple". The subtraction needs at least four
  // characters, which the length check of the PUT route below ensures; keep that check if either
  // changes.
  auto token_record = [](const std::optional<std::string>& t) {
    if (!t) return Value{{"configured", false}};
    return Value{{"configured", true}, {"hint", t->substr(t->size() - 4)}};
  };
  hub.route("GET", "/tessel/action-token", guarded([link, token_record](const Recorded&) {
              std::lock_guard g(link->m);
              return Reply::json(200, token_record(link->token));
            }));
  // Vantorel's check of a token: at least eight characters, starting eat_.
  hub.route("PUT", "/tessel/action-token", guarded([link, token_record](const Recorded& r) {
              auto body = r.json();
              std::string t = body.is_object() ? body.value("token", "") : "";
              // A body that isn't an object gives an empty string and fails here as well. This
              // comes before the lock and the assignment, so a refused token leaves the stored one
              // in place.
              if (t.size() < 8 || !t.starts_with("eat_")) return Reply::json(422, {{"detail", "invalid_token"}});
              std::lock_guard g(link->m);
              link->token = t;
              return Reply::json(200, token_record(link->token));
            }));
  hub.route("DELETE", "/tessel/action-token", guarded([link](const Recorded&) {
              std::lock_guard g(link->m);
              link->token.reset();
              return Reply::json(200, {{"ok", true}});
            }));
  // Linked, the user is an admin of an organization with one skill proposed
  // from a project, changing its published v1; publishing it is kept.
  hub.route("GET", "/me", guarded([link](const Recorded&) {
              Value me = me_record();
              // Taken after the fixed record is built, since the lock is needed just for the
              // linked state. Unlinked, the admin and skills members are absent rather than false
              // or null.
              std::lock_guard g(link->m);
              if (link->linked) {
                me["admin"] = true;
                me["skills"] = {{"local", true}, {"sources", nullptr}, {"project_rules", nullptr}};
              }
              return Reply::json(200, me);
            }));
  // The one proposal, shared by the list, detail and approve handlers and guarded by link->m.
  // Approving it changes this record for the rest of the run: linking again resets the
  // organization and the token, but not this status.
  auto proposal = std::make_shared<Value>(Value{{"id", "p1"},
                                                {"handle", "weekly-notes"},
                                                {"version", "2"},
                                                {"description", "Turns meeting notes into a weekly summary"},
                                                {"status", "proposed"},
                                                {"reason", nullptr},
                                                {"mine", false},
                                                {"proposed_by", "Rui Costa"},
                                                {"source", "project"}});
  hub.route("GET", "/skills/proposals", guarded([link, proposal](const Recorded& r) {
              std::lock_guard g(link->m);
              auto status = r.param("status");
              // No status parameter matches any status. Before approval status=proposed finds the
              // record; afterwards that gives an empty array and status=published finds it.
              if (!link->linked || (status && *status != (*proposal)["status"])) return Reply::json(200, Value::array());
              return Reply::json(200, Value::array({*proposal}));
            }));
  hub.route("GET", "/skills/proposals/p1", guarded([link, proposal](const Recorded&) {
              std::lock_guard g(link->m);
              // A copy, so that the members added below belong to the detail alone and don't turn
              // up in the list or in the answer to the approval.
              Value d = *proposal;
              d["published"] = {{"version", "1"}};
              d["diff"] =
                  "--- a/SKILL.md\n+++ b/SKILL.md\n@@ -3,4 +3,5 @@\n description: Turns meeting notes into a weekly summary\n ---\n"
                  " \n-# Weekly notes\n+# Weekly notes\n+\n+Group the notes by project, newest first.\n";
              d["files"] = {"SKILL.md", "template.md"};
              return Reply::json(200, d);
            }));
  hub.route("POST", "/skills/proposals/p1/approve", guarded([link, proposal](const Recorded&) {
              // The same mutex as the list and detail routes, so no reader meets the record
              // halfway through the change. Approving again gives the same answer.
              std::lock_guard g(link->m);
              (*proposal)["status"] = "published";
              return Reply::json(200, *proposal);
            }));
  // The handle is repeated in the path of the detail route below; the two must be changed
  // together. With --skill-package, add_skill_routes registers this path again with the packages
  // given.
  hub.route("GET", "/tessel/skills", guarded([](const Recorded&) {
              return Reply::json(200, Value::array({{{"handle", "weekly-news_summary"},
                                                     {"description", "Writes a weekly news summary about a company"},
                                                     {"version", "3"},
                                                     {"public", false}}}));
            }));
  // Its detail: a SKILL.md with front matter, a heading, a list and a code block.
  hub.route("GET", "/tessel/skills/weekly-news_summary", guarded([](const Recorded&) {
              return Reply::json(200, {{"handle", "weekly-news_summary"},
                                       {"content", "---\nname: weekly-news_summary\ndescription: Writes a weekly news summary\n---\n"
                                                   "# Weekly news summary\n\nFor the company the user names:\n\n"
                                                   "- gather the week's **news**\n- write one paragraph each\n\n"
                                                   "```sh\nnews --week\n```\n"},
                                       {"files", {"SKILL.md", "sources.md"}}});
            }));
  hub.route("GET", "/tessel/catalog", guarded([](const Recorded&) {
              // Each row is slug, name and category. The category can be empty, as in the
              // x_unknown row, so a client has to manage without one.
              static const char* APPS[][3] = {{"github", "GitHub", "Developer tools"}, {"notion", "Notion", "Docs"},
                                              {"gmail", "Gmail", "Mail"},          {"slack", "Slack", "Chat"},
                                              {"linear", "Linear", "Developer tools"}, {"stripe", "Stripe", "Payments"},
                                              {"zoom", "Zoom", "Meetings"},        {"monday", "monday.com", "Projects"},
                                              {"x_unknown", "Quill", ""},          {"openai", "OpenAI", "AI"},
                                              {"vercel", "Vercel", "Developer tools"}, {"apple", "Apple Calendar", "Calendar"},
                                              {"hugging_face", "Hugging Face", "AI"}};
              Value list = Value::array();
              // Slack alone is connected. The slug is made a std::string for that test because
              // comparing two char pointers would compare addresses, not text.
              for (auto& a : APPS)
                list.push_back({{"slug", a[0]}, {"name", a[1]}, {"category", a[2]}, {"description", std::string("Work with ") + a[1]},
                                {"connected", std::string(a[0]) == "slack"}, {"tools", 12}, {"triggers", 2}});
              return Reply::json(200, list);
            }));
  // One app of the catalog: what it can start and do.
  hub.route("GET", "/tessel/catalog/([^/]+)", guarded([](const Recorded& r) {
              // Everything after the fixed prefix; the slug isn't looked up in the catalog, so any
              // name gets the same four actions and two triggers under its own slug.
              auto slug = r.path.substr(std::string("/tessel/catalog/").size());
              // The pattern matches /tessel/catalog/search too, and that path answers with a list
              // rather than the detail of an app called "search".
              if (slug == "search") return Reply::json(200, Value::array());
              Value actions = Value::array();
              // The size is read before the entry is appended, so the slugs count from 1: for
              // github they run from github_1 to github_4.
              for (const char* a : {"Create an issue", "Comment on an issue", "Open a pull request", "List repositories"})
                actions.push_back({{"slug", slug + "_" + std::to_string(actions.size() + 1)}, {"name", a}, {"description", std::string(a) + " in " + slug}});
              Value triggers = Value::array({{{"slug", slug + "_push"}, {"name", "New push"}, {"description", "When commits are pushed"}},
                                             {{"slug", slug + "_issue"}, {"name", "New issue"}, {"description", "When an issue is opened"}}});
              return Reply::json(200, {{"actions", actions}, {"triggers", triggers}});
            }));
  // Built anew for each request, so the run times stay the same distance from now however long the
  // program has been up.
  hub.route("GET", "/tessel/map", guarded([](const Recorded&) {
              Value autos = Value::array();
              // The loop below is written for exactly these seven names; change its bound with the
              // list.
              static const char* NAMES[] = {"Weekly report", "Invoice chaser", "Lead intake", "Standup notes",
                                            "Churn watch", "Expense check", "Hiring pipeline"};
              // The first automation is running and has no finished_at, the second failed, and the
              // others are done, each an hour further back: i = 2 ran from four to three hours
              // ago, i = 6 from eight to seven. Every branch is spelled Value{...} because the
              // conditional needs one common type. The uuids start at auto-1, the one the
              // internals route below knows by name.
              for (int i = 0; i < 7; ++i)
                autos.push_back({{"uuid", "auto-" + std::to_string(i + 1)},
                                 {"name", NAMES[i]},
                                 {"online", true},
                                 {"status", "active"},
                                 {"error", nullptr},
                                 {"run", i == 0   ? Value{{"state", "running"}, {"started_at", iso_hours_ago(0)}}
                                         : i == 1 ? Value{{"state", "failed"}, {"started_at", iso_hours_ago(3)}, {"finished_at", iso_hours_ago(2)}}
                                                  : Value{{"state", "done"}, {"started_at", iso_hours_ago(i + 2)}, {"finished_at", iso_hours_ago(i + 1)}}}});
              return Reply::json(200, {{"at", std::time(nullptr)},
                                       {"automations", autos},
                                       {"agents", {{{"name", "Writer"}, {"role", "writer"}}, {{"name", "Checker"}, {"role", "Checker"}}}},
                                       {"apps", {{{"slug", "gmail"}, {"name", "Gmail"}}}},
                                       {"tools", {{{"handle", "gmail_send"}, {"name", "Send e-mail"}}}},
                                       {"notes", Value::array()}});
            }));
  // What an automation's latest run did: its agents, tasks, tools and apps.
  hub.route("GET", "/tessel/automations/([^/]+)/internals", guarded([](const Recorded& r) {
              // Two cuts take the middle segment: "/tessel/automations/auto-3/internals" becomes
              // "auto-3/internals", then "auto-3".
              auto uuid = r.path.substr(std::string("/tessel/automations/").size());
              uuid = uuid.substr(0, uuid.find('/'));
              // A null app marks a tool that belongs to none, next to the two below that name
              // theirs.
              Value tools_write = Value::array({{{"name", "Draft the report"}, {"app", nullptr}}});
              Value tools_send = Value::array({{{"name", "Send e-mail"}, {"app", "Gmail"}}, {{"name", "Post message"}, {"app", "Slack"}}});
              // Every automation gets the same graph and runs; just the name differs, and for
              // anything but auto-1 it is the uuid itself. The live entry refers to the graph by
              // text, so its agent, task and tool must match names used there. The runs go newest
              // first.
              return Reply::json(
                  200, {{"name", uuid == "auto-1" ? "Weekly report" : uuid},
                        {"status", "active"},
                        {"inputs", {"week", "recipients"}},
                        {"graph",
                         {{"agents",
                           Value::array({{{"role", "Writer"},
                                          {"tasks", Value::array({{{"name", "Gather the numbers"}, {"tools", tools_write}}})}},
                                         {{"role", "Checker"},
                                          {"tasks", Value::array({{{"name", "Send the report"}, {"tools", tools_send}}})}}})}}},
                        {"live", {{"agent", "Checker"}, {"task", "Send the report"}, {"tool", "Send e-mail"}}},
                        {"runs", Value::array({{{"id", "run-2"}, {"state", "running"}, {"started_at", iso_hours_ago(0)}},
                                               {{"id", "run-1"}, {"state", "failed"}, {"started_at", iso_hours_ago(170)},
                                                {"error", "Gmail refused the message: quota reached"}}})}});
            }));
  // The app previews the agent started; a test adds one with POST /e2e/preview.
  struct Previews {
    std::mutex m;
    Value list = Value::array();
  };
  auto previews = std::make_shared<Previews>();
  hub.route("POST", "/e2e/preview", [previews](const Recorded& r) {
    std::lock_guard g(previews->m);
    // Stored as posted, without a check, and returned the same way by GET /previews: the test
    // decides the shape of the record.
    previews->list.push_back(r.json());
    return Reply::json(200, {{"ok", true}});
  });
  hub.route("GET", "/previews", guarded([previews](const Recorded&) {
              std::lock_guard g(previews->m);
              return Reply::json(200, previews->list);
            }));
  // A chat file the agent made, for a test: POST /e2e/file with the session,
  // the name, the content and the members its list entry carries.
  auto files = std::make_shared<std::atomic<int>>(0);
  hub.route("POST", "/e2e/file", [&hub, files](const Recorded& r) {
    auto body = r.json();
    if (!body.is_object()) return Reply::json(422, {{"detail", "a JSON object"}});
    // The increment is atomic, so two requests at once still get different ids, beginning with
    // e2e-file-1. The id goes back to the test, which needs it to ask for the file.
    std::string id = "e2e-file-" + std::to_string(++*files);
    // Members left out fall back to empty text and, for the list entry, to an empty object; the
    // Hub keeps the file from here on.
    hub.put_file(body.value("session", ""), id, body.value("name", ""), body.value("content", ""),
                 body.value("listed", Value::object()));
    return Reply::json(200, {{"file_id", id}});
  });
}

}  // namespace

// Reads the options, sets up the Hub and then sleeps until SIGINT or SIGTERM. The exit code is 2
// for a wrong option or a file that can't be used, 1 when the Hub throws, and 0 after a signal.
int main(int argc, char** argv) {
  int port = 8470;
  std::vector<std::string> tokens;
  std::vector<test_hub::Turn> turns;
  int sessions = 0;
  bool repeat = false;
  std::vector<SkillPackage> packages;
  // Each option with values checks that enough arguments are left before it reads them, so
  // "--port" at the very end falls through to the usage text.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "--token" && i + 1 < argc) tokens.push_back(argv[++i]);
    else if (a == "--sessions" && i + 1 < argc) sessions = std::atoi(argv[++i]);
    else if (a == "--repeat") repeat = true;
    else if (a == "--skill-package" && i + 3 < argc) {
      SkillPackage p{argv[i + 1], argv[i + 2], {}};
      auto bytes = platform::files::read_up_to(argv[i + 3], 5242881);
      if (!bytes) {
        std::cerr << "pellora-test-hub: " << argv[i + 3] << " can't be read\n";
        return 2;
      }
      p.bytes = std::move(*bytes);
      packages.push_back(std::move(p));
      // Steps over the three values; the loop's own ++i then moves to the next option. With the
      // option at 1 the values are 2, 3 and 4, and the loop goes on at 5.
      i += 3;
    }
    else if (a == "--turn" && i + 1 < argc) {
      // The index moves here, so argv[i] in the message below is the file and not the option.
      auto turn = read_turn(argv[++i]);
      if (!turn) {
        std::cerr << "pellora-test-hub: " << argv[i] << " is not a JSON array of events starting with a turn_start\n";
        return 2;
      }
      turns.push_back(std::move(*turn));
    } else {
      std::cerr << USAGE;
      return 2;
    }
  }
  // Installed before the Hub is made: a signal during start-up sets the flag, and the loop at the
  // end tests it before its first pause.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  try {
    // Made inside the try so that a port that can't be had is reported below and ends the program
    // with 1.
    test_hub::Hub hub(port);
    // Each request on a line of its own, so a person trying the program sees
    // what reaches the Hub.
    hub.log_requests([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    for (const auto& t : tokens) hub.accept(t);
    // Queued in command line order, which is the order in which turn POSTs use them up.
    for (auto& t : turns) hub.script_turn(std::move(t));
    if (repeat) hub.repeat_scripts();
    int logins = 0;
    // Every poll of a new login: one "pending", then "ok" with its own token.
    hub.route("POST", "/auth/login/poll", [&hub, &logins](const test_hub::Recorded&) {
      static int polls = 0;
      // Odd polls are pending and even ones succeed: the first says pending, the second ok with
      // signed-in-1, the third pending, the fourth ok with signed-in-2.
      if (++polls % 2 == 1) return test_hub::Reply::json(200, {{"state", "pending"}});
      std::string token = "signed-in-" + std::to_string(++logins);
      // Accepted before the answer leaves, so the client's very first request with the new token
      // passes the check.
      hub.accept(token);
      return test_hub::Reply::json(200, {{"state", "ok"}, {"token", token}, {"email", "you@example.com"}});
    });
    // These calls register some paths more than once, GET /tessel/account in all of the first
    // three, so their order isn't free to change.
    add_account_routes(hub, sessions);
    add_screen_routes(hub);
    // Given packages, the organization's skills and its linked account win.
    add_skill_routes(hub, packages);
    add_chat_routes(hub);
    // Printed when every route is in place and the tokens are accepted, so whoever waits for this
    // line can send requests at once. endl flushes it, which matters when stdout is a pipe.
    // hub.url() is asked because with port 0 the number isn't known from the options.
    std::cout << "stand-in Hub on " << hub.url() << std::endl;
    while (!stop_requested) ::pause();
  } catch (const std::exception& e) {
    std::cerr << "pellora-test-hub: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
