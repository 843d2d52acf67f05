#pragma once
// The platform window "tessel": how it is opened and built, which addresses
// may load in it, its pop-ups and what follows each page load. The shell
// calls the handlers below from its UI thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tessel/webview.hpp"

namespace tessel_window {

inline constexpr std::string_view LABEL = "tessel";
inline constexpr std::string_view TITLE = "Vantorel Tessel";
inline constexpr std::string_view POPUP_TITLE = "Connect an app — Vantorel";
inline constexpr int WIDTH = 1200, HEIGHT = 820;
inline constexpr std::string_view DATA_STORE = "pellora-tessel-1";

Done open(const std::string& url);
Done build(const std::string& url, bool visible);
// A new pop-up's label, or why none may open.
std::expected<std::string, std::string> popup(const std::string& url);
bool is_popup(std::string_view label);

void open_outside(std::string_view url);
// Closes every pop-up and hides the platform window.
void close_all();

// Handlers of the platform window.
bool allow_navigation(const std::string& url);
// The label of a pop-up built for the request, or none (denied).
std::optional<std::string> new_window(const std::string& url);
void load_finished(const std::string& url);
void close_requested();

// Handlers of a pop-up.
bool popup_allow_navigation(const std::string& label, const std::string& url);
void popup_new_window(const std::string& url);
void popup_load_finished(const std::string& label, const std::string& url);
void popup_destroyed();

}  // namespace tessel_window
