#pragma once
// The per-user cache of organization skill packages: one folder per version
// and digest, complete only once the digest file beside it is written, and a
// few old versions kept. Blocking file work.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "local_config/skills_found.hpp"
#include "toolkit/outcome.hpp"
#include "workspace/extraction.hpp"

namespace skill_calls {

inline constexpr std::uint64_t PACKAGE_BYTES = 5242880;
inline constexpr std::size_t KEEP_OLD = 2;
// What a package may unpack to.
inline constexpr zips::Limits PACKAGE_LIMITS{true, 100, 400, 20971520, 5242880};

std::string safe_part(std::string_view text);
std::filesystem::path cache_dir(const std::filesystem::path& home, std::string_view org, std::string_view handle,
                                std::string_view version, std::string_view digest);
std::filesystem::path sha_file(const std::filesystem::path& folder);

// The complete cached folder of a version, with its digest.
std::optional<std::pair<std::filesystem::path, std::string>> cached(const std::filesystem::path& home,
                                                                    std::string_view org, std::string_view handle,
                                                                    std::string_view version);

// Checks the package against the served digest and unpacks it into the cache.
std::expected<std::filesystem::path, client_calls::Outcome> materialize(const std::filesystem::path& home,
                                                                       std::string_view org, std::string_view handle,
                                                                       std::string_view version,
                                                                       std::string_view served_digest,
                                                                       std::string_view bytes);

// Keeps `current` and the KEEP_OLD most recently changed other versions.
void prune(const std::filesystem::path& skill_folder, const std::filesystem::path& current);

// The skill of a cached version folder.
std::expected<local_config::Skill, client_calls::Outcome> org_skill_at(const std::filesystem::path& folder,
                                                                      std::string_view handle,
                                                                      std::string_view version);

}  // namespace skill_calls
