#include "workspace/pages.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace fs = std::filesystem;
using pages::Request;
using testing_support::write_file;

namespace {

std::string header(const pages::Response& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "";
}

std::string path_of(const std::string& url) { return url.substr(std::string("pellora-page://localhost").size()); }

void expect_not_found(const pages::Response& r, const std::string& what) {
  EXPECT_EQ(r.status, 404) << what;
  EXPECT_EQ(r.body, "no such page") << what;
  ASSERT_EQ(r.headers.size(), 1u) << what;
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/plain"})) << what;
}

}  // namespace

TEST(Pages, KeptPagesAreServedByGetOnlyAndTheEighthNewestStays) {
  auto url = pages::keep("<h1>hi</h1>");
  ASSERT_TRUE(url.starts_with("pellora-page://localhost/p")) << url;
  auto r = pages::serve({"GET", url, ""});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<h1>hi</h1>");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Content-Security-Policy", "sandbox allow-scripts allow-forms allow-popups allow-modals"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"}};
  EXPECT_EQ(r.headers, headers);
  EXPECT_EQ(pages::serve({"GET", url + "?x=1", ""}).body, "<h1>hi</h1>");
  EXPECT_EQ(pages::serve({"GET", "pellora-page://localhost//" + path_of(url).substr(1), ""}).status, 200);
  expect_not_found(pages::serve({"HEAD", url, ""}), "HEAD");
  expect_not_found(pages::serve({"POST", url, ""}), "POST");
  expect_not_found(pages::serve({"GET", url + "x", ""}), "other key");

  for (int i = 0; i < 7; ++i) pages::keep("later");
  EXPECT_EQ(pages::serve({"GET", url, ""}).status, 200);
  pages::keep("ninth");
  expect_not_found(pages::serve({"GET", url, ""}), "pushed out");
}

TEST(Pages, MountedFoldersServeTheirFilesWithTheirTypes) {
  testing_support::TempDir a;
  auto root = fs::canonical(a.path());
  write_file(root / "site/index.html", "<link rel=stylesheet href=style.css>");
  write_file(root / "site/style.css", "p{}");
  write_file(root / "site/logo.svg", "<svg/>");
  write_file(root / "site/caf\xC3\xA9 menu.html", "menu");
  write_file(root / ".env", "TOKEN=1");

  auto url = pages::mount(root, "site/index.html");
  ASSERT_TRUE(url.starts_with("pellora-page://localhost/f/")) << url;
  auto token = path_of(url).substr(3, 32);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(url, "pellora-page://localhost/f/" + token + "/site/index.html");
  EXPECT_EQ(pages::mount(root, "site/caf\xC3\xA9 menu.html"),
            "pellora-page://localhost/f/" + token + "/site/caf%C3%A9%20menu.html");

  auto page = pages::serve({"GET", url, ""});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(page, "Content-Security-Policy"), "sandbox allow-scripts allow-forms allow-popups allow-modals");
  auto base = "pellora-page://localhost/f/" + token + "/";
  auto css = pages::serve({"GET", base + "site/style.css?v=2", ""});
  EXPECT_EQ(css.body, "p{}");
  const std::vector<std::pair<std::string, std::string>> css_headers = {
      {"Content-Type", "text/css; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
  EXPECT_EQ(css.headers, css_headers);
  EXPECT_EQ(header(pages::serve({"GET", base + "site/logo.svg", ""}), "Content-Security-Policy"),
            "sandbox allow-scripts allow-forms allow-popups allow-modals");
  EXPECT_EQ(pages::serve({"GET", base + "site/caf%C3%A9%20menu.html", ""}).body, "menu");

  expect_not_found(pages::serve({"GET", base + ".env", ""}), ".env");
  expect_not_found(pages::serve({"GET", base + "site/../.env", ""}), "climbing");
  expect_not_found(pages::serve({"GET", base + "site/%2E%2E/.env", ""}), "escaped climbing");
  expect_not_found(pages::serve({"GET", base, ""}), "empty file path");
  expect_not_found(pages::serve({"GET", "pellora-page://localhost/f/" + token, ""}), "token only");
  expect_not_found(pages::serve({"POST", url, ""}), "POST");
  expect_not_found(pages::serve({"GET", "pellora-page://localhost/f/0123/site/index.html", ""}), "unknown token");
}

TEST(Pages, ARemountKeepsItsTokenAndTheNinthFolderPushesOutTheOldest) {
  std::vector<std::unique_ptr<testing_support::TempDir>> dirs;
  for (int i = 0; i < 9; ++i) {
    dirs.push_back(std::make_unique<testing_support::TempDir>());
    write_file(dirs.back()->path() / "a.html", "a");
  }
  std::vector<std::string> urls;
  for (int i = 0; i < 8; ++i) urls.push_back(pages::mount(dirs[i]->path(), "a.html"));
  // Used again, the oldest moves to the newest place with the same token.
  EXPECT_EQ(pages::mount(dirs[0]->path(), "a.html"), urls[0]);
  pages::mount(dirs[8]->path(), "a.html");
  EXPECT_EQ(pages::serve({"GET", urls[0], ""}).status, 200);
  expect_not_found(pages::serve({"GET", urls[1], ""}), "pushed out");
  for (int i = 2; i < 8; ++i) EXPECT_EQ(pages::serve({"GET", urls[i], ""}).status, 200) << i;
}

TEST(Pages, EscapedKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(pages::escaped("a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(pages::escaped("a b/c?#%"), "a%20b%2Fc%3F%23%25");
  EXPECT_EQ(pages::escaped("\xC3\xA9"), "%C3%A9");
}
