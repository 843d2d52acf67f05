#pragma once
// What the platform window needs of the windowing shell: building windows,
// navigating, showing, scripts, and the cookies of the window's own store.
// The GTK shell provides the one real implementation; calls may come from any
// thread and the shell runs them on its UI thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessel_window {

struct Cookie {
  std::string name, value;
  std::optional<std::string> domain, path;
  bool expires = false;  // carries an Expires date (not a session cookie)
  bool max_age = false;  // carries a Max-Age
  bool secure = false, http_only = false;
};

// The window features of a window-opening request.
struct Features {
  std::optional<int> x, y, width, height;
};

using Done = std::expected<void, std::string>;

class Webview {
 public:
  virtual ~Webview() = default;
  // The platform window: its own data store, no command bridge, on "about:blank".
  virtual Done build_platform(bool visible) = 0;
  virtual bool exists(const std::string& label) = 0;
  virtual std::vector<std::string> labels() = 0;
  virtual Done navigate(const std::string& label, const std::string& url) = 0;
  virtual Done show(const std::string& label) = 0;
  virtual Done hide(const std::string& label) = 0;
  virtual Done focus(const std::string& label) = 0;
  virtual Done close(const std::string& label) = 0;
  virtual void eval(const std::string& label, const std::string& script) = 0;
  virtual std::expected<std::vector<Cookie>, std::string> cookies() = 0;
  virtual bool set_cookie(const Cookie& cookie) = 0;
};

// Installed once by the shell; none in programs without windows.
void install(Webview* webview);
Webview* webview();

}  // namespace tessel_window
