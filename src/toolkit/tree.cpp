/*
 * Serves the folder browser by making the folder canonical, calling the agent's listing with fixed
 * arguments, and flattening a failure of either step into a plain message the caller can show.
 */
#include "toolkit/tree.hpp"

#include "toolkit/listing.hpp"
#include "toolkit/outcome.hpp"
#include "toolkit/paths.hpp"

namespace client_calls {

std::expected<platform::Value, std::string> tree(const std::filesystem::path& folder, const std::string& path) {
  auto root = root_of(folder);
  if (!root) return std::unexpected(outcome_err(std::move(root.error())));
  platform::Value args = platform::Value::object();
  args["path"] = path;
  args["depth"] = 1;
  args["max_entries"] = 1000;
  auto listed = list(*root, args);
  if (!listed.ok()) return std::unexpected(outcome_err(std::move(listed)));
  return listed.value();
}

}  // namespace client_calls
