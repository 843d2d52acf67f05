/*
 * Connects the commands the UI calls to the Hub code. Each handler reads its named arguments,
 * calls the function that does the work and turns a failure into dispatch::fail with a text.
 * Handlers keep no state between calls: those that need the saved session have a client built from
 * the settings each time. register_commands at the end ties every handler to its name, the place
 * it runs and its arguments, and those argument names must match what the handler reads.
 */
#include "hub/commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

#include "platform/timeline.hpp"
#include "hub/auth.hpp"
#include "hub/client.hpp"
#include "hub/relay.hpp"
#include "hub/settings.hpp"
#include "hub/turns.hpp"
#include "local_config/home.hpp"

namespace hub {
namespace {

using dispatch::Args;
using dispatch::Host;
using dispatch::Kind;
using dispatch::Result;
using dispatch::Runs;
using platform::Value;

// Null tells the caller that no address is saved, which is not an error. The token itself is not
// returned, just whether there is one.
Result load_settings(const Args&, Host&) {
  timeline::Span span("load_settings");
  auto dir = local_config::config_dir();
  if (!dir) return dispatch::fail(dir.error());
  auto url = settings::load(*dir);
  if (!url) return dispatch::fail(url.error());
  if (!*url) {
    std::move(span).end("not configured");
    return Value();
  }
  bool has_token = hub::token().has_value();
  std::move(span).end(has_token ? "token" : "no token");
  return local_config::LoadedSettings{**url, has_token}.to_json();
}

// The new address and token are tried against the Hub before they are stored, so a failed check
// leaves the earlier settings in place.
Result save_settings(const Args& a, Host&) {
  HubClient hub(a.str("hubUrl"), a.str("token"));
  if (auto ok = hub.verify(); !ok) return dispatch::fail(ok.error().display());
  if (auto stored = auth::store_sign_in(a.str("token"), a.str("hubUrl")); !stored) return dispatch::fail(stored.error());
  return Value();
}

Result hub_request(const Args& a, Host&) {
  // A body that was not given stays a null pointer, which keeps it apart from one given as JSON
  // null.
  const Value* body = a.given("body") ? &a.json("body") : nullptr;
  return relay::hub_request(a.str("method"), a.str("path"), body, a.opt_str("hubUrl"));
}

// Shared by sending and attaching: events go out on the onEvent channel while the turn is
// followed, and the command's own result is null once it ends.
Result follow(turns::Follow f, const Args& a) {
  auto hub = client();
  if (!hub) return dispatch::fail(hub.error());
  auto ended = turns::follow_turn(*hub, std::move(f), a.channel("onEvent"));
  if (!ended) return dispatch::fail(ended.error().display());
  return Value();
}

// A new turn has a body but no turn id yet, and starts from event position 0.
Result send_turn(const Args& a, Host&) { return follow({a.str("sessionId"), std::nullopt, a.json("body"), 0}, a); }

// An existing turn is named by its id and has no body; "after" is the position to continue from.
Result attach_turn(const Args& a, Host&) {
  return follow({a.str("sessionId"), a.str("turnId"), std::nullopt, a.u64("after")}, a);
}

Result login_poll(const Args& a, Host& host) {
  auto answer = auth::login_poll(a.str("hubUrl"), a.str("loginId"), host);
  if (!answer) return dispatch::fail(answer.error());
  return *answer;
}

Result sign_out(const Args& a, Host&) {
  if (auto done = auth::sign_out(a.boolean("everywhere")); !done) return dispatch::fail(done.error());
  return Value();
}

// True means a new token was stored, false that the Hub answered 409 and the old one stays.
Result refresh_token(const Args&, Host&) {
  auto rotated = auth::refresh_token();
  if (!rotated) return dispatch::fail(rotated.error());
  return Value(*rotated);
}

Result upload_file(const Args& a, Host&) {
  auto answer = upload_local(a.str("sessionId"), a.str("path"), a.channel("onProgress"));
  if (!answer) return dispatch::fail(answer.error());
  return std::move(*answer);
}

// A chat file to where the user chose in a save dialog.
Result save_file(const Args& a, Host&) {
  auto hub = client();
  if (!hub) return dispatch::fail(hub.error());
  auto bytes = hub->download_file(a.str("fileId"));
  if (!bytes) return dispatch::fail(bytes.error().display());
  const auto& path = a.str("path");
  // The file is opened after the download has succeeded, so a failed download leaves an existing
  // file untouched. From here on its old content is gone, as O_TRUNC empties it. The umask narrows
  // the 0666 mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  auto io = [&](int err) { return dispatch::fail(path + ": " + platform::files::errno_text(err)); };
  if (fd < 0) return io(errno);
  if (auto w = platform::files::write_all(fd, *bytes); !w) {
    ::close(fd);
    return dispatch::fail(path + ": " + w.error());
  }
  // Some file systems report a failed write as late as close, so its result decides whether the
  // save succeeded.
  if (::close(fd) != 0) return io(errno);
  return Value();
}

}  // namespace

// A third value of true marks an argument as optional, as for body and hubUrl of hub_request; its
// handler reads them with given and opt_str. The two commands that follow a turn run as streams,
// the others on the hub or pool runner.
void register_commands(dispatch::Registry& r) {
  r.add({"load_settings", Runs::pool, {}, load_settings});
  r.add({"save_settings", Runs::hub, {{"hubUrl", Kind::string}, {"token", Kind::string}}, save_settings});
  r.add({"hub_request", Runs::hub,
         {{"method", Kind::string}, {"path", Kind::string}, {"body", Kind::any, true}, {"hubUrl", Kind::string, true}},
         hub_request});
  r.add({"send_turn", Runs::stream, {{"sessionId", Kind::string}, {"body", Kind::any}, {"onEvent", Kind::channel}}, send_turn});
  r.add({"attach_turn", Runs::stream,
         {{"sessionId", Kind::string}, {"turnId", Kind::string}, {"after", Kind::u64}, {"onEvent", Kind::channel}},
         attach_turn});
  r.add({"login_poll", Runs::hub, {{"hubUrl", Kind::string}, {"loginId", Kind::string}}, login_poll});
  r.add({"sign_out", Runs::hub, {{"everywhere", Kind::boolean}}, sign_out});
  r.add({"refresh_token", Runs::hub, {}, refresh_token});
  r.add({"upload_file", Runs::hub,
         {{"sessionId", Kind::string}, {"path", Kind::string}, {"onProgress", Kind::channel}}, upload_file});
  r.add({"save_file", Runs::hub, {{"fileId", Kind::string}, {"path", Kind::string}}, save_file});
}

}  // namespace hub
