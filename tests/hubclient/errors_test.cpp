#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hub/client.hpp"
#include "hub/errors.hpp"
#include "hub/stand_in.hpp"

using hub::HubClient;
using hub::HubError;
using platform::Value;
using test_hub::Reply;

TEST(HubErrors, DisplayTextsAndSerializedForms) {
  struct Case {
    HubError error;
    const char* display;
    const char* json;
  };
  // The status is null where the error carries no HTTP status, such as unreachable or setup. For
  // http errors, detail is filled only when the body is JSON with a string under "detail":
  // {"detail":"boom"} gives "boom", while plain words or a nested object give null. The message
  // keeps the raw body in each case. A rejected error shows its bare text, without a prefix.
  const Case cases[] = {
      {HubError::unreachable("Connection refused"), "unreachable: Connection refused",
       R"({"detail":null,"message":"unreachable: Connection refused","status":null})"},
      {HubError::auth(), "auth: the Hub rejected the token",
       R"({"detail":null,"message":"auth: the Hub rejected the token","status":401})"},
      {HubError::not_found("/sessions/x"), "not_found: /sessions/x",
       R"({"detail":null,"message":"not_found: /sessions/x","status":404})"},
      {HubError::rejected(409, "already answered"), "already answered",
       R"({"detail":"already answered","message":"already answered","status":409})"},
      {HubError::too_large("the file is over 25 MiB"), "too_large: the file is over 25 MiB",
       R"({"detail":null,"message":"too_large: the file is over 25 MiB","status":null})"},
      {HubError::http(500, R"({"detail":"boom"})"), R"(http 500: {"detail":"boom"})",
       R"({"detail":"boom","message":"http 500: {\"detail\":\"boom\"}","status":500})"},
      {HubError::http(400, "plain words"), "http 400: plain words",
       R"({"detail":null,"message":"http 400: plain words","status":400})"},
      {HubError::http(403, R"({"detail":{"why":1}})"), R"(http 403: {"detail":{"why":1}})",
       R"({"detail":null,"message":"http 403: {\"detail\":{\"why\":1}}","status":403})"},
      {HubError::stream("the stream fell silent"), "stream: the stream fell silent",
       R"({"detail":null,"message":"stream: the stream fell silent","status":null})"},
      {HubError::setup("settings: not configured"), "settings: not configured",
       R"({"detail":null,"message":"settings: not configured","status":null})"},
      {HubError::refused("method get"), "refused: method get",
       R"({"detail":null,"message":"refused: method get","status":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // Comparing the dumped text also fixes the key order: detail, message, status.
    EXPECT_EQ(c.error.to_json().dump(), c.json);
  }
}

TEST(HubCheck, EveryStatusBecomesItsError) {
  test_hub::Hub hub;
  struct Case {
    int status;
    std::string body;
    const char* display;  // null: success
    // Left at its default in the success rows, where the loop moves on before reading it.
    HubError::Kind kind;
  };
  // The statuses 409, 413, 415, 422, 502 and 503 become Rejected and show the Hub's detail if it
  // is a string, else a fixed sentence: 415 with the number 7 gets the sentence, 502 with
  // "upstream" gets "upstream". Next to them, 504 and 500 stay plain http errors with the body in
  // the text. In the 400 row the byte FF is not valid UTF-8 and comes out as EF BF BD, the
  // replacement character.
  const Case cases[] = {
      {200, R"({"a":1})", nullptr, {}},
      {201, "", nullptr, {}},
      {401, R"({"detail":"no"})", "auth: the Hub rejected the token", HubError::Kind::Auth},
      {404, R"({"detail":"gone"})", "not_found: /api/probe", HubError::Kind::NotFound},
      {409, R"({"detail":"already answered"})", "already answered", HubError::Kind::Rejected},
      {413, "too big", "The Hub rejected the request.", HubError::Kind::Rejected},
      {415, R"({"detail":7})", "The Hub rejected the request.", HubError::Kind::Rejected},
      {422, R"({"detail":{"loc":["body"]}})", "The Hub rejected the request.", HubError::Kind::Rejected},
      {502, R"({"detail":"upstream"})", "upstream", HubError::Kind::Rejected},
      {503, "", "The Hub rejected the request.", HubError::Kind::Rejected},
      {504, R"({"detail":"late"})", R"(http 504: {"detail":"late"})", HubError::Kind::Http},
      {500, "", "http 500: ", HubError::Kind::Http},
      {400, "bad \xFF input", "http 400: bad \xEF\xBF\xBD input", HubError::Kind::Http},
      {403, "forbidden", "http 403: forbidden", HubError::Kind::Http},
  };
  // The base has a path of its own, so the 404 row must name /api/probe: base path included, query
  // left out.
  HubClient client(hub.url() + "/api", "tok");
  for (const auto& c : cases) {
    // Each row replaces the answer set by the row before, so one path serves the whole table.
    hub.answer("GET", "/api/probe", Reply{c.status, c.body});
    auto got = client.request("GET", "/probe?x=1");
    if (!c.display) {
      // The streamed text is evaluated only if the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(got.has_value()) << c.status << ": " << got.error().display();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.status;
    EXPECT_EQ(got.error().kind(), c.kind) << c.status;
    EXPECT_EQ(got.error().display(), c.display) << c.status;
    if (c.status == 409 || c.status == 502) {
      EXPECT_EQ(got.error().status(), c.status);
    }
  }
}

// The error names /moved/here, the last path asked, without its query; naming /old would hide
// which address was missing.
TEST(HubCheck, NotFoundNamesThePathThatAnsweredAfterRedirects) {
  test_hub::Hub hub;
  hub.answer("GET", "/old", Reply{302, "", "text/plain", {{"Location", "/moved/here?q=1"}}});
  hub.answer("GET", "/moved/here", Reply{404, "{}"});
  auto got = HubClient(hub.url(), "").request("GET", "/old");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(), "not_found: /moved/here");
}

// 301, 302 and 303 go on as a GET without the body, 307 and 308 repeat the
// request; any other 3xx is the answer, even with a Location. The token goes
// only to the Hub's own origin.
TEST(HubCheck, RedirectsFollowTheFiveCodesOnly) {
  // Two Hubs on different ports are two different origins, which the token check further down
  // relies on.
  test_hub::Hub hub, other;
  struct Case {
    int code;
    const char* method;
    // The target is given an answer for this method. A client that keeps POST after a 301 would
    // show up in the method check.
    const char* to;      // the method that reaches the target, or null: not followed
    bool body;           // the target gets the body
  };
  const Case cases[] = {
      {301, "POST", "GET", false},   {302, "PUT", "GET", false},     {303, "DELETE", "GET", false},
      {303, "GET", "GET", false},    {307, "PATCH", "PATCH", true},  {308, "POST", "POST", true},
      {300, "GET", nullptr, false},  {304, "GET", nullptr, false},   {305, "GET", nullptr, false},
      {306, "POST", nullptr, false},
  };
  Value body = {{"a", 1}};
  for (const auto& c : cases) {
    std::string from = fmt::format("/r{}", c.code);
    hub.answer(c.method, from, Reply{c.code, "moved", "text/plain", {{"Location", "/target"}}});
    // For codes that must not be followed, the target still answers GET with success. A client
    // that followed one anyway would get a value and fail the first assertion.
    hub.answer(c.to ? c.to : "GET", "/target", Reply{200, R"({"here":1})"});
    // Makes the counts below belong to one case: two requests when followed, one when not.
    hub.clear_requests();
    // The body goes along with every method, GET included, so each followed case shows whether it
    // was dropped or repeated.
    auto got = HubClient(hub.url(), "tok").request(c.method, from, &body);
    auto reqs = hub.requests();
    if (!c.to) {
      ASSERT_FALSE(got.has_value()) << c.code;
      // A 304 has no body by its nature.
      EXPECT_EQ(got.error().display(), fmt::format("http {}: {}", c.code, c.code == 304 ? "" : "moved"));
      EXPECT_EQ(reqs.size(), 1u) << c.code;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.code << ": " << got.error().display();
    EXPECT_EQ(*got, Value({{"here", 1}})) << c.code;
    ASSERT_EQ(reqs.size(), 2u) << c.code;
    EXPECT_EQ(reqs[1].method, c.to) << c.code;
    EXPECT_EQ(reqs[1].body, c.body ? R"({"a":1})" : "") << c.code;
    // The content type must go together with the body; a redirected GET that kept it would
    // describe a body it doesn't have.
    EXPECT_EQ(reqs[1].header("content-type").has_value(), c.body) << c.code;
    EXPECT_EQ(reqs[1].header("authorization"), "Bearer tok") << c.code;
  }

  // The same kind of redirect, but to the other Hub: it is followed, and the token is left behind.
  hub.answer("GET", "/away", Reply{302, "", "text/plain", {{"Location", other.url() + "/there"}}});
  other.answer("GET", "/there", Reply{200, "{}"});
  ASSERT_TRUE(HubClient(hub.url(), "tok").request("GET", "/away").has_value());
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("authorization").has_value());

  // The target is the path itself, so following it would never end; the client has to give up, and
  // reports that as unreachable.
  hub.answer("GET", "/loop", Reply{302, "", "text/plain", {{"Location", "/loop"}}});
  auto loop = HubClient(hub.url(), "").request("GET", "/loop");
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().kind(), HubError::Kind::Unreachable);
  // A redirect to a scheme other than HTTP also ends as unreachable, and not as an http 302 error.
  hub.answer("GET", "/ftp", Reply{302, "", "text/plain", {{"Location", "ftp://127.0.0.1/x"}}});
  EXPECT_EQ(HubClient(hub.url(), "").request("GET", "/ftp").error().kind(), HubError::Kind::Unreachable);
}
