/*
 * Tests how a link in an answer becomes a file. decoded undoes percent escapes, path_of turns a
 * link into an absolute path, target resolves that path and accepts it only for an openable
 * document inside the folder, and asset returns a file with its content type for a page to load.
 * Failures come back as messages, which the tables compare word for word. The last two functions
 * run on the Folder fixture, whose links lead both inside and outside the root.
 */
#include "workspace/local_links.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/support.hpp"

namespace fs = std::filesystem;
using testing_support::write_file;

// An escape that is not two hex digits stays as typed (%zz, 50%, x%2), and a plus is not turned
// into a space. Refusal is kept for a result that no path should hold: a NUL byte, or bytes such
// as a lone FF that are not UTF-8.
TEST(LocalLinks, DecodedKeepsBadEscapesAndRefusesNulAndBadUtf8) {
  struct Case {
    std::string in;
    std::string out;  // "" for the refusal
  };
  const Case cases[] = {
      {"a%20b.md", "a b.md"},   {"%zz.md", "%zz.md"},   {"a+b", "a+b"},     {"50%", "50%"},
      {"x%2", "x%2"},           {"%C3%A9", "\xC3\xA9"}, {"%2f", "/"},       {"%00", ""},
      {"%FF", ""},              {"ok%41", "okA"},
  };
  for (const auto& c : cases) {
    auto d = local_links::decoded(c.in);
    // An empty expected value can stand for refusal because no row decodes to an empty string.
    if (c.out.empty()) {
      ASSERT_FALSE(d) << c.in;
      EXPECT_EQ(d.error(), "the link is not a valid path");
    } else {
      ASSERT_TRUE(d) << c.in;
      EXPECT_EQ(*d, c.out) << c.in;
    }
  }
}

TEST(LocalLinks, PathOfEachKindOfLink) {
  ::setenv("HOME", "/home/ada", 1);
  // This folder need not exist: the path is worked out from the text alone, and whether there is a
  // file there is left to target.
  const fs::path root = "/work/proj";
  struct Case {
    std::string link;
    std::string path;   // or the message
    bool ok;
  };
  // The part after # or ? is cut off and outer spaces are trimmed. A file address is accepted with
  // no host or with localhost in any letter case, while another host is refused. Messages repeat
  // the link as it was written, except the one for a bad escape.
  const Case cases[] = {
      {"notes.md#intro", "/work/proj/notes.md", true},
      {"  notes.md?x=1 ", "/work/proj/notes.md", true},
      {"#intro", "#intro: no file named", false},
      {"file:///tmp/a%20b.md", "/tmp/a b.md", true},
      {"FILE://LocalHost/tmp/x.md", "/tmp/x.md", true},
      {"file://server/tmp/x.md", "file://server/tmp/x.md: a file on another computer", false},
      {"file://server", "file://server: not a file's address", false},
      {"/etc/hosts", "/etc/hosts", true},
      {"~/proj/a.md", "/home/ada/proj/a.md", true},
      {"~//a.md", "/home/ada/a.md", true},
      {"~", "/home/ada", true},
      {"sub/%zz.md", "/work/proj/sub/%zz.md", true},
      {"x%00.md", "the link is not a valid path", false},
  };
  for (const auto& c : cases) {
    auto p = local_links::path_of(root, c.link);
    ASSERT_EQ(p.has_value(), c.ok) << c.link;
    EXPECT_EQ(c.ok ? p->string() : p.error(), c.path) << c.link;
  }
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself be reached through a link. Resolving it here lets the
    // resolved paths that target returns be compared with root.
    root = fs::canonical(dir.path());
    write_file(root / "notes.md", "# n\n");
    write_file(root / "a b.md", "x");
    write_file(root / "page.html", "<p>");
    write_file(root / "doc.pdf", "%PDF");
    write_file(root / "run.py", "print()");
    write_file(root / "Makefile", "all:");
    write_file(root / ".git/config", "[core]");
    write_file(root / ".env", "A=1");
    write_file(root / "keys/.env.local", "B=2");
    write_file(root / "style.css", "p{}");
    write_file(root / "logo.PNG", "png");
    write_file(root / "tool.exe", "MZ");
    write_file(outside.path() / "secret.md", "s");
    fs::create_directories(root / "sub");
    // These two links look alike by name and differ only in where they lead, so a check has to
    // resolve a link before judging it.
    fs::create_symlink(outside.path() / "secret.md", root / "out.md");
    fs::create_symlink(root / "notes.md", root / "sub/in.md");
  }
  testing_support::TempDir dir, outside;
  fs::path root;
};

TEST_F(Folder, TargetOpensOnlyDocumentsInsideTheFolder) {
  ::setenv("HOME", root.c_str(), 1);
  struct Case {
    std::string href;
    std::string answer;  // a path relative to the root, or the message
    bool ok;
  };
  // HOME is the root here, so ~/notes.md lands inside it. The messages also show the order of
  // checks: ../x.md does not exist and is reported missing, while out.md resolves to a real file
  // and is reported as outside. sub/in.md yields the file it points to, not the link.
  const Case cases[] = {
      {"notes.md#intro", "notes.md", true},
      {"a%20b.md", "a b.md", true},
      {"sub/in.md", "notes.md", true},
      {"~/notes.md", "notes.md", true},
      {"doc.pdf", "doc.pdf", true},
      {"file://" + root.string() + "/page.html", "page.html", true},
      {"missing.md", "missing.md: no such file in the folder", false},
      {"out.md", "out.md: outside the chat's folder", false},
      {"../x.md", "../x.md: no such file in the folder", false},
      {"/etc/hostname", "/etc/hostname: outside the chat's folder", false},
      {".GIT/config", ".GIT/config: no such file in the folder", false},
      {".git/config", ".git/config: git's own files are not opened", false},
      {"sub", "sub: not a file", false},
      {"run.py", "run.py: Pellora opens only pages, documents, images and text files from an answer", false},
      {"Makefile", "Makefile: Pellora opens only pages, documents, images and text files from an answer", false},
  };
  for (const auto& c : cases) {
    auto t = local_links::target(root, c.href);
    ASSERT_EQ(t.has_value(), c.ok) << c.href << ": " << (t ? t->string() : t.error());
    EXPECT_EQ(c.ok ? t->lexically_relative(root).string() : t.error(), c.answer) << c.href;
  }
  // Only the start of the message is compared, since what follows it is not fixed here; rfind with
  // position 0 is a starts-with test.
  EXPECT_EQ(local_links::target(root / "gone", "x.md").error().rfind("the folder is not available: ", 0), 0u);
}

TEST_F(Folder, AssetServesKnownTypesAndNothingSecret) {
  // One byte over the limit of 20 MiB (20971520 bytes), while edge.js below is exactly at it. The
  // first must be refused and the second served, so the limit itself is allowed.
  write_file(root / "big.js", std::string(20 * 1024 * 1024 + 1, 'x'));
  write_file(root / "edge.js", std::string(20 * 1024 * 1024, 'x'));
  struct Case {
    std::string file;
    std::string type;  // or the message
    bool ok;
  };
  // A leading slash means the folder's root, not the disk's. sub/../notes.md is refused for its
  // form, although it would land on a real file inside. The content type follows the extension in
  // any letter case, and a file with an unknown extension or none is not served.
  const Case cases[] = {
      {"page.html", "text/html; charset=utf-8", true},
      {"/style.css", "text/css; charset=utf-8", true},
      {"logo.PNG", "image/png", true},
      {"a%20b.md", "text/markdown; charset=utf-8", true},
      {"edge.js", "text/javascript; charset=utf-8", true},
      {"", ": not a file of the folder", false},
      {"sub/../notes.md", "sub/../notes.md: not a file of the folder", false},
      {".env", ".env: not served", false},
      {"keys/.env.local", "keys/.env.local: not served", false},
      {".git/config", ".git/config: not served", false},
      {"out.md", "out.md: outside the chat's folder", false},
      {"big.js", "big.js: not served", false},
      {"tool.exe", "tool.exe: not served", false},
      {"Makefile", "Makefile: not served", false},
      {"nope.css", "nope.css: no such file in the folder", false},
  };
  for (const auto& c : cases) {
    auto a = local_links::asset(root, c.file);
    ASSERT_EQ(a.has_value(), c.ok) << c.file << ": " << (a ? a->content_type : a.error());
    EXPECT_EQ(c.ok ? a->content_type : a.error(), c.type) << c.file;
  }
}
