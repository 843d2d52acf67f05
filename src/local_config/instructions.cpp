/*
 * Finds the instruction files that apply to a folder or to a tool call's target. `read` does the
 * work for one folder: it picks the file, keeps it inside the root, and cuts its text. `root` and
 * `nested` build on it with their own caps and drop blank texts; `nested` walks down from the
 * first subfolder and leaves the root's own file to `root`.
 */
#include "local_config/instructions.hpp"

#include <array>
#include <utility>

#include "toolkit/outcome.hpp"
#include "toolkit/tool_kinds.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace instructions {

namespace fs = std::filesystem;

namespace {

// Order is precedence: the first name that can be read wins, even if its text is blank.
constexpr std::array<std::string_view, 2> NAMES = {"AGENTS.md", "CLAUDE.md"};
constexpr std::size_t MAX_TARGET_CHARS = 500;

bool blank(std::string_view text) { return platform::text::trim(text).empty(); }

struct Target {
  std::string_view arg;
  bool file;
};

// None for an unknown kind and for one whose row names no target argument; `nested` then answers
// with an empty array.
std::optional<Target> target_of(std::string_view kind) {
  const auto* row = client_calls::tool_kind(kind);
  if (!row || row->instructions_arg.empty()) return std::nullopt;
  return Target{row->instructions_arg, row->instructions_file};
}

}  // namespace

platform::Value Record::to_json() const {
  platform::Sorted v = platform::Sorted::object();
  v["path"] = path;
  v["text"] = text;
  v["cut"] = cut;
  return platform::sorted(v);
}

std::optional<Record> read(const fs::path& root, std::string_view sub, std::size_t cap) {
  std::error_code ec;
  // Both sides are made canonical before the inside test, since comparing a resolved file with an
  // unresolved root would reject files under a linked root.
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  for (auto name : NAMES) {
    std::string rel = sub.empty() ? std::string(name) : std::string(sub) + "/" + std::string(name);
    fs::path path = real_root;
    for (const auto& part : platform::text::path_parts(rel)) path /= part;
    fs::path real = fs::canonical(path, ec);
    // A link that leads out of the folder makes the name count as absent.
    if (ec || !platform::files::inside(real, real_root) || !fs::is_regular_file(real, ec)) continue;
    auto bytes = platform::files::read_up_to(real, MAX_BYTES + 1, true);
    if (!bytes) continue;
    bool longer = bytes->size() > MAX_BYTES;
    // The cut may split a multi-byte character; the lossy decoding that follows copes with the
    // broken tail.
    if (longer) bytes->resize(MAX_BYTES);
    std::string text = platform::text::crlf_to_lf(platform::text::lossy(*bytes));
    Record r;
    r.path = rel;
    // Either limit sets the flag: more bytes than are decoded, or more characters than `cap` after
    // line ends are converted.
    r.cut = longer || platform::text::chars(text) > cap;
    r.text = std::string(platform::text::first_chars(text, cap));
    return r;
  }
  return std::nullopt;
}

std::optional<Record> root(const fs::path& folder) {
  auto r = read(folder, "", ROOT_CAP);
  if (!r || blank(r->text)) return std::nullopt;
  return r;
}

platform::Value nested(const fs::path& root, std::string_view kind, const platform::Value& args) {
  platform::Value out = platform::Value::array();
  // Slashes are trimmed so that the argument compares equal to a record's relative path; a call
  // aimed at an instruction file itself then does not get that file attached again.
  std::string own = client_calls::text(args, "path");
  while (own.starts_with('/')) own.erase(0, 1);
  while (own.ends_with('/')) own.pop_back();

  auto target = target_of(kind);
  if (!target) return out;
  std::string t = client_calls::text(args, target->arg);
  if (platform::text::chars(t) > MAX_TARGET_CHARS || t.find('\\') != std::string::npos ||
      t.find('\0') != std::string::npos || t.starts_with('/') || t.starts_with('~'))
    return out;
  auto parts = platform::text::path_parts(t);
  // One such part rejects the whole target, whatever the case of ".git", before any folder is
  // read.
  for (const auto& p : parts)
    if (p == ".." || platform::text::ascii_lower(p) == ".git") return out;
  if (target->file) {
    if (parts.empty()) return out;
    // A file target's last part is its name, not a folder: "src/ui/a.cpp" visits "src" and then
    // "src/ui". A folder target keeps all its parts.
    parts.pop_back();
  }
  std::string sub;
  for (const auto& p : parts) {
    sub = sub.empty() ? p : sub + "/" + p;
    auto r = read(root, sub, NESTED_CAP);
    if (r && !blank(r->text) && r->path != own) out.push_back(r->to_json());
  }
  return out;
}

}  // namespace instructions
