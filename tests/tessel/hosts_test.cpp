/*
 * Pins the host rules that decide which addresses may be opened, which stay in the window and
 * which cookies count as the platform's. tessel_url and login_url return a usable address or a
 * refusal text, while the other functions answer yes or no. Some of these take a whole URL and
 * others a bare host or cookie domain. Near misses are listed beside the accepted names, because a
 * loose prefix or suffix match would let them through.
 */
#include <gtest/gtest.h>

#include "tessel/hosts.hpp"

namespace {

using namespace tessel_hosts;

TEST(TesselHosts, PlatformPathsAndLoginPages) {
  EXPECT_EQ(tessel_url("/").value(), "https://tessel.vantorel.com/");
  EXPECT_EQ(tessel_url("/vantorel_plus/unified_tools?tab=agent_apps").value(),
            "https://tessel.vantorel.com/vantorel_plus/unified_tools?tab=agent_apps");
  // A path has to start with exactly one slash. With two, the text after them would be read as a
  // host when resolved as a URL.
  for (const char* bad : {"", "vantorel_plus", "//evil.example/x"})
    EXPECT_EQ(tessel_url(bad).error(), std::string("not an Tessel path: ") + bad);

  EXPECT_EQ(login_url("https://login.vantorel.com/device?code=AB").value(), "https://login.vantorel.com/device?code=AB");
  // The host is right here, so it is the plain http that gets this address refused.
  EXPECT_EQ(login_url("http://login.vantorel.com/device").error(),
            "not a Vantorel login page: http://login.vantorel.com/device");
  EXPECT_EQ(login_url("https://evil.example/device").error(), "not a Vantorel login page: https://evil.example/device");
  EXPECT_FALSE(login_url("not a url"));
}

TEST(TesselHosts, WhatStaysInTheWindow) {
  struct Case {
    const char* url;
    bool stays;
  };
  // Names match at a dot: a.b.vantorel.com stays, evilvantorel.com does not. A parent domain isn't
  // implied by its subdomain either, as api.workos.com stays and workos.com leaves.
  for (auto c : std::vector<Case>{{"about:blank", true},
                                  {"https://vantorel.com/", true},
                                  {"https://tessel.vantorel.com/x", true},
                                  {"https://a.b.vantorel.com/", true},
                                  {"https://evilvantorel.com/", false},
                                  {"http://tessel.vantorel.com/", false},
                                  {"https://api.workos.com/sso", true},
                                  {"https://workos.com/", false},
                                  {"https://x.authkit.app/", true},
                                  {"https://accounts.google.com/o", true},
                                  {"https://accounts.google.co.uk/", true},
                                  {"https://accounts.google.com.br/", true},
                                  {"https://accounts.google.de/", true},
                                  {"https://accounts.google.evil.com/", false},
                                  {"https://accounts.google.DE/", true},  // hosts compare in lower case
                                  {"https://accounts.youtube.com/", true},
                                  {"https://composio.dev/", true},
                                  {"https://backend.composio.dev/", true},
                                  {"https://login.microsoftonline.com/", true},
                                  {"https://login.live.com/", true},
                                  {"https://example.com/", false},
                                  {"javascript:alert(1)", false},
                                  {"mailto:a@b.c", false}})
    EXPECT_EQ(stays_in_window(c.url), c.stays) << c.url;
  // Popups are held to a looser rule: example.com may be visited here although it leaves the main
  // window, but http and javascript addresses are still refused.
  EXPECT_TRUE(popup_may_visit("https://example.com/"));
  EXPECT_TRUE(popup_may_visit("about:blank"));
  EXPECT_FALSE(popup_may_visit("http://example.com/"));
  EXPECT_FALSE(popup_may_visit("javascript:void(0)"));
}

TEST(TesselHosts, GoogleAccountsHostsAndPlatformCookies) {
  for (const char* h : {"accounts.google.com", "accounts.google.fr", "accounts.google.co.jp", "accounts.google.com.au"})
    EXPECT_TRUE(is_google_accounts(h)) << h;
  // After "accounts.google." the host must end in com, a two-letter country, or co or com plus a
  // country. The check itself is case-sensitive, so Co.uk fails here, while whole URLs are lowered
  // before they reach it.
  for (const char* h : {"accounts.google", "accounts.google.", "accounts.google.c", "accounts.google.org",
                        "accounts.google.co.uk.evil", "accounts.google.net.uk", "accounts.google.Co.uk", "xaccounts.google.com"})
    EXPECT_FALSE(is_google_accounts(h)) << h;
  EXPECT_TRUE(sent_to_tessel("vantorel.com"));
  // Leading dots are ignored, even two of them.
  EXPECT_TRUE(sent_to_tessel("..vantorel.com"));
  EXPECT_TRUE(sent_to_tessel(".tessel.vantorel.com"));
  // A cookie for the parent domain reaches the platform's host, but one for a sibling host does
  // not.
  EXPECT_FALSE(sent_to_tessel("other.vantorel.com"));
  EXPECT_FALSE(sent_to_tessel("workos.com"));
  EXPECT_TRUE(is_composio("composio.dev"));
  EXPECT_FALSE(is_composio("notcomposio.dev"));
}

}  // namespace
