#include "client_calls/browser_call.hpp"

#include <fmt/format.h>

#include "client_calls/gate.hpp"
#include "hub/settings.hpp"
#include "local_config/home.hpp"
#include "local_config/workspaces.hpp"
#include "platform/text.hpp"
#include "procs/browser.hpp"
#include "procs/browser_install.hpp"

namespace fs = std::filesystem;
using platform::Value;

namespace client_calls {

namespace {

// The Hub's preview pages are always allowed; none without a Hub address.
std::vector<std::string> page_prefixes(const fs::path& config) {
  // An unreadable settings file (too large) allows no page either.
  auto url = hub::settings::load(config);
  if (!url || !*url) return {};
  std::string base(platform::text::trim(**url));
  while (base.ends_with('/')) base.pop_back();
  if (base.empty()) return {};
  return {base + "/p/"};
}

}  // namespace

dispatch::Result browser_call(const dispatch::Args& a) {
  const std::string& id = a.str("workspaceId");
  const std::string& session = a.str("sessionId");
  const std::string& kind = a.str("kind");

  auto folder = workspace_path(id);
  if (!folder) return dispatch::fail(folder.error());
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  const fs::path browser_folder = *config / "browser";
  // A chat without a folder still browses; its working folder is the browser's.
  const fs::path working = *folder ? fs::path(**folder) : browser_folder;

  if (!browser::installed(browser_folder)) {
    // About 150 MB are downloaded: the install is a gated action of its own,
    // asked about before anything runs.
    const std::string command = browser::install_command();
    gate::Call call{id, session, "browser.install", Value{{"command", command}}, a.opt_str("consent")};
    auto perms = gate::folder_permissions(id);
    if (!perms) return dispatch::fail(perms.error());
    auto passed = gate::pass(working, call, *perms, false,
                             Value{{"command", command},
                                   {"for", "browser.install"},
                                   {"message", fmt::format("{}: waiting for the user's yes", command)}});
    if (auto* answer = std::get_if<dispatch::Result>(&passed)) return std::move(*answer);
  }

  const auto sink = gate::output_sink(a.channel("onOutput"));
  return browser::run(browser_folder, kind, a.json("args"), page_prefixes(*config), sink).to_json();
}

}  // namespace client_calls
