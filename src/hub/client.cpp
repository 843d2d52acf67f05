/*
 * Builds requests to the Hub, sends them and turns the answers into JSON, bytes or a HubError. A
 * relayed call first has its method and path checked, then goes out with the bearer token, and its
 * answer passes through check before the body is read. The file, package and proposal calls share
 * the same check but build their own requests. A client holds just its address and token, and its
 * calls are const, so they leave no state behind for each other.
 */
#include "hub/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "hub/settings.hpp"
#include "hub/timing.hpp"
#include "hub/url.hpp"
#include "local_config/home.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "platform/try.hpp"
#include "platform/words.hpp"

namespace hub {
namespace {

// Control characters, DEL and the C1 range, the backslash and white space are refused in raw form;
// a space has to arrive as "%20".
bool refused_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'\\' || platform::text::is_white_space(c);
}

// Both spellings of a dot count, in either case: "%2E." is lowered to "%2e.", becomes ".." and is
// caught. A name such as "..a" passes.
bool dot_segment(std::string_view seg) {
  std::string s = platform::text::ascii_lower(seg);
  // "%2e" becomes "." in place (erase, not replace: GCC 12 warns falsely,
  // -Wrestrict, on the replace at -O3).
  for (std::size_t at; (at = s.find("%2e")) != std::string::npos;) s.erase(at, 2)[at] = '.';
  return s == "." || s == "..";
}

// A path must start with exactly one "/", since "//host" would name another host. For
// "/a/../b?x=1" the loop sees "a", then "..", and refuses it.
bool bad_path(std::string_view path) {
  // npos is the largest value, so the smaller find result is the first "?" or "#", or the whole
  // path when there is neither. Dots in a query are therefore allowed.
  auto part = path.substr(0, std::min(path.find('?'), path.find('#')));
  if (part.empty() || part.front() != '/' || path.starts_with("//")) return true;
  for (std::size_t start = 1; start <= part.size();) {
    auto end = std::min(part.find('/', start), part.size());
    if (dot_segment(part.substr(start, end - start))) return true;
    start = end + 1;
  }
  // This scan covers the query and fragment too, and also refuses text that does not decode.
  for (std::size_t pos = 0; pos < path.size();) {
    auto c = platform::text::next_scalar(path, pos);
    if (!c || refused_char(*c)) return true;
  }
  return false;
}

// Bytes outside ASCII percent-encoded, as a browser sends them.
std::string encode_wide(std::string_view s) {
  std::string out;
  // The bytes are taken as unsigned, since a signed char above 0x7F would be negative and pass as
  // ASCII. "é" becomes "%C3%A9".
  for (unsigned char c : s) {
    if (c < 0x80) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// An empty text counts as blank, as all_of is true for no characters.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

}  // namespace

std::pair<std::string, std::string> bearer(const std::string& token) { return {"Authorization", "Bearer " + token}; }

// With the slashes gone, a path that starts with "/" can be appended directly without making "//".
HubClient::HubClient(std::string base, std::string token) : base_(std::move(base)), token_(std::move(token)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

// The match is exact and case-sensitive: "get" is refused.
std::expected<std::string, HubError> relay_method(std::string_view method) {
  for (std::string_view m : {"GET", "POST", "PUT", "PATCH", "DELETE"})
    if (m == method) return std::string(m);
  return std::unexpected(HubError::refused(fmt::format("method {}", method)));
}

// The path is checked as text first, then the joined URL is parsed and its origin compared with
// that of the base. The result is the URL as curl writes it after parsing, so what is sent is what
// was compared.
std::expected<std::string, HubError> relay_url(std::string_view base, std::string_view path) {
  auto refused = [&] { return std::unexpected(HubError::refused(fmt::format("{} is not a Hub path", path))); };
  if (bad_path(path)) return refused();
  Url b;
  // A base that does not parse is reported as unreachable, not refused, because the address is at
  // fault and not the path.
  if (CURLUcode rc = b.parse(std::string(base)); rc != CURLUE_OK)
    return std::unexpected(HubError::unreachable(fmt::format("{}: {}", base, curl_url_strerror(rc))));
  Url joined;
  if (joined.parse(std::string(base) + encode_wide(path)) != CURLUE_OK) return refused();
  auto ob = b.origin(), oj = joined.origin();
  if (!ob || !oj || *ob != *oj) return refused();
  auto text = joined.part(CURLUPART_URL);
  if (!text) return refused();
  return *text;
}

// An outcome without an answer becomes Unreachable. 401 and 404 have their own kinds and their
// bodies are not read; the remaining failures read theirs for the message.
std::expected<std::unique_ptr<http::Answer>, HubError> check(Outcome outcome) {
  if (!outcome) return std::unexpected(HubError::unreachable(outcome.error()));
  auto answer = std::move(*outcome);
  long status = answer->status();
  if (status >= 200 && status <= 299) return answer;
  if (status == 401) return std::unexpected(HubError::auth());
  if (status == 404) return std::unexpected(HubError::not_found(http::path_of(answer->url())));
  auto code = static_cast<std::uint16_t>(status);
  switch (status) {
    // For these statuses the Hub's "detail" text is the message: a 422 with {"detail":"Name
    // taken"} gives "Name taken". An unreadable body or one without such a text falls back to the
    // fixed sentence.
    case 409: case 413: case 415: case 422: case 502: case 503: {
      auto body = answer->read_all();
      auto detail = body ? detail_of(*body) : std::nullopt;
      return std::unexpected(HubError::rejected(code, detail.value_or("The Hub rejected the request.")));
    }
    // The body is kept as text, made valid where it is not, so HubError::detail can still look for
    // a "detail" in it.
    default: {
      auto body = answer->read_all();
      return std::unexpected(HubError::http(code, body ? platform::text::lossy(*body) : std::string()));
    }
  }
}

std::expected<platform::Value, HubError> read_json(http::Answer& answer, bool blank_is_null) {
  auto text = answer.read_all();
  if (!text) return std::unexpected(HubError::stream(text.error()));
  if (blank_is_null && blank(*text)) return platform::Value();
  auto parsed = platform::parse_outside(*text);
  if (!parsed) return std::unexpected(HubError::stream(parsed.error()));
  return platform::sorted(*parsed);
}

// Method and path are checked before anything is sent, so a refused call never reaches the
// network.
std::expected<platform::Value, HubError> HubClient::request(std::string_view method, std::string_view path,
                                                            const platform::Value* body) const {
  auto m = TRY(relay_method(method));
  auto url = TRY(relay_url(base_, path));
  http::Request r{m, url, {}, std::nullopt};
  if (!token_.empty()) r.headers.push_back(bearer(token_));
  // A null pointer sends neither body nor content type; a pointer to a JSON null sends the text
  // "null".
  if (body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = platform::sorted(*body).dump();
  }
  auto answer = TRY(check(http::send(r)));
  return read_json(*answer, true);
}

// The id is encoded as one segment, so it can't add path parts of its own. The whole content is
// held in memory.
std::expected<std::string, HubError> HubClient::download_file(std::string_view file_id) const {
  auto url = base_ + "/files/" + platform::text::percent_encode_segment(file_id) + "/content";
  auto answer = TRY(check(http::send({"GET", url, {bearer(token_)}, std::nullopt})));
  auto body = answer->read_all();
  if (!body) return std::unexpected(HubError::stream(body.error()));
  return std::move(*body);
}

namespace {

// Form encoding of a query value: unreserved bytes stay, a space is "+".
std::string form_encoded(std::string_view s) {
  // A literal "+" must be encoded because "+" stands for a space here: "1.0+b 2" becomes
  // "1.0%2Bb+2".
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// A header's value when it is visible ASCII (spaces and tabs allowed inside).
std::string visible(const std::optional<std::string>& v) {
  // One byte outside the allowed range empties the whole value, so no partial version or digest
  // gets through.
  if (!v) return "";
  for (unsigned char c : *v)
    if ((c < 0x20 && c != '\t') || c >= 0x7F) return "";
  return std::string(platform::text::trim(*v));
}

}  // namespace

std::expected<HubClient::Package, HubError> HubClient::skill_package(std::string_view handle,
                                                                     std::string_view version,
                                                                     std::uint64_t max_bytes) const {
  auto url = TRY(relay_url(base_, fmt::format("/tessel/skills/{}/package", handle)));
  auto answer = TRY(check(http::send({"GET", url + "?version=" + form_encoded(version), {bearer(token_)}, std::nullopt})));
  const auto too_large = [&] {
    return std::unexpected(HubError::too_large(fmt::format("/{} {}: the package is over 5 MB", handle, version)));
  };
  Package p{visible(answer->header("x-skill-version")), visible(answer->header("x-skill-sha256")), {}};
  // A declared length over the limit is refused before any of the body is read; a missing one
  // leaves it to the count below.
  if (auto declared = answer->content_length(); declared && *declared > max_bytes) return too_large();
  // Read piece by piece, so an endless body costs no more than the limit.
  for (std::string chunk;;) {
    switch (answer->next(chunk, timing().stall)) {
      case http::Answer::Got::chunk:
        // The size is tested before appending, so the collected body stays within max_bytes;
        // exactly max_bytes is accepted.
        if (p.body.size() + chunk.size() > max_bytes) return too_large();
        p.body += chunk;
        continue;
      case http::Answer::Got::end:
        return p;
      case http::Answer::Got::silent:
        // The stall limit is in milliseconds, so 30000 would read as 30 seconds.
        return std::unexpected(HubError::stream(
            fmt::format("the Hub sent nothing for {} seconds", timing().stall.count() / 1000)));
      case http::Answer::Got::failed:
        // After a failed read the chunk holds the error text, not body bytes.
        return std::unexpected(HubError::stream(chunk));
    }
  }
}

std::expected<platform::Value, HubError> HubClient::propose_skill(const platform::Value& proposal,
                                                                  std::string archive) const {
  // A proposal without a text handle still goes out, with the archive named ".tar.gz".
  const std::string handle = proposal.contains("handle") && proposal["handle"].is_string()
                                 ? proposal["handle"].get<std::string>()
                                 : std::string();
  http::Request r{"POST", {}, {bearer(token_)}, std::nullopt, {}};
  r.parts.push_back({"archive", std::move(archive), fmt::format("{}.tar.gz", handle), "application/gzip"});
  r.parts.push_back({"proposal", platform::lossy_text(proposal), std::nullopt, std::nullopt});
  auto url = TRY(relay_url(base_, "/skills/proposals"));
  r.url = url;
  auto answer = TRY(check(http::send(r)));
  return read_json(*answer, false);
}

// The address is tried without the token first, so a wrong address fails before the token is sent.
// Both bodies stay unread, as the status is enough.
std::expected<void, HubError> HubClient::verify() const {
  auto health = TRY(check(http::send({"GET", base_ + "/health", {}, std::nullopt})));
  auto sessions = TRY(check(http::send({"GET", base_ + "/sessions", {bearer(token_)}, std::nullopt})));
  return {};
}

// A missing address and a missing token give different texts, and neither needs a call to the Hub.
std::expected<HubClient, std::string> client() {
  auto dir = TRY(local_config::config_dir());
  auto url = TRY(settings::load(dir));
  if (!url) return std::unexpected(std::string("settings: not configured"));
  auto token = hub::token();
  if (!token) return std::unexpected(fmt::format("settings: no token in {}", platform::words::here("the Keychain")));
  return HubClient(*url, *token);
}

}  // namespace hub
