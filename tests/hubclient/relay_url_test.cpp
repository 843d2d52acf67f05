/*
 * Pins down how a Hub path is joined to a base address, which methods may be relayed and how the
 * client keeps its base and token. The functions are called directly, with no process, keyring or
 * Hub. Joining gives either a URL or an error, and a refusal must have both the right kind and a
 * text quoting the path exactly as it was given.
 */
#include <gtest/gtest.h>

#include "hub/client.hpp"

using hub::HubClient;
using hub::relay_method;
using hub::relay_url;

namespace {

// Each row sets exactly one of url and error; a null url sends it to the refusal branch of the
// loop.
struct UrlCase {
  const char* base;
  const char* path;
  const char* url;    // the joined URL, or null
  const char* error;  // the error's display text, or null
};

}  // namespace

TEST(RelayUrl, JoinsHubPathsAndRefusesTheRest) {
  const std::string B = "https://hub.example";
  // A segment that is "." or ".." is refused, also when its dots are percent-encoded in part or in
  // full, as in "/.%2E/x". Names such as "..ab" and "..." pass, and so do dots inside a query.
  // Spaces, control characters, backslashes and Unicode blanks such as U+00A0 and U+2028 are
  // refused, even in the query or fragment, whereas other non-ASCII text is percent-encoded: é
  // becomes %C3%A9. A leading "//" is refused because a URL parser would read a host name after
  // it.
  const UrlCase cases[] = {
      {"https://hub.example", "/", "https://hub.example/", nullptr},
      {"https://hub.example", "/sessions/s1?after=3", "https://hub.example/sessions/s1?after=3", nullptr},
      {"https://hub.example", "/..ab", "https://hub.example/..ab", nullptr},
      {"https://hub.example", "/a/...", "https://hub.example/a/...", nullptr},
      {"https://hub.example", "/search?q=../..", "https://hub.example/search?q=../..", nullptr},
      {"https://hub.example", "/a#frag", "https://hub.example/a#frag", nullptr},
      {"https://hub.example/api", "/me", "https://hub.example/api/me", nullptr},
      {"http://127.0.0.1:8470", "/x", "http://127.0.0.1:8470/x", nullptr},
      {"https://hub.example", "/caf\xC3\xA9?q=\xC3\xA9", "https://hub.example/caf%C3%A9?q=%C3%A9", nullptr},
      {"https://hub.example", "", nullptr, "refused:  is not a Hub path"},
      {"https://hub.example", "me", nullptr, "refused: me is not a Hub path"},
      {"https://hub.example", "?a=1", nullptr, "refused: ?a=1 is not a Hub path"},
      {"https://hub.example", "#a", nullptr, "refused: #a is not a Hub path"},
      {"https://hub.example", "//evil.example/x", nullptr, "refused: //evil.example/x is not a Hub path"},
      {"https://hub.example", "/.", nullptr, "refused: /. is not a Hub path"},
      {"https://hub.example", "/a/../b", nullptr, "refused: /a/../b is not a Hub path"},
      {"https://hub.example", "/a/./b", nullptr, "refused: /a/./b is not a Hub path"},
      {"https://hub.example", "/%2e%2e/x", nullptr, "refused: /%2e%2e/x is not a Hub path"},
      {"https://hub.example", "/%2E", nullptr, "refused: /%2E is not a Hub path"},
      {"https://hub.example", "/.%2E/x", nullptr, "refused: /.%2E/x is not a Hub path"},
      {"https://hub.example", "/a b", nullptr, "refused: /a b is not a Hub path"},
      {"https://hub.example", "/a?q=b c", nullptr, "refused: /a?q=b c is not a Hub path"},
      {"https://hub.example", "/a\xC2\xA0", nullptr, "refused: /a\xC2\xA0 is not a Hub path"},
      {"https://hub.example", "/a#x\xE2\x80\xA8", nullptr, "refused: /a#x\xE2\x80\xA8 is not a Hub path"},
      {"https://hub.example", "/a\\b", nullptr, "refused: /a\\b is not a Hub path"},
      {"https://hub.example", "/a\tb", nullptr, "refused: /a\tb is not a Hub path"},
      {"https://hub.example", "/a\xC2\x85", nullptr, "refused: /a\xC2\x85 is not a Hub path"},
      {"https://hub.example", "/a\x7f", nullptr, "refused: /a\x7f is not a Hub path"},
      {"file:///srv/hub", "/x", nullptr, "refused: /x is not a Hub path"},
      {"https://hub.example?q=1", "/x", "https://hub.example/?q=1/x", nullptr},
  };
  for (const auto& c : cases) {
    auto got = relay_url(c.base, c.path);
    if (c.url) {
      ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().display();
      EXPECT_EQ(*got, c.url) << c.path;
    } else {
      ASSERT_FALSE(got.has_value()) << c.path << " gave " << *got;
      EXPECT_EQ(got.error().kind(), hub::HubError::Kind::Refused) << c.path;
      EXPECT_EQ(got.error().display(), c.error);
    }
  }
}

TEST(RelayUrl, PathRefusalsComeBeforeABadBase) {
  // Both the base and the path are bad here, and the path's error wins. With a good path the same
  // base gives Unreachable instead.
  EXPECT_EQ(relay_url("not a url", "/..").error().display(), "refused: /.. is not a Hub path");
  auto bad = relay_url("not a url", "/x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), hub::HubError::Kind::Unreachable);
  // Only the beginning is compared; what follows is the detail of why the address could not be
  // used.
  EXPECT_TRUE(bad.error().display().starts_with("unreachable: not a url: ")) << bad.error().display();
}

TEST(RelayMethod, OnlyTheFiveMethodsAsSpelled) {
  // Methods match by exact case, so "get" and "Post" are refused. The empty method is refused too,
  // leaving a message that ends in a space.
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) EXPECT_EQ(relay_method(m).value(), m);
  for (const char* m : {"get", "HEAD", "OPTIONS", "Post", ""})
    EXPECT_EQ(relay_method(m).error().display(), std::string("refused: method ") + m);
}

TEST(HubClientBase, TrailingSlashesAreRemoved) {
  // All trailing slashes go, not just one, so that a path starting with "/" can be appended
  // directly.
  EXPECT_EQ(HubClient("https://hub.example///", "t").base(), "https://hub.example");
  EXPECT_EQ(HubClient("https://hub.example/api/", "").base(), "https://hub.example/api");
  // A base of nothing but slashes becomes empty; the constructor reports no error for it.
  EXPECT_EQ(HubClient("/", "").base(), "");
  EXPECT_EQ(HubClient("///", "").base(), "");
  // The token is kept as given, with its blanks.
  EXPECT_EQ(HubClient("https://hub.example", " tok ").token(), " tok ");
}
