// Skill proposals: the archive's exact bytes as the system's tar reads them,
// the limits (each told before any Hub is needed), and the multipart request
// that the stand-in Hub receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "skills/rig.hpp"
#include "skills/targz.hpp"

namespace fs = std::filesystem;
using skilltest::SkillRig;
using testing_support::read_file;
using testing_support::write_file;
using V = platform::Value;

namespace {

// The fixed seed gives the same bytes on each run, and gzip can't shrink them, so a packed size
// stays close to n.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// Returns what the command writes to stdout. A command that can't be started gives an empty string
// and the exit status is dropped, so a failure shows only as output that differs from what the
// caller expects.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // Appends by the count read, not as a C string, so zero bytes in the output are kept.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

class Proposals : public SkillRig {
 protected:
  fs::path skill(const std::string& name) { return folder_ / ".pellora/skills" / name; }
  void make(const std::string& name) {
    // For "deploy" this is 4 + 13 + 23 + 4 + 6 = 50 bytes, the size the tar listing expects. It
    // also counts as one file towards the file limit.
    write_file(skill(name) / "SKILL.md", "---\nname: " + name + "\ndescription: Ships it.\n---\nBody.\n");
  }
  V propose(const std::string& handle) const {
    return {{"cmd", "skill_propose"}, {"args", {{"workspaceId", id_}, {"handle", handle}}}};
  }
  // With the settings gone, a proposal that passes the local checks ends in "settings: not
  // configured", which tells it apart from one stopped by a limit.
  void no_hub() { fs::remove(t_ / "config/ai.vantorel.pellora/settings.json"); }
  // The archive the stand-in Hub received last.
  std::string received() const {
    // An empty string stands for both no request and no archive part, so a caller must rule it out
    // before comparing two results.
    auto all = hub_.requests_to("/skills/proposals");
    if (all.empty()) return "";
    for (const auto& p : all.back().parts)
      if (p.name == "archive") return p.content;
    return "";
  }
};

}  // namespace

TEST_F(Proposals, TwoProposalsGiveTheSameBytesThatTarLists) {
  make("deploy");
  write_file(skill("deploy") / "scripts/ship.sh", "echo ship\n");
  // The mode on disk is 0740, but the listing expects 0755: only the executable bit carries over,
  // not the exact permissions.
  fs::permissions(skill("deploy") / "scripts/ship.sh", fs::perms::owner_all | fs::perms::group_read);
  write_file(skill("deploy") / "data/notes.txt", "notes\n");
  // The link is expected as a regular file of 6 bytes holding its target's content, not as a link
  // entry.
  fs::create_symlink("notes.txt", skill("deploy") / "data/link.txt");
  // The listing below has no line for this file: it must stay out of the archive.
  write_file(skill("deploy") / ".env", "SECRET=1\n");
  // 2 + 120 + 4 = 126 characters, more than the 100 bytes of a tar header's name field.
  const std::string deep = "d/" + std::string(120, 'x') + ".txt";
  write_file(skill("deploy") / deep, "deep\n");
  hub_.route("POST", "/skills/proposals", [](const test_hub::Recorded&) {
    return test_hub::Reply::json(201, {{"handle", "deploy"}, {"status", "pending"}, {"version", "1"}});
  });

  // Both spellings must resolve to the same skill: the slash and the capital are gone from the
  // handle sent.
  auto a = answers({propose("/Deploy"), propose("deploy")});
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0]["answer"].dump(), R"({"handle":"deploy","status":"pending","version":"1"})");
  auto sent = hub_.requests_to("/skills/proposals");
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].parts.size(), 2u);
  std::string first, second;
  for (const auto& p : sent[0].parts) {
    if (p.name == "archive") {
      first = p.content;
      EXPECT_EQ(p.file_name, "deploy.tar.gz");
      EXPECT_EQ(p.content_type, "application/gzip");
    } else {
      EXPECT_EQ(p.name, "proposal");
      EXPECT_EQ(p.content, R"({"description":"Ships it.","handle":"deploy","source":"project"})");
      EXPECT_EQ(p.file_name, "");
    }
  }
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-S");
  second = received();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second) << "two packings of an unchanged folder are the same bytes";
  // The length is given because the literal holds zero bytes and would otherwise end after three.
  // The zero time field keeps the packing time out of the bytes.
  EXPECT_EQ(first.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

  write_file(t_ / "p.tar.gz", first);
  // Folding stderr in makes any complaint from tar break the comparison.
  const std::string listed = run("tar -tvzf '" + (t_ / "p.tar.gz").string() + "' 2>&1");
  // In byte order of the paths; the long name comes through its own entry.
  const std::vector<std::string> want = {
      "-rw-r--r-- 0/0              50 1970-01-01 00:00 SKILL.md",
      "-rw-r--r-- 0/0               5 1970-01-01 00:00 " + deep,
      "-rw-r--r-- 0/0               6 1970-01-01 00:00 data/link.txt",
      "-rw-r--r-- 0/0               6 1970-01-01 00:00 data/notes.txt",
      "-rwxr-xr-x 0/0              10 1970-01-01 00:00 scripts/ship.sh",
  };
  std::string expected;
  for (const auto& line : want) expected += line + "\n";
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(run("tar -xOzf '" + (t_ / "p.tar.gz").string() + "' data/link.txt"), "notes\n");
}

TEST_F(Proposals, EachLimitIsToldBeforeTheHubIsNeeded) {
  no_hub();
  make("many");
  // With SKILL.md this makes 201 files, one too many; "two-hundred" below has 199 + 1 and just
  // fits.
  for (int i = 0; i < 200; ++i) write_file(skill("many") / ("f/" + std::to_string(1000 + i)), "x");
  make("two-hundred");
  for (int i = 0; i < 199; ++i) write_file(skill("two-hundred") / ("f/" + std::to_string(1000 + i)), "x");
  make("big");
  // One byte over 1 MiB. It would pack to very little, so the limit is on the unpacked size.
  write_file(skill("big") / "data.bin", std::string(1048577, 'a'));
  make("mib");
  write_file(skill("mib") / "data.bin", std::string(1048576, 'a'));
  make("heavy");
  // Each file is just within the limit for one file, but six make 6291456 bytes that don't
  // compress, over the 5242880 allowed.
  for (int i = 0; i < 6; ++i) write_file(skill("heavy") / ("d" + std::to_string(i)), noise(1048576, i));

  auto a = answers({propose("many"), propose("two-hundred"), propose("big"), propose("mib"), propose("heavy"),
                    propose("nope")});
  EXPECT_EQ(a[0]["error"], "/many has more than 200 files: an organization's skill holds at most that");
  EXPECT_EQ(a[1]["error"], "settings: not configured");
  EXPECT_EQ(a[2]["error"], "/big: data.bin is over 1 MB: an organization's skill holds files up to that");
  EXPECT_EQ(a[3]["error"], "settings: not configured");
  EXPECT_EQ(a[4]["error"], "/heavy is over 5 MB packed: an organization's skill holds at most that");
  EXPECT_EQ(a[5]["error"], "/nope is not a skill of this folder or of your Pellora home");
}

TEST_F(Proposals, TheHubsRefusalsReachTheUser) {
  make("deploy");
  // The right token gets a 200 with an empty body: a success status without a readable answer must
  // still reach the user as an error.
  hub_.route("POST", "/skills/proposals", [](const test_hub::Recorded& r) {
    if (r.header("authorization") != "Bearer tok-S") return test_hub::Reply::json(401, {{"detail", "no"}});
    return test_hub::Reply{200, "", "application/json"};
  });
  auto a = answers({propose("deploy")});
  EXPECT_TRUE(a[0]["error"].get<std::string>().starts_with("stream: ")) << a[0].dump();
  hub_.revoke("tok-S");
  hub_.route("POST", "/skills/proposals", [](const test_hub::Recorded&) {
    return test_hub::Reply::json(401, {{"detail", "no"}});
  });
  a = answers({propose("deploy")});
  EXPECT_EQ(a[0]["error"], "auth: the Hub rejected the token");
}

TEST(TarGz, TheWriterStopsAsSoonAsThePackedBytesPassTheLimit) {
  // 200 files of 1 MiB that don't compress: the writer gives up on the sixth,
  // long before it would have held 200 MiB.
  targz::Writer w(5242880);
  // Counts the files accepted, since the break skips the increment. A writer that never refused
  // would leave 200 here and fail the last check.
  int written = 0;
  for (; written < 200; ++written)
    if (auto r = w.file("f" + std::to_string(written), noise(1048576, written), false); !r) {
      EXPECT_EQ(r.error(), targz::Writer::Fault::over_limit);
      break;
    }
  EXPECT_EQ(written, 5);
}
