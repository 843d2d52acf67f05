#pragma once
// Helpers shared by the tests: temporary folders and the command harness.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/json.hpp"

namespace testing_support {

// A fresh folder removed at the end of the scope.
class TempDir {
 public:
  TempDir();
  // Below `base` (such as /var/tmp, which a sandboxed run's /tmp never shows).
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);
// A script the owner alone may run (its folders made as needed).
void write_executable(const std::filesystem::path& p, const std::string& script);

// The environment of a user whose configuration is under root/config and
// whose home is root/home, with the per-user folder at its default place.
std::map<std::string, std::string> home_env(const std::filesystem::path& root);

// SHA-256 (hex) of a file by the system's sha256sum, independent of the
// program's own digest.
std::string sha256sum(const std::filesystem::path& file);

struct CallResult {
  int exit_code = -1;
  std::vector<platform::Value> lines;  // every JSON line printed
  platform::Value last() const { return lines.empty() ? platform::Value() : lines.back(); }
  std::string stderr_text;
};

// Runs pellora-call NAME JSON with the given environment additions (a value of
// "" unsets the variable), under `wrapper` (a command and its arguments, found
// on PATH) when one is given.
CallResult call(const std::string& name, const platform::Value& args,
                const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& wrapper = {});

// Runs `pellora-call -` with one {"cmd", "args"} object per line: the calls
// run one after the other in one process.
CallResult calls(const std::vector<platform::Value>& lines, const std::map<std::string, std::string>& env = {});

// Runs pellora-call --calls with `calls` ([[NAME, JSON], ...]): the program's
// arguments name every call, so a program started again with them (the
// updater's restart) runs the same calls.
CallResult call_many(const platform::Value& calls, const std::map<std::string, std::string>& env = {});

}  // namespace testing_support
