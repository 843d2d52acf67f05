#include "tessel/connections.hpp"

#include <curl/curl.h>

#include <chrono>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/runtime.hpp"
#include "platform/timeline.hpp"
#include "platform/try.hpp"
#include "tessel/connect_flow.hpp"
#include "tessel/hosts.hpp"
#include "tessel/log.hpp"
#include "platform/test_network.hpp"
#include "tessel/window.hpp"

namespace tessel_connections {
namespace {

using tessel_hosts::APP_HOST;

constexpr long CONNECT_MS = 15'000;
constexpr long STALL_SECONDS = 30;  // pages: no byte for this long
constexpr long STATUSES_MS = 10'000;
constexpr long PAGE_MS = 120'000;  // a page that trickles in never holds the call longer
constexpr long MAX_REDIRECTS = 10;

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// One cookie jar shared by the requests of one call.
struct Jar {
  CURLSH* share = curl_share_init();
  std::mutex lock;
  Jar() {
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data, curl_lock_access, void* self) {
      static_cast<Jar*>(self)->lock.lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC,
                      +[](CURL*, curl_lock_data, void* self) { static_cast<Jar*>(self)->lock.unlock(); });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  }
  ~Jar() { curl_share_cleanup(share); }
};

size_t on_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Client {
  Jar jar;
  std::vector<std::string> cookie_lines;

  Fetched fetch(std::string_view path, bool json) {
    platform::runtime::may_block("a platform page");
    auto url = TRY(tessel_hosts::tessel_url(path));
    CURL* e = curl_easy_init();
    if (!e) return std::unexpected(std::string("the HTTP client could not start"));
    std::string body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = curl_slist_append(nullptr, json ? "Accept: application/json" : "Accept: text/html");
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, jar.share);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    for (const auto& line : cookie_lines) curl_easy_setopt(e, CURLOPT_COOKIELIST, line.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(tessel_hosts::USER_AGENT).c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect to an http sign-in page still tells "signed out"; the cookies
    // are Secure, so they never travel over it.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_MS);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, json ? STATUSES_MS : PAGE_MS);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    if (auto p = platform::test_network::proxy()) curl_easy_setopt(e, CURLOPT_PROXY, p->c_str());
    if (auto ca = platform::test_network::ca_file()) curl_easy_setopt(e, CURLOPT_CAINFO, ca->c_str());
    CURLcode rc = curl_easy_perform(e);
    long status = 0;
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    std::string final_url = effective ? effective : url;
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
    if (rc != CURLE_OK) return std::unexpected(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    auto parsed = tessel_hosts::parse(final_url);
    std::string host = parsed ? parsed->host.value_or("") : "", at = parsed ? parsed->path : "";
    tessel_window::note(fmt::format("connections: GET {} -> {} {}://{}{}", path, status,
                                    parsed ? parsed->scheme : "", host, at));
    if (host != APP_HOST) return std::unexpected(std::string(SIGNED_OUT));
    if (status >= 400) return std::unexpected(fmt::format("HTTP status {}", status));
    return Page{final_url, std::move(body)};
  }
};

std::string path_of(const std::string& url) {
  auto parsed = tessel_hosts::parse(url);
  return parsed ? parsed->path : "";
}

struct Three {
  Fetched agent_apps, connections, statuses;
};

Three fetch_three(Client& c) {
  auto a = std::async(std::launch::async, [&] { return c.fetch(CONTENT_PAGE, false); });
  auto b = std::async(std::launch::async, [&] { return c.fetch(OLD_PAGE, false); });
  auto s = c.fetch(STATUSES, true);
  return {a.get(), b.get(), std::move(s)};
}

}  // namespace

std::optional<std::string> switch_link(std::string_view html, std::string_view org) {
  std::string escaped(org);
  escaped = replace_all(escaped, "&", "&amp;");
  escaped = replace_all(escaped, "\"", "&quot;");
  escaped = replace_all(escaped, "'", "&#39;");
  escaped = replace_all(escaped, "<", "&lt;");
  escaped = replace_all(escaped, ">", "&gt;");
  std::string sought = fmt::format("\"Switch organization: {}\"", escaped);
  auto at = html.find(sought);
  if (at == std::string_view::npos) return std::nullopt;
  auto tag = html.rfind("<a ", at);
  if (tag == std::string_view::npos) return std::nullopt;
  auto href = html.find("href=\"", tag);
  if (href == std::string_view::npos) return std::nullopt;
  href += 6;
  auto end = html.find('"', href);
  if (end == std::string_view::npos) return std::nullopt;
  std::string address(html.substr(href, end - href));
  if (!address.starts_with(connect_flow::SWITCHER)) return std::nullopt;
  address = replace_all(address, "&quot;", "\"");
  address = replace_all(address, "&#39;", "'");
  address = replace_all(address, "&lt;", "<");
  address = replace_all(address, "&gt;", ">");
  address = replace_all(address, "&amp;", "&");
  return address;
}

Checked pages_from(const Fetched& agent_apps, const Fetched& connections, const Fetched& statuses) {
  Checked out;
  bool signed_out = false;
  auto take = [&](const Fetched& f, std::string_view layout, std::string_view expected,
                  std::string_view marker) -> platform::Value {
    if (!f) {
      out.notes.push_back(fmt::format("{}: not read ({})", layout, f.error()));
      if (f.error() == SIGNED_OUT) signed_out = true;
      return nullptr;
    }
    auto answered = path_of(f->url);
    if (answered != expected) {
      out.notes.push_back(fmt::format("{}: expected {}, Tessel answered {}: not in this organization, or moved", layout,
                                      expected, answered));
      return nullptr;
    }
    if (f->body.find(marker) == std::string::npos) {
      out.notes.push_back(
          fmt::format("{}: {} has no \"{}\" markup: Tessel may have changed the page", layout, expected, marker));
      return nullptr;
    }
    return f->body;
  };
  std::string_view content = CONTENT_PAGE.substr(0, CONTENT_PAGE.find('?'));
  auto a = take(agent_apps, connect_flow::NEW_LAYOUT_NAME, content, "connections-filter");
  auto c = take(connections, connect_flow::OLD_LAYOUT_NAME, OLD_PAGE, "connections_side_panel");
  platform::Value status = nullptr;
  std::optional<std::string> problem;
  if (!statuses) problem = fmt::format("not read ({})", statuses.error());
  else if (path_of(statuses->url) != STATUSES)
    problem = fmt::format("expected {}, Tessel answered {}", STATUSES, path_of(statuses->url));
  else {
    auto j = nlohmann::ordered_json::parse(statuses->body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
      problem = fmt::format("{} answered no JSON object: Tessel may have changed it", STATUSES);
    else status = platform::Value::parse(statuses->body);
  }
  if (problem) out.notes.push_back(fmt::format("statuses: {}", *problem));
  if (a.is_null() && c.is_null()) {
    std::string code(signed_out ? SIGNED_OUT : UNAVAILABLE);
    out.notes.push_back(fmt::format("layout: neither found ({})", code));
    out.answer = std::unexpected(code);
    return out;
  }
  std::vector<std::string_view> read;
  if (!a.is_null()) read.push_back(connect_flow::NEW_LAYOUT_NAME);
  if (!c.is_null()) read.push_back(connect_flow::OLD_LAYOUT_NAME);
  out.notes.push_back(fmt::format("layout: read {}", fmt::join(read, " and ")));
  // Keys in the listed order: agentApps, connections, connectionStatus.
  platform::Value pages = platform::Value::object();
  pages["agentApps"] = std::move(a);
  pages["connections"] = std::move(c);
  pages["connectionStatus"] = std::move(status);
  out.answer = std::move(pages);
  return out;
}

std::expected<platform::Value, std::string> connections_page(const std::optional<std::string>& org) {
  timeline::Span span("tessel connections: window and cookies");
  auto* w = tessel_window::webview();
  if (!w) return std::unexpected(std::string("no windows in this program"));
  auto tessel = [](const std::vector<tessel_window::Cookie>& cs) {
    std::vector<tessel_window::Cookie> out;
    for (const auto& c : cs)
      if (c.domain && tessel_hosts::sent_to_tessel(*c.domain)) out.push_back(c);
    return out;
  };
  std::vector<tessel_window::Cookie> cookies;
  if (w->exists(std::string(tessel_window::LABEL))) {
    if (auto cs = w->cookies()) cookies = tessel(*cs);
  } else {
    auto root = TRY(tessel_hosts::tessel_url("/"));
    if (auto built = tessel_window::build(root, false); !built) return std::unexpected(built.error());
    for (int read = 0; read <= 40; ++read) {
      if (read) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (auto cs = w->cookies()) cookies = tessel(*cs);
      if (!cookies.empty()) break;
    }
  }
  Client client;
  std::vector<std::string> names;
  for (const auto& c : cookies) {
    // Netscape lines: host-only cookies of the app host's root.
    client.cookie_lines.push_back(fmt::format("{}\tFALSE\t/\tTRUE\t0\t{}\t{}", APP_HOST, c.name, c.value));
    names.push_back(c.name);
  }
  tessel_window::note(fmt::format("connections: {} cookies for Tessel ({})", cookies.size(), fmt::join(names, ", ")));
  std::move(span).end(fmt::format("{} cookies", cookies.size()));

  timeline::Span reading("tessel connections: read");
  Three pages;
  if (!org) {
    pages = fetch_three(client);
  } else {
    auto switcher = std::async(std::launch::async, [&] { return client.fetch(connect_flow::SWITCHER, false); });
    pages = fetch_three(client);
    auto sw = switcher.get();
    if (auto link = sw ? switch_link(sw->body, *org) : std::nullopt) {
      timeline::note("tessel connections: switching organization");
      (void)client.fetch(*link, false);
      pages = fetch_three(client);
    }
  }
  auto checked = pages_from(pages.agent_apps, pages.connections, pages.statuses);
  for (const auto& n : checked.notes) tessel_window::note(fmt::format("connections: {}", n));
  if (checked.answer) std::move(reading).end("ok");
  else std::move(reading).end(checked.answer.error() == SIGNED_OUT ? "signed out" : "error");
  return checked.answer;
}

}  // namespace tessel_connections
