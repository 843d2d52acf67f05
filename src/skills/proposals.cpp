/*
 * Packs a local skill's folder into one compressed archive held in memory, and describes the skill
 * in a small object. The file count and the presence of SKILL.md are checked before any file is
 * read. Files are then resolved, read and added one at a time, and the first problem ends the
 * work, so a caller gets a whole archive or a message.
 */
#include "skills/proposals.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "local_config/skill_discovery.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "skills/targz.hpp"

namespace fs = std::filesystem;

namespace skill_calls {

namespace {

// Compares whole path components, not characters: /s/foo-bar is not inside /s/foo, though the text
// begins the same.
bool inside(const fs::path& real, const fs::path& folder) {
  auto [f, r] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
  return f == folder.end();
}

std::string over_packed(const std::string& handle) {
  return fmt::format("/{} is over 5 MB packed: an organization's skill holds at most that", handle);
}

}  // namespace

std::expected<std::string, std::string> pack(const local_config::Skill& skill) {
  platform::runtime::may_block("packing a skill");
  const std::string& h = skill.handle;
  if (!skill.skill_dir || skill.source == "org")
    return std::unexpected(fmt::format("/{} is not a skill on this computer", h));
  const fs::path& folder = *skill.skill_dir;
  // Asking for one more than the limit tells 200 files, which pass, from 201 or more, which don't.
  auto paths = local_config::inventory_up_to(folder, MAX_PACKED_FILES + 1);
  if (paths.size() > MAX_PACKED_FILES)
    return std::unexpected(
        fmt::format("/{} has more than {} files: an organization's skill holds at most that", h, MAX_PACKED_FILES));
  if (std::ranges::find(paths, "SKILL.md") == paths.end())
    return std::unexpected(fmt::format("/{}: its SKILL.md is no longer there", h));

  targz::Writer writer(MAX_PACKED_BYTES);
  auto fault = [&](targz::Writer::Fault f, std::string_view path) {
    return f == targz::Writer::Fault::over_limit ? over_packed(h)
                                                 : fmt::format("/{}: {}: the archive couldn't be written", h, path);
  };
  for (const auto& rel : paths) {
    // Resolved after the listing, since a file may have gone or be a link that leads elsewhere.
    auto real = platform::files::real_path(folder / rel);
    std::error_code ec;
    if (!real || !inside(*real, folder) || !fs::is_regular_file(*real, ec))
      return std::unexpected(fmt::format("/{}: {} is no longer in the skill's folder", h, rel));
    // One byte past the limit is enough to know a file is too big: 1048576 bytes pass, 1048577
    // don't, and a huge file is never loaded whole.
    auto bytes = platform::files::read_up_to(*real, MAX_FILE_BYTES + 1, true);
    if (!bytes) return std::unexpected(fmt::format("/{}: {}: {}", h, rel, bytes.error().message));
    if (bytes->size() > MAX_FILE_BYTES)
      return std::unexpected(
          fmt::format("/{}: {} is over 1 MB: an organization's skill holds files up to that", h, rel));
    struct stat st {};
    // One execute bit of owner, group or others is enough: mode 0744 counts. A failed stat means
    // not executable.
    const bool executable = ::stat(real->c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
    if (auto w = writer.file(rel, *bytes, executable); !w) return std::unexpected(fault(w.error(), rel));
  }
  // The size limit can also be hit here, so the same message is given as for a file.
  auto packed = writer.finish();
  if (!packed)
    return std::unexpected(packed.error() == targz::Writer::Fault::over_limit ? over_packed(h)
                                                                              : std::string("the archive couldn't be finished"));
  return std::move(*packed);
}

platform::Value proposal(const local_config::Skill& skill) {
  platform::Value v = platform::Value::object();
  v["description"] = skill.description;
  v["handle"] = skill.handle;
  v["source"] = skill.source;
  return v;
}

}  // namespace skill_calls
