#pragma once
// A window system in memory for the platform window's rules: it records what
// the rules ask of the windows and keeps a cookie store. The real GTK windows
// are driven by the end-to-end suite.
#include <mutex>
#include <string>
#include <vector>

#include "tessel/webview.hpp"

namespace tessel_test {

struct FakeWebview : tessel_window::Webview {
  std::mutex lock;
  std::vector<std::string> calls;  // "build visible", "navigate tessel URL", "eval tessel SCRIPT", ...
  std::vector<std::string> windows;
  std::vector<tessel_window::Cookie> jar;
  bool cookies_fail = false;
  int cookie_reads = 0;

  void log(std::string s) {
    std::lock_guard g(lock);
    calls.push_back(std::move(s));
  }
  tessel_window::Done build_platform(bool visible) override {
    log(visible ? "build visible" : "build hidden");
    std::lock_guard g(lock);
    windows.push_back("tessel");
    return {};
  }
  bool exists(const std::string& label) override {
    std::lock_guard g(lock);
    return std::find(windows.begin(), windows.end(), label) != windows.end();
  }
  std::vector<std::string> labels() override {
    std::lock_guard g(lock);
    return windows;
  }
  tessel_window::Done navigate(const std::string& l, const std::string& url) override {
    log("navigate " + l + " " + url);
    return {};
  }
  tessel_window::Done show(const std::string& l) override {
    log("show " + l);
    return {};
  }
  tessel_window::Done hide(const std::string& l) override {
    log("hide " + l);
    return {};
  }
  tessel_window::Done focus(const std::string& l) override {
    log("focus " + l);
    return {};
  }
  tessel_window::Done close(const std::string& l) override {
    log("close " + l);
    std::lock_guard g(lock);
    std::erase(windows, l);
    return {};
  }
  void eval(const std::string& l, const std::string& script) override { log("eval " + l + " " + script.substr(0, 40)); }
  std::expected<std::vector<tessel_window::Cookie>, std::string> cookies() override {
    std::lock_guard g(lock);
    ++cookie_reads;
    if (cookies_fail) return std::unexpected(std::string("no store"));
    return jar;
  }
  bool set_cookie(const tessel_window::Cookie& c) override {
    std::lock_guard g(lock);
    jar.push_back(c);
    return true;
  }
  std::vector<std::string> take_calls() {
    std::lock_guard g(lock);
    auto out = std::move(calls);
    calls.clear();
    return out;
  }
};

}  // namespace tessel_test
