/*
 * Answers several kinds of call with one and the same failed outcome, without looking at their
 * arguments. Reading is the exception: it gives that outcome only for archive names and otherwise
 * hands the file back to the caller.
 */
#include "client_calls/pending.hpp"

#include <array>

#include "platform/text.hpp"

namespace client_calls::pending {

namespace {

Outcome not_yet() { return failed(NOT_YET); }

// The archive suffixes fs.read will list; a suffix counts only with a name
// before it.
bool archive_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> suffixes = {".tar.gz", ".tar.bz2", ".tar.xz", ".tgz", ".tbz2",
                                                               ".tbz",    ".txz",     ".tar",    ".zip"};
  std::string lower = platform::text::ascii_lower(name);
  // The strict size test leaves out a bare suffix: "a.ZIP" matches after lowering, ".zip" doesn't.
  for (auto s : suffixes)
    if (lower.size() > s.size() && lower.ends_with(s)) return true;
  return false;
}

}  // namespace

Outcome skill_call(std::string_view, const platform::Value&) { return not_yet(); }
Outcome browser_call(std::string_view, const platform::Value&) { return not_yet(); }

std::optional<Outcome> archive_read(const std::filesystem::path& real, std::string_view, std::uintmax_t) {
  if (!archive_name(platform::text::lossy(real.filename().native()))) return std::nullopt;
  return not_yet();
}

Outcome archive_extract(const std::filesystem::path&, const platform::Value&) { return not_yet(); }

}  // namespace client_calls::pending
