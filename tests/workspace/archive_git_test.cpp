// An archive that brings a git folder, or a file pointing git at one, must not
// get git to run the archive's programs: nothing named .git lands, at any depth.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/outcome_print.hpp"
#include "platform/text.hpp"
#include "support/support.hpp"
#include "workspace/builders.hpp"
#include "workspace/tars.hpp"
#include "workspace/unzip.hpp"
#include "workspace/walk.hpp"

namespace fs = std::filesystem;
using test_archives::TarItem;
using test_archives::ZipItem;

namespace {

// Outside /tmp, which sandboxed commands may write.
struct VarTmp {
  fs::path path;
  VarTmp() {
    std::string tmpl = "/var/tmp/pellora-test-git-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~VarTmp() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

struct Planted {
  std::string name, data;
  bool dir = false;
};

// Two ways to point git at a configuration the archive brought along: a .git
// file naming another folder as the git folder, and a .git folder whose
// commondir does. The configuration's fsmonitor runs as soon as git looks.
std::vector<std::pair<std::string, std::vector<Planted>>> attacks(const fs::path& marker) {
  std::string config = "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = \"touch " + marker.string() + "; false\"\n";
  std::vector<Planted> evil = {{"proj/evil/", "", true},       {"proj/evil/objects/", "", true},
                               {"proj/evil/refs/", "", true},  {"proj/evil/HEAD", "ref: refs/heads/main\n"},
                               {"proj/evil/config", config},   {"proj/readme.txt", "hello"}};
  auto gitdir = evil;
  gitdir.push_back({"proj/.git", "gitdir: evil\n"});
  auto commondir = evil;
  commondir.push_back({"proj/.git/", "", true});
  commondir.push_back({"proj/.git/HEAD", "ref: refs/heads/main\n"});
  commondir.push_back({"proj/.git/commondir", "../evil\n"});
  // The same again deeper down, and in another case.
  commondir.push_back({"proj/sub/.GIT/commondir", "../../evil\n"});
  commondir.push_back({"proj/sub/.GIT/HEAD", "ref: refs/heads/main\n"});
  return {{"gitdir file", gitdir}, {"commondir", commondir}};
}

void git_status(const fs::path& dir, const fs::path& home) {
  std::string cmd = "cd '" + dir.string() + "' && HOME='" + home.string() +
                    "' GIT_CONFIG_NOSYSTEM=1 git status >/dev/null 2>&1; cd '" + (dir / "sub").string() +
                    "' 2>/dev/null && HOME='" + home.string() + "' GIT_CONFIG_NOSYSTEM=1 git status >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
}

std::vector<std::string> git_names(const fs::path& root) {
  std::vector<std::string> found;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (platform::text::ascii_lower(e.path().filename().string()) == ".git") found.push_back(e.path().string());
  return found;
}

}  // namespace

TEST(ArchiveGit, NothingNamedGitLandsAndGitRunsNothingOfTheArchive) {
  for (const char* format : {"zip", "tar.gz"}) {
    VarTmp t;
    auto marker = t.path / "marker";
    for (const auto& [what, planted] : attacks(marker)) {
      SCOPED_TRACE(std::string(format) + ": " + what);
      auto dest = t.path / (std::string(format) + "-" + (what == "commondir" ? "c" : "g"));
      std::expected<zips::Unpacked, client_calls::Outcome> r;
      if (std::string(format) == "zip") {
        std::vector<ZipItem> items;
        for (const auto& p : planted) items.push_back({.name = p.name, .data = p.data, .mode = p.dir ? 040755u : 0100644u});
        test_archives::write(t.path / "in.zip", test_archives::zip(items));
        zips::Fd fd(open((t.path / "in.zip").c_str(), O_RDONLY));
        r = zips::unpack_from(fd.get(), dest, zips::IMPORT_LIMITS);
      } else {
        std::vector<TarItem> items;
        for (const auto& p : planted) items.push_back({.name = p.name, .data = p.data, .type = p.dir ? '5' : '0'});
        test_archives::write(t.path / "in.tgz", test_archives::compress(test_archives::tar(items), "gz"));
        r = archives::unpack_tar(t.path / "in.tgz", archives::tar_gz, dest, archives::limits());
      }
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(testing_support::read_file(dest / "readme.txt"), "hello");
      EXPECT_TRUE(git_names(dest).empty());
      std::vector<std::string> gits;
      for (const auto& p : planted)
        if (p.name.find(".git") != std::string::npos || p.name.find(".GIT") != std::string::npos) {
          auto n = p.name;
          if (n.ends_with('/')) n.pop_back();
          gits.push_back(n);
        }
      EXPECT_EQ(r->skipped, gits);
      git_status(dest, t.path);
      EXPECT_FALSE(fs::exists(marker)) << "git ran the archive's fsmonitor";
    }
  }
}
