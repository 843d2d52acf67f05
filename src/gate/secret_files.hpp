#pragma once
// Which files and home folders hold secrets: the folder's secret files (a
// bounded walk), the user's sign-in folders, and command lines that name them.
// The sandbox keeps these out; the gate asks before a command that names one.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace commands {

// Home entries that hold sign-ins, kept out unless the user opened the run.
inline constexpr std::string_view HOME_SIGN_INS[] = {
    ".config/gh", ".docker", ".kube", ".netrc", ".npmrc", ".pypirc", ".git-credentials", ".config/pellora",
    "Library/Application Support/pellora"};
// Home caches that stay writable.
inline constexpr std::string_view HOME_CACHES[] = {
    "Library/Caches", ".cache", ".npm", ".pnpm-store", "Library/pnpm", ".yarn", ".bun", ".cargo/registry",
    ".cargo/git", ".local/share/uv", ".local/share/pnpm", ".gradle/caches", ".m2/repository", "go/pkg/mod"};
// Home folders never readable.
inline constexpr std::string_view HOME_HIDDEN[] = {".ssh", ".aws", ".gnupg"};

// The secret files inside the folder (a bounded walk), sorted. The listings
// of a walk are kept and only the folders that changed since are read again.
std::vector<std::filesystem::path> secret_files(const std::filesystem::path& folder);

// How many folders the walks have read from the disk in this process: after
// a change, a walk reads the folders the change touched, not the whole tree.
std::size_t secret_walk_reads();

// Does one of the `open` patterns match the folder-relative path (an empty
// path never matches).
bool is_opened(std::string_view rel, const std::vector<std::string>& open);

// The folder's secret files no `open` pattern matches, then the home sign-in
// entries that exist.
std::vector<std::filesystem::path> kept_out(const std::filesystem::path& folder,
                                            const std::optional<std::filesystem::path>& home,
                                            const std::vector<std::string>& open);

// Does the command line name a secret file or a sign-in folder.
bool names_secret(std::string_view line);

}  // namespace commands
