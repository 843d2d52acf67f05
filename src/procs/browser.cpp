/*
 * Carries one page request to a Python driver process and turns what the driver leaves behind into
 * an Outcome. run() makes sure of the install first; drive() then puts the driver script in the
 * folder, writes a numbered request file, starts the venv's interpreter and reads the answer file
 * with the same number. request_of() and answer_of() are the two ends of that exchange. Calls
 * share the folder, so the number from call_number() keeps their files apart. env_for() also
 * serves the install steps, so the browser is looked for where it was installed.
 */
#include "procs/browser.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "generated/browser_driver.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "procs/browser_install.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::Outcome;
using platform::Value;

namespace browser {

namespace {

// 8 MiB, well above what answer_of() lets through: three images of 320000 characters and 16000
// more for the rest come to 976000 characters.
constexpr std::size_t ANSWER_BYTES = std::size_t{8} << 20;

// Nanoseconds since the epoch, strictly increasing within this process so
// that calls at once never share their request and answer files.
std::uint64_t call_number() {
  static std::atomic<std::uint64_t> last{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::uint64_t n = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  std::uint64_t prev = last.load();
  while (true) {
    // With last at 1000, a clock reading of 1200 gives 1200, while 990 (the clock was set back)
    // gives 1001. When another thread gets in first, the failed exchange reloads prev and the
    // number is worked out again.
    std::uint64_t next = std::max(n, prev + 1);
    if (last.compare_exchange_weak(prev, next)) return next;
  }
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto line : platform::text::split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
  }
  return out;
}

bool blank(std::string_view s) { return platform::text::trim(platform::text::lossy(s)).empty(); }

// The last `n` non-blank lines, the last first, joined with " | ".
std::string last_lines(std::string_view text, std::size_t n, std::size_t max_chars) {
  // The newest line goes first, so the cut at max_chars loses the oldest text: "a\n\nb\nc\n" with
  // n = 2 gives "c | b".
  auto lines = lines_of(text);
  std::string out;
  std::size_t taken = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && taken < n; ++it) {
    if (blank(*it)) continue;
    if (taken++) out += " | ";
    out += *it;
  }
  return std::string(platform::text::first_chars(out, max_chars));
}

}  // namespace

// The array's size less one, because the closing NUL is not part of the script.
std::string_view driver_text() { return {browser_text::DRIVER_PY, sizeof(browser_text::DRIVER_PY) - 1}; }

fs::path python_of(const fs::path& folder) { return folder / "venv" / "bin" / "python"; }

std::vector<std::pair<std::string, std::string>> env_for(const fs::path& folder) {
  constexpr std::string_view SYSTEM = "/usr/bin:/bin:/usr/sbin:/sbin";
  const char* own = std::getenv("PATH");
  // The user's own PATH comes first and the system folders are the fallback; a PATH that is unset,
  // empty or not UTF-8 is left out altogether.
  std::string path = own && *own && platform::text::is_utf8(own) ? fmt::format("{}:{}", own, SYSTEM)
                                                                 : std::string(SYSTEM);
  return {
      {"PLAYWRIGHT_BROWSERS_PATH", (folder / "ms-playwright").string()},
      {"PYTHONNOUSERSITE", "1"},
      {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
      {"NO_COLOR", "1"},
      {"UV_PYTHON_INSTALL_DIR", (folder / "python").string()},
      {"UV_CACHE_DIR", (folder / "uv-cache").string()},
      {"PATH", path},
  };
}

// Args that aren't an object count as having no members, so the request still holds an action and
// the prefixes. Every kind other than browser.screenshot becomes a fetch.
Value request_of(std::string_view kind, const Value& args, const std::vector<std::string>& prefixes) {
  Value r = Value::object();
  if (args.is_object())
    for (const auto& [k, v] : args.items())
      if (k != "action" && k != "prefixes") r[k] = v;
  r["action"] = kind == "browser.screenshot" ? "screenshot" : "fetch";
  r["prefixes"] = prefixes;
  return r;
}

Outcome answer_of(std::string_view text) {
  auto lines = lines_of(text);
  std::string_view last;
  // Only the last non-blank line is taken as the answer; whatever was written before it is
  // ignored.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!blank(*it)) {
      last = *it;
      break;
    }
  auto answer = platform::Sorted::parse(platform::text::lossy(last), nullptr, false);
  if (last.empty() || answer.is_discarded() || !answer.is_object()) return failed("the browser gave no answer");

  auto ok = answer.find("ok");
  // Success needs a real boolean true: {"ok": 1} goes on to the error branch below.
  if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
    auto v = answer.find("value");
    platform::Sorted value = v == answer.end() ? platform::Sorted::object() : *v;
    if (value.is_object()) {
      auto images = value.find("images");
      if (images != value.end() && images->is_array()) {
        // Four images are too many whatever their size, and one image over IMAGE_DATA_CHARS is
        // enough to turn the whole answer down; nothing is trimmed to fit.
        bool too_large = images->size() > MAX_IMAGES;
        for (const auto& image : *images) {
          if (!image.is_object()) continue;
          auto data = image.find("data");
          if (data != image.end() && data->is_string() &&
              platform::text::chars(data->get_ref<const std::string&>()) > IMAGE_DATA_CHARS)
            too_large = true;
        }
        if (too_large) return failed("the screenshot was too large to send: ask for less");
      }
      // Images have their own limit above, so they are taken out of a copy before the remaining
      // members are measured against VALUE_CHARS.
      platform::Sorted without = value;
      without.erase("images");
      if (client_calls::json_chars(without) > VALUE_CHARS)
        return failed("the result was too large to send: ask for less");
    } else if (client_calls::json_chars(value) > VALUE_CHARS) {
      return failed("the result was too large to send: ask for less");
    }
    return Outcome::of(platform::sorted(value));
  }
  auto e = answer.find("error");
  std::string message = e != answer.end() && e->is_string() ? e->get<std::string>() : "the browser failed";
  message = std::string(platform::text::first_chars(message, 500));
  constexpr std::string_view REFUSED = "refused: ";
  // The prefix separates a refusal from a failure: "refused: not allowed" becomes a refusal
  // reading "not allowed". The 500-character cut comes before this and counts the prefix.
  if (message.starts_with(REFUSED)) return client_calls::refused(message.substr(REFUSED.size()));
  return failed(message);
}

std::expected<void, std::string> place_driver(const fs::path& folder) {
  platform::runtime::may_block("writing the browser's driver");
  const fs::path path = folder / "browser_driver.py";
  // Asking for one byte more than the driver's length keeps a longer file that merely begins with
  // the same text from comparing equal.
  auto now = platform::files::read_up_to(path, driver_text().size() + 1);
  if (now && *now == driver_text()) return {};
  return platform::files::write_atomic(path, driver_text());
}

Outcome run(const fs::path& folder, std::string_view kind, const Value& args, const std::vector<std::string>& prefixes,
            const commands::Sink& sink) {
  // install() hands back an Outcome only when it failed; none means the driver can be started.
  if (auto stop = install(folder, sink)) return *stop;
  return drive(folder, kind, args, prefixes);
}

Outcome drive(const fs::path& folder, std::string_view kind, const Value& args,
              const std::vector<std::string>& prefixes, unsigned limit_s) {
  platform::runtime::may_block("running the browser's driver");
  if (auto placed = place_driver(folder); !placed)
    return failed(fmt::format("the browser's driver couldn't be written: {}", placed.error()));
  const std::uint64_t n = call_number();
  const fs::path request = folder / fmt::format("request-{}.json", n);
  const fs::path answer = folder / fmt::format("answer-{}.json", n);
  if (auto w = platform::files::write_atomic(request, platform::lossy_text(request_of(kind, args, prefixes)), false);
      !w)
    return failed(fmt::format("the browser's request couldn't be written: {}", w.error()));

  commands::Command c;
  c.program = python_of(folder).string();
  // -I runs Python isolated: PYTHON* variables, the user's site folder and the script's own folder
  // don't affect its imports.
  c.args = {"-I", (folder / "browser_driver.py").string(), request.string(), answer.string()};
  c.cwd = folder;
  for (auto& [k, v] : env_for(folder)) c.set(k, v);
  auto ran = commands::stream(c, limit_s, nullptr);

  std::string text;
  if (auto got = platform::files::read_up_to(answer, ANSWER_BYTES)) text = std::move(*got);
  std::error_code ec;
  // Both files go before the result is looked at, so the failure returns below leave none behind;
  // an error in removing them is ignored.
  fs::remove(request, ec);
  fs::remove(answer, ec);

  if (!ran) return ran.error();
  if (ran->timed_out) return failed(fmt::format("the page took over {} s: try it again, or a lighter page", limit_s));
  // An answer counts even when the driver exited with a non-zero code; the exit code and stderr
  // are reported only when the answer file gave nothing.
  if (!blank(text)) return answer_of(text);
  std::string code = ran->exited ? fmt::format("Some({})", ran->code) : "None";
  return failed(fmt::format("the browser gave no answer (exit code {}): {}", code,
                            last_lines(ran->stderr_text, 3, 300)));
}

}  // namespace browser
