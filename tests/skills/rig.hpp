#pragma once
// A signed-in chat for the skill tests: the stand-in Hub with the account and
// the organization's skill packages, settings naming it, the token in the
// session keyring, a project folder opened, and calls run through pellora-call
// (several in one process, so a card and its answer meet).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hub/stand_in.hpp"
#include "support/support.hpp"

namespace skilltest {

using platform::Value;

// A gzip-compressed tar of `files` (path -> bytes, scripts executable), made
// by the system's tar; `pad` adds a name of that many bytes to the gzip head,
// so a package can be given an exact size.
std::string package(const std::map<std::string, std::string>& files, std::size_t pad = 0);
std::string sha256(const std::string& bytes);

struct Served {
  std::string body;
  std::string version = {}, sha256 = {};  // the version header is the one served at; the digest, the body's
  bool with_version = true;
  bool chunked = false;
  std::size_t cut_at = 0;
};

class SkillRig : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::map<std::string, std::string> vars() const;
  // Packages the stand-in Hub serves, by "handle version".
  void serve(const std::string& handle, const std::string& version, Served served);
  Value call(const std::string& kind, const Value& args, std::optional<std::string> consent = std::nullopt) const;
  Value free() const;
  // The answer or error line of each call, in order.
  std::vector<Value> answers(const std::vector<Value>& lines) const;
  std::size_t downloads() const;
  std::filesystem::path skill_cache(const std::string& handle) const;
  std::vector<std::string> cached_names(const std::string& handle) const;

  testing_support::TempDir t_;
  std::filesystem::path home_ = t_ / "home", folder_ = t_ / "home/proj", pellora_home_ = t_ / "home/.pellora";
  std::string id_;
  test_hub::Hub hub_;
  std::map<std::string, Served> packages_;
  std::mutex m_;
};

}  // namespace skilltest
