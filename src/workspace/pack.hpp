#pragma once
// Packing a folder into a zip (with a DEPLOY.md unless it keeps its own), and
// copying a folder's files into another folder, under the walk's rules.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "toolkit/outcome.hpp"
#include "workspace/walk.hpp"

namespace zips {

inline constexpr std::uint64_t EXPORT_LIMIT = 4294967296ULL;
inline constexpr std::uint64_t CALL_LIMIT = 2097152000ULL;

// The finished zip in its temporary place; removed when dropped unless kept.
class PackedZip {
 public:
  explicit PackedZip(std::filesystem::path path) : path_(std::move(path)) {}
  PackedZip(PackedZip&& o) noexcept : path_(std::move(o.path_)), kept_(o.kept_) { o.kept_ = true; }
  PackedZip(const PackedZip&) = delete;
  ~PackedZip();
  const std::filesystem::path& path() const { return path_; }
  // Moves the zip to `dest` (a copy when a rename cannot); the error's text.
  std::expected<void, std::string> persist(const std::filesystem::path& dest);

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

struct Packed {
  PackedZip zip;
  std::vector<std::string> files;
  LeftOut left_out;
  std::string deploy_md;  // "generated" or "kept"
  std::uint64_t size = 0;
  std::uint64_t bytes = 0;
  bool include_git = false;

  platform::Value summary(std::string_view name) const;
};

std::expected<Packed, client_calls::Outcome> pack(const std::filesystem::path& folder, std::string_view name,
                                                  bool include_git, std::uint64_t limit,
                                                  const std::filesystem::path& temp_dir);

// What a copy brought over and what it left out.
struct Copied {
  std::vector<std::string> files;
  LeftOut left_out;
};

std::expected<Copied, client_calls::Outcome> copy_into(const std::filesystem::path& folder,
                                                       const std::filesystem::path& dest, std::uint64_t cap);

std::string safe_stem(std::string_view name);
std::string zip_name(std::string_view name);
// "{pid}-{nanoseconds since the epoch}".
std::string unique();

}  // namespace zips
