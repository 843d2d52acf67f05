/*
 * Offers, downloads and installs a newer program version, then restarts into it. check_update asks
 * the Hub for its latest release and, when that release carries the updater flag and a key can be
 * read, asks the update endpoint too; a matching answer is parked in pending(). install_update
 * takes that parked update, so a successful check must come first, and passes it through
 * download_and_install before replacing the process with execv. Helpers report failures as text in
 * std::expected, which the two command bodies turn into dispatch failures.
 */
#include "app/updater.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fmt/format.h>

#include "app/minisign.hpp"
#include "app/update_package.hpp"
#include "app/updates.hpp"
#include "hub/client.hpp"
#include "hub/http.hpp"
#include "hub/settings.hpp"
#include "hub/timing.hpp"
#include "hub/url.hpp"
#include "local_config/home.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "procs/background.hpp"

namespace updater {
namespace {

constexpr std::string_view TARGET = "linux";
constexpr std::size_t MAX_PACKAGE = 512u << 20;

// Continues after the inserted text, so a value that itself contains from is not expanded again
// and cannot loop forever.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

std::string arch() {
  struct utsname u {};
  if (::uname(&u) != 0) return "x86_64";
  return u.machine;
}

// A URL that curl cannot parse counts as not https.
bool is_https(const std::string& url) {
  hub::Url u;
  if (u.parse(url) != CURLUE_OK) return false;
  auto scheme = u.part(CURLUPART_SCHEME);
  return scheme && platform::text::ascii_lower(*scheme) == "https";
}

// Read afresh by each check and install, so a replaced key file counts without a restart.
std::expected<std::string, std::string> public_key(const std::filesystem::path& config) {
  auto text = platform::files::read_small(config / KEY_FILE, 4096);
  if (!text) {
    if (text.error().kind == platform::files::ReadError::missing)
      return std::unexpected(fmt::format("no update key is set ({})", (config / KEY_FILE).string()));
    return std::unexpected(fmt::format("the update key cannot be read: {}", text.error().message));
  }
  auto key = std::string(platform::text::trim(*text));
  if (key.empty()) return std::unexpected(std::string("the update key is empty"));
  return key;
}

// The executable an install replaces and the restart runs. A test build
// replaces only the one its test names, never itself.
std::expected<std::filesystem::path, std::string> install_target() {
#ifdef PELLORA_TEST_BUILD
  const char* t = std::getenv("PELLORA_TEST_UPDATE_TARGET");
  if (!t || !*t) return std::unexpected(std::string("a test build installs only over PELLORA_TEST_UPDATE_TARGET"));
  return std::filesystem::path(t);
#else
  std::error_code ec;
  // Must be read before the install: once the file has been replaced, Linux reports this link with
  // a deleted marker appended, which is no usable path.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot find the running program: {}", ec.message()));
  return self;
#endif
}

// The arguments the program was started with, argv[0] included.
std::vector<std::string> own_arguments() {
  // Linux ends each argument here with a zero byte, so every zero closes one, empty arguments
  // included. An unreadable file gives an empty list, which install_update fills with the target
  // path.
  auto text = platform::files::read_small("/proc/self/cmdline", 1 << 20, true);
  std::vector<std::string> out;
  if (!text) return out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text->size(); ++i)
    if ((*text)[i] == '\0') {
      out.push_back(text->substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// HTTP 204 comes back as an error with empty text, a signal both callers test for: check turns it
// into no update, download_and_install into a message.
std::expected<std::string, std::string> get(const std::string& url, const char* accept) {
  hub::http::Request r{"GET", url, {{"Accept", accept}}, std::nullopt};
  auto answer = hub::http::send(r);
  if (!answer) return std::unexpected(answer.error());
  auto& a = **answer;
  // The answer's own URL is tested as well, since the callers have only checked the one they asked
  // for.
  if (!is_https(a.url())) return std::unexpected(fmt::format("{} is not https", a.url()));
  if (a.status() == 204) return std::unexpected(std::string());
  if (a.status() < 200 || a.status() >= 300) return std::unexpected(fmt::format("{} answered HTTP {}", url, a.status()));
  // Read piece by piece, so an endless answer stops at the cap instead of filling memory.
  std::string body, piece;
  for (;;) {
    switch (a.next(piece, hub::timing().stall)) {
      case hub::http::Answer::Got::chunk:
        body += piece;
        if (body.size() > MAX_PACKAGE) return std::unexpected(std::string("the download is too large"));
        continue;
      case hub::http::Answer::Got::end:
        return body;
      case hub::http::Answer::Got::silent:
        return std::unexpected(fmt::format("{} sent nothing for too long", url));
      case hub::http::Answer::Got::failed:
        return std::unexpected(piece);
    }
  }
}

// The latest release decides whether there is an offer at all. The endpoint can only raise it to
// installable; if the key or the check fails, the error goes to stderr and the plain offer is
// still returned.
[[nodiscard]] dispatch::Result check_update() {
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  auto saved = hub::settings::load(*config);
  if (!saved) return dispatch::fail(saved.error());
  if (!*saved) return nullptr;
  std::string base = **saved;
  while (base.ends_with('/')) base.pop_back();
  std::string current = PELLORA_VERSION;
  hub::HubClient client(base, "");
  auto release = client.request("GET", "/releases/latest");
  if (!release) return dispatch::fail(release.error().display());
  auto offer = updates::offer_on(false, base, current, *release);
  if (!offer) return nullptr;
  auto flag = release->find("updater");
  // Only the JSON value true counts; an absent flag or the string "true" leaves the offer without
  // an install.
  if (flag == release->end() || *flag != platform::Value(true)) return updates::to_json(*offer);
  std::string endpoint = base + std::string(ENDPOINT);
  if (hub::Url u; CURLUcode rc = u.parse(endpoint)) return dispatch::fail(curl_url_strerror(rc));
  auto found = [&]() -> std::expected<std::optional<Update>, std::string> {
    // The key is only tested for presence here, so that no install is offered that would fail for
    // want of one; its content is first used in verify.
    if (auto key = public_key(*config); !key) return std::unexpected(key.error());
    return check(endpoint_for(endpoint, TARGET, arch(), current), current);
  }();
  if (!found) {
    std::fprintf(stderr, "pellora: the updater could not check %s: %s\n", base.c_str(), found.error().c_str());
    return updates::to_json(*offer);
  }
  // Compared as text: the held update must be the version being offered, so an endpoint answering
  // 1.4.0 against an offer of 1.5.0 is not held.
  if (!*found || (*found)->version != offer->version) return updates::to_json(*offer);
  offer->installable = true;
  auto& p = pending();
  auto g = p.lock.lock();
  if (!g) return dispatch::fail(g.error());
  p.update = std::move(**found);
  return updates::to_json(*offer);
}

[[nodiscard]] dispatch::Result install_update() {
  std::optional<Update> update;
  {
    // Taken out under the lock, which is released before the slow download. A second call finds
    // nothing, and a failed install needs a new check.
    auto& p = pending();
    auto g = p.lock.lock();
    if (!g) return dispatch::fail(g.error());
    update = std::move(p.update);
    p.update.reset();
  }
  if (!update) return dispatch::fail("no update to install: check again");
  auto failed = [](const std::string& why) { return dispatch::fail(fmt::format("the update failed: {}", why)); };
  auto config = local_config::config_dir();
  if (!config) return failed(config.error());
  auto key = public_key(*config);
  if (!key) return failed(key.error());
  auto target = install_target();
  if (!target) return failed(target.error());
  if (auto done = download_and_install(*update, *key, *target, PELLORA_VERSION); !done) return failed(done.error());
  // Reached only after the new file is in place, so a failed download or signature never gets this
  // far.
  background::stop_all();
  auto args = own_arguments();
  if (args.empty()) args.push_back(target->string());
  args[0] = target->string();
  std::vector<char*> argv;
  // These pointers refer into args, which must not change from here on; execv needs the closing
  // null.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv discards unwritten stdio buffers, so they are flushed first. It returns only on failure,
  // when the new version is already installed and only the restart is left.
  std::fflush(nullptr);
  ::execv(target->c_str(), argv.data());
  return failed(fmt::format("installed, but the restart failed: {}", std::strerror(errno)));
}

}  // namespace

// One instance for the process, created on first use and shared by the check and install commands;
// touch update only while holding lock.
PendingUpdate& pending() {
  static PendingUpdate p;
  return p;
}

std::string endpoint_for(std::string_view base, std::string_view target, std::string_view arch,
                         std::string_view version) {
  std::string out(base);
  for (auto [name, value] : {std::pair{"target", target}, {"arch", arch}, {"current_version", version}}) {
    // Doubled braces print one in a fmt string, so this pattern becomes {{target}}; the next two
    // match it percent-encoded with upper- or lower-case hex. With version 1.2.0 the end of
    // ENDPOINT becomes /1.2.0.
    out = replace_all(out, fmt::format("{{{{{}}}}}", name), value);
    out = replace_all(out, fmt::format("%7B%7B{}%7D%7D", name), value);
    out = replace_all(out, fmt::format("%7b%7b{}%7d%7d", name), value);
  }
  return out;
}

std::expected<std::optional<Update>, std::string> check(const std::string& endpoint, std::string_view current) {
  if (!is_https(endpoint)) return std::unexpected(fmt::format("the updater asks only https endpoints: {}", endpoint));
  auto body = get(endpoint, "application/json");
  if (!body) {
    if (body.error().empty()) return std::nullopt;  // 204: nothing for this version
    return std::unexpected(body.error());
  }
  auto j = platform::Value::parse(*body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected(std::string("the endpoint answered no JSON object"));
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text("version"), url = text("url"), signature = text("signature");
  if (!version || !url || !signature) return std::unexpected(std::string("the endpoint's answer lacks version, url or signature"));
  auto offered = updates::parse_version(*version);
  auto running = updates::parse_version(current);
  if (!offered) return std::unexpected(fmt::format("the endpoint's version is not a version: {}", *version));
  // Equal versions count as nothing newer. An unreadable current version lets the offer through
  // here, but download_and_install refuses it.
  if (running && !(*offered > *running)) return std::nullopt;
  return Update{*version, text("notes").value_or(""), *url, *signature};
}

std::expected<void, std::string> download_and_install(const Update& update, const std::string& public_key,
                                                      const std::filesystem::path& target, std::string_view current) {
  if (!is_https(update.url)) return std::unexpected(fmt::format("the download is not https: {}", update.url));
  auto package = get(update.url, "application/octet-stream");
  if (!package) return std::unexpected(package.error().empty() ? "the download answered no content" : package.error());
  // Nothing of the download is unpacked or run before its signature holds.
  auto comment = minisign::verify(public_key, update.signature, *package);
  if (!comment) return std::unexpected(comment.error());
  auto signed_version = minisign::comment_field(*comment, "version");
  if (!signed_version) return std::unexpected(std::string("the signature names no version (version: in its trusted comment)"));
  if (*signed_version != update.version)
    return std::unexpected(
        fmt::format("the signature is for version {}, not the offered {}", *signed_version, update.version));
  // Checked again on the signed text, since a genuine signature may belong to an old package:
  // signed 1.2.0 against running 1.3.0 is refused, as is an equal version.
  auto signed_parsed = updates::parse_version(*signed_version);
  auto running = updates::parse_version(current);
  if (!signed_parsed || !running || !(*signed_parsed > *running))
    return std::unexpected(fmt::format("the signed version {} is not newer than this one ({})", *signed_version, current));
  auto executable = update_package::executable_of(*package);
  if (!executable) return std::unexpected(executable.error());
  return update_package::install(target, *executable);
}

void register_commands(dispatch::Registry& r) {
  // Neither command takes arguments: what gets installed comes from the held update, not from the
  // caller.
  r.add({"check_update", dispatch::Runs::hub, {},
         [](const dispatch::Args&, dispatch::Host&) -> dispatch::Result { return check_update(); }});
  r.add({"install_update", dispatch::Runs::hub, {},
         [](const dispatch::Args&, dispatch::Host&) -> dispatch::Result { return install_update(); }});
}

}  // namespace updater
