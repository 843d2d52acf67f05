#include "tessel/window.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>

#include "platform/lock.hpp"
#include "platform/os_open.hpp"
#include "platform/runtime.hpp"
#include "platform/timeline.hpp"
#include "tessel/connect_flow.hpp"
#include "tessel/hosts.hpp"
#include "tessel/log.hpp"
#include "tessel/session.hpp"

namespace tessel_window {
namespace {

Webview* WEBVIEW = nullptr;
std::atomic<std::uint32_t> POPUPS{0};
platform::PoisonMutex PENDING_LOCK;
std::optional<std::string> PENDING_LOGIN;

[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::_Exit(101);
}

auto pending_login() {
  auto g = PENDING_LOCK.lock();
  if (!g) stop(platform::POISONED);
  return std::move(*g);
}

Done no_windows() { return std::unexpected(std::string("no windows in this program")); }

const std::string& label() {
  static const std::string l(LABEL);
  return l;
}

std::string popup_prefix() { return fmt::format("{}-popup-", LABEL); }

// A thread of its own, as the handlers may not close their own window.
void on_thread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error&) {
    stop("failed to spawn thread");
  }
}

void close_later(const std::string& popup) {
  on_thread([popup] {
    if (auto* w = webview(); w && w->exists(popup)) (void)w->close(popup);
  });
}

std::optional<std::string> host_of(const std::string& url) {
  auto u = tessel_hosts::parse(url);
  if (!u) return std::nullopt;
  return u->host;
}

}  // namespace

void install(Webview* webview) { WEBVIEW = webview; }
Webview* webview() { return WEBVIEW; }

bool is_popup(std::string_view l) { return l.starts_with(popup_prefix()); }

Done open(const std::string& url) {
  auto* w = webview();
  if (!w) return no_windows();
  {
    auto g = pending_login();
    if (host_of(url) == tessel_hosts::LOGIN_HOST) PENDING_LOGIN = url;
    else PENDING_LOGIN.reset();
  }
  if (!w->exists(label())) return build(url, true);
  if (auto r = w->navigate(label(), url); !r) return r;
  if (auto r = w->show(label()); !r) return r;
  return w->focus(label());
}

Done build(const std::string& url, bool visible) {
  auto* w = webview();
  if (!w) return no_windows();
  timeline::Span created("tessel window: created");
  if (auto r = w->build_platform(visible); !r) return r;
  std::move(created).end("");
  timeline::Span restored("tessel window: session restored");
  auto count = tessel_session::restore(*w);
  std::move(restored).end(fmt::format("{} cookies", count));
  note(fmt::format("session restored: {} cookies", count));
  return w->navigate(label(), url);
}

std::expected<std::string, std::string> popup(const std::string& url) {
  auto* w = webview();
  if (!w) return std::unexpected(std::string("no windows in this program"));
  if (!tessel_hosts::popup_may_visit(url)) return std::unexpected(fmt::format("not opened in Pellora: {}", url));
  return fmt::format("{}{}", popup_prefix(), POPUPS.fetch_add(1));
}

void open_outside(std::string_view text) {
  auto url = tessel_hosts::parse(text);
  if (!url) return;
  note(fmt::format("left the window: {}://{}{}", url->scheme, url->host.value_or(""), url->path));
  if (url->scheme != "https" && url->scheme != "http") return;
  platform::runtime::post_blocking([u = std::string(text)] { (void)os_open::open_url(u); });
}

void close_all() {
  auto* w = webview();
  if (!w) return;
  for (const auto& l : w->labels())
    if (is_popup(l)) (void)w->close(l);
  if (w->exists(label())) (void)w->hide(label());
}

bool allow_navigation(const std::string& url) {
  if (auto report = connect_flow::runner_report(url)) {
    connect_flow::flow_reported(*report);
    return false;
  }
  if (connect_flow::hand_off(url)) return false;
  if (tessel_hosts::stays_in_window(url)) return true;
  auto stage = connect_flow::connect_stage();
  using S = connect_flow::Stage;
  if (url.starts_with("https:") && (stage == S::Started || stage == S::Authorizing || stage == S::Returned)) return true;
  open_outside(url);
  return false;
}

std::optional<std::string> new_window(const std::string& url) {
  if (connect_flow::hand_off(url)) return std::nullopt;
  auto made = popup(url);
  if (!made) {
    open_outside(url);
    return std::nullopt;
  }
  return *made;
}

void load_finished(const std::string& url) {
  auto* w = webview();
  if (!w) return;
  if (connect_flow::hand_off(url)) {
    w->eval(label(), "history.back()");
    return;
  }
  connect_flow::flow_loaded(url);
  auto parsed = tessel_hosts::parse(url);
  std::string host = parsed ? parsed->host.value_or("") : "", path = parsed ? parsed->path : "";
  timeline::note(fmt::format("tessel window: loaded {}{}", host, path));
  if (host != tessel_hosts::APP_HOST) return;
  {
    auto g = pending_login();
    if (PENDING_LOGIN) {
      auto login = std::move(*PENDING_LOGIN);
      PENDING_LOGIN.reset();
      (void)w->navigate(label(), login);
      return;
    }
  }
  on_thread([] {
    auto* w = webview();
    if (!w) return;
    auto kept = tessel_session::save(*w);
    if (kept.empty()) return;
    std::string names;
    for (const auto& n : kept) names += (names.empty() ? "" : ", ") + n;
    note(fmt::format("session kept: {}", names));
  });
  if (auto goal = connect_flow::take_goal()) w->eval(label(), connect_flow::hand_over(*goal));
  w->eval(label(), connect_flow::runner_script());
}

void close_requested() {
  if (auto* w = webview()) (void)w->hide(label());
  connect_flow::flow_closed();
}

bool popup_allow_navigation(const std::string& popup, const std::string& url) {
  if (connect_flow::hand_off(url)) {
    close_later(popup);
    return false;
  }
  if (url.starts_with("https:") || url.starts_with("about:")) return true;
  open_outside(url);
  return false;
}

void popup_new_window(const std::string& url) { open_outside(url); }

void popup_load_finished(const std::string& popup, const std::string& url) {
  if (connect_flow::hand_off(url)) {
    close_later(popup);
    return;
  }
  connect_flow::flow_loaded(url);
}

void popup_destroyed() { connect_flow::flow_closed(); }

}  // namespace tessel_window
