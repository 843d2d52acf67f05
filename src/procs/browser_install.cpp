/*
 * Builds the Python environment that the browser driver runs in, once per folder, and records
 * success in installed.json. install() takes the process-wide lock, returns at once if the mark
 * and interpreter are there, and otherwise clears the old venv, picks a maker and runs the
 * commands one by one through step(). Without a maker it fetches a uv archive, compares its digest
 * and only then unpacks it. An optional Outcome means failure when it holds something and success
 * when empty. The mark is written after the last command, so an interrupted install is started
 * over.
 */
#include "procs/browser_install.hpp"
#include "platform/digest.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>

#include "platform/dirs.hpp"
#include "platform/files.hpp"
#include "platform/home.hpp"
#include "platform/lock.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "platform/words.hpp"
#include "procs/browser.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::Outcome;
using Clock = std::chrono::steady_clock;

namespace browser {

namespace {

// Held for a whole install, the first check included; a failed holder leaves
// nothing that counts as installed, so the lock is taken all the same.
platform::PoisonMutex INSTALLING;

// SHA-256 of uv 0.12.22's Linux release archives, by processor; a processor
// without one gets no fetch.
struct Pinned {
  // The name is compared with Tools::processor, where tools_here() has already turned arm64 into
  // aarch64.
  std::string_view processor, sha256;
};
constexpr Pinned UV_DIGESTS[] = {
    {"x86_64", "b9980552309f09c15172b8be828555e375097f16deb459795ce7bfd200380f0b"},
    {"aarch64", "6f66a14e8239871fb477f9746c941fedfa77e8fe28a8bc7c07e1dc7f53a66712"},
};

std::optional<std::string> home_now() {
  auto h = home::user_home("HOME");
  // An empty HOME counts as none; otherwise "~/.local/bin" would turn into a path relative to the
  // current folder.
  if (h && h->empty()) return std::nullopt;
  return h;
}

// Asks only whether the path exists, not whether it can be run; an error in looking counts as
// absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string joined(const std::vector<std::string>& args, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < args.size() && i < n; ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

std::string base_text() {
  return fmt::format("install Pellora's browser (Playwright {} and headless Chromium, {}, once)", PLAYWRIGHT,
                     INSTALL_SIZE);
}

constexpr std::string_view NEITHER_HERE = "this computer has neither uv nor Python 3";
// Stops the build when the phrase doesn't begin with the wording that words::here() gives for this
// system.
static_assert(NEITHER_HERE.starts_with(platform::words::here("this Mac")));

// The last `n` non-blank lines, the last first, joined with " | ".
std::string tail_lines(std::string_view text, std::size_t n, std::size_t max_chars) {
  auto lines = platform::text::split(text, '\n');
  std::string out;
  std::size_t taken = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && taken < n; ++it) {
    std::string_view line = *it;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (platform::text::trim(line).empty()) continue;
    if (taken++) out += " | ";
    out += line;
  }
  return std::string(platform::text::first_chars(out, max_chars));
}

}  // namespace

Tools tools_here() {
  Tools t;
  auto home = home_now();
  for (std::string_view place : {"~/.local/bin", "~/.cargo/bin", "/opt/homebrew/bin", "/usr/local/bin"}) {
    if (place.starts_with("~/")) {
      if (home) t.uv_places.push_back(fs::path(*home) / std::string(place.substr(2)));
    } else {
      t.uv_places.emplace_back(place);
    }
  }
  // On this system /usr/bin/python3 is a real interpreter, not a stub that
  // offers to install developer tools.
  t.python_places = {"/opt/homebrew/bin/python3", "/usr/local/bin/python3", "/usr/bin/python3"};
  utsname u{};
  if (::uname(&u) == 0) t.processor = u.machine;
  if (t.processor == "arm64") t.processor = "aarch64";
  // A processor without a row here, or with a digest that isn't 64 characters long, leaves
  // download empty; install() then asks the user to install uv instead of fetching it.
  for (const auto& pin : UV_DIGESTS)
    if (pin.processor == t.processor && pin.sha256.size() == 64) {
      std::string folder = fmt::format("uv-{}-unknown-linux-gnu", t.processor);
      t.download = UvDownload{
          fmt::format("https://github.com/astral-sh/uv/releases/download/{}/{}.tar.gz", UV_VERSION, folder),
          std::string(pin.sha256), folder};
    }
  return t;
}

// The order is the preference: uv in its known places, uv on PATH, then Python. The flag in the
// result decides which commands install() runs. Tests can pass their own check as usable.
std::optional<Maker> maker(const Tools& tools, const std::function<bool(const fs::path&)>& usable) {
  for (const auto& dir : tools.uv_places)
    if (usable(dir / "uv")) return Maker{dir / "uv", true};
  if (tools.search_path)
    if (const char* path = std::getenv("PATH"))
      for (auto dir : platform::text::split(path, ':'))
        if (!dir.empty() && usable(fs::path(std::string(dir)) / "uv")) return Maker{fs::path(std::string(dir)) / "uv", true};
  for (const auto& py : tools.python_places)
    if (usable(py)) return Maker{py, false};
  return std::nullopt;
}

bool installed(const fs::path& folder) {
  auto text = platform::files::read_small(folder / "installed.json", 64 * 1024);
  if (!text) return false;
  auto mark = platform::Sorted::parse(*text, nullptr, false);
  if (!mark.is_object()) return false;
  auto p = mark.find("playwright");
  // The version must match exactly, so a changed PLAYWRIGHT makes an older install count as absent
  // and it is built again. The interpreter is checked too, because the mark can outlive a deleted
  // venv.
  return p != mark.end() && p->is_string() && p->get<std::string>() == PLAYWRIGHT && present(python_of(folder));
}

std::string install_command() { return install_command(tools_here()); }

std::string install_command(const Tools& tools) {
  // Follows the same choice as install(): the fetch is mentioned only when no maker is found and a
  // download exists. With neither, the plain text is given and install() itself reports what is
  // needed.
  if (maker(tools, present) || !tools.download) return base_text();
  return fmt::format("{}, first fetching uv {} from GitHub (about 20 MB, with the Python it brings): {}", base_text(),
                     UV_VERSION, NEITHER_HERE);
}

std::string sha256_of(std::string_view bytes) { return platform::sha256_hex(bytes); }

unsigned step_limit(long long used_s) {
  // With a budget of 600 and a floor of 10, 200 s used leaves 400, while 595 or 700 s used gives
  // 10. Late steps can therefore take the whole install somewhat past the budget. The subtraction
  // is signed, so overspending doesn't wrap round to a huge limit.
  return static_cast<unsigned>(std::max<long long>(static_cast<long long>(INSTALL_BUDGET_S) - used_s, STEP_FLOOR_S));
}

// Returns none only for a normal exit with code 0. Failing to start, running out of time, a
// non-zero code and an end without an exit code each give an Outcome, which install() passes
// straight on.
std::optional<Outcome> step(const std::vector<std::string>& arguments, const fs::path& folder, unsigned limit_s,
                            const commands::Sink& sink) {
  if (sink) sink("stdout", "$ " + joined(arguments, arguments.size()) + "\n");
  commands::Command c;
  // arguments must hold at least the program; at() throws on an empty list.
  c.program = arguments.at(0);
  c.args.assign(arguments.begin() + 1, arguments.end());
  c.cwd = folder;
  for (auto& [k, v] : env_for(folder)) c.set(k, v);
  auto ran = commands::stream(c, limit_s, sink);
  if (!ran) return ran.error();
  if (ran->timed_out)
    return failed(fmt::format("the browser's install took over {} s at `{}`", limit_s, joined(arguments, 4)));
  if (ran->exited && ran->code == 0) return std::nullopt;
  std::string code = ran->exited ? fmt::format("Some({})", ran->code) : "None";
  std::string out = ran->stdout_text;
  // Without this newline the last line of stdout would run into the first line of stderr, and
  // tail_lines() would count them as one.
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  return failed(fmt::format("the browser's install failed at `{}` (exit code {}): {}", joined(arguments, 4), code,
                            tail_lines(out + ran->stderr_text, 4, 400)));
}

std::optional<Outcome> install(const fs::path& folder, const commands::Sink& sink) {
  return install(tools_here(), folder, sink);
}

std::optional<Outcome> install(const Tools& tools, const fs::path& folder, const commands::Sink& sink) {
  platform::runtime::may_block("installing the browser");
  // The check for an existing install is made under the lock, so a second caller waits for the
  // first and then finds the work done instead of clearing the venv while it is being built.
  auto held = INSTALLING.lock_anyway();
  if (installed(folder)) return std::nullopt;

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failed(fmt::format("the browser's folder couldn't be made: {}", ec.message()));
  const fs::path venv = folder / "venv";
  // symlink_status() looks at the link itself, so a dangling link named venv is cleared as well,
  // and remove_all() takes away the link rather than its target.
  if (fs::symlink_status(venv, ec).type() != fs::file_type::not_found) {
    fs::remove_all(venv, ec);
    if (ec) return failed(fmt::format("an earlier install couldn't be cleared: {}", ec.message()));
  }
  // A half-made environment never counts: the mark goes last, and goes first
  // when an install starts over.
  fs::remove(folder / "installed.json", ec);

  // The budget starts here, after the lock, so time spent waiting for another install isn't
  // charged to this one. The clock is steady, so changes to the system time don't matter.
  const auto start = Clock::now();
  auto limit = [&] { return step_limit(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()); };

  auto found = maker(tools, present);
  if (!found) {
    const unsigned fetch_limit = limit();
    if (!tools.download)
      return failed(fmt::format(
          "the browser needs uv or Python 3 to install, and this computer ({}) has neither: install uv (curl -LsSf "
          "https://astral.sh/uv/install.sh | sh) and try again",
          tools.processor));
    const fs::path uv_dir = folder / "uv";
    // Files left by an earlier fetch are cleared so that they can't be mistaken for the contents
    // of this archive.
    fs::remove_all(uv_dir, ec);
    fs::create_directories(uv_dir, ec);
    if (ec) return failed(fmt::format("uv's folder couldn't be made: {}", ec.message()));
    const fs::path archive = uv_dir / "uv.tar.gz";
    // -f makes curl fail on an HTTP error instead of saving the error page as the archive, and -L
    // follows redirects.
    if (auto stop = step({tools.curl, "--proto", "=https", "--tlsv1.2", "-fsSL", "-o", archive.string(),
                          tools.download->address},
                         folder, fetch_limit, sink))
      return stop;
    auto bytes = platform::files::read_up_to(archive, std::size_t{1} << 30);
    // This comparison has to stay ahead of tar and of running uv. An unreadable archive is treated
    // like a wrong digest, and the whole uv folder is removed.
    if (!bytes || sha256_of(*bytes) != tools.download->sha256) {
      fs::remove_all(uv_dir, ec);
      return failed(fmt::format("uv {} as downloaded didn't match its checksum: not used", UV_VERSION));
    }
    if (auto stop = step({tools.tar, "-xzf", archive.string(), "-C", uv_dir.string()}, folder, fetch_limit, sink))
      return stop;
    const fs::path uv = uv_dir / tools.download->folder / "uv";
    if (!present(uv)) return failed("uv's download held no uv");
    found = Maker{uv, true};
  }

  const std::string VENV = venv.string(), VPY = python_of(folder).string(), MAKER = found->path.string();
  const std::string requirement = fmt::format("playwright=={}", PLAYWRIGHT);
  std::vector<std::vector<std::string>> steps;
  // Both branches leave an interpreter at VPY with the exact Playwright version. A venv made by uv
  // has no pip by default, so uv installs into it from outside through --python; Python's own venv
  // module brings pip along, which VPY can then run.
  if (found->uv) {
    steps.push_back({MAKER, "venv", "--quiet", VENV});
    steps.push_back({MAKER, "pip", "install", "--quiet", "--python", VPY, requirement});
  } else {
    steps.push_back({MAKER, "-m", "venv", VENV});
    steps.push_back({VPY, "-m", "pip", "install", "--quiet", requirement});
  }
  steps.push_back({VPY, "-m", "playwright", "install", "--only-shell", "chromium"});
  // limit() is asked again for each command, so a venv step that ends 20 s in leaves 580 s to the
  // next. The first failure returns before the mark is written.
  for (const auto& s : steps)
    if (auto stop = step(s, folder, limit(), sink)) return stop;

  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  platform::Value mark = platform::Value::object();
  mark["at"] = secs.count() < 0 ? 0 : secs.count();
  mark["playwright"] = PLAYWRIGHT;
  // If this write fails the install is reported as failed although every command succeeded, and
  // the next call begins again from an empty venv.
  if (auto w = platform::files::write_atomic(folder / "installed.json", mark.dump(), false); !w)
    return failed(fmt::format("the browser's install couldn't be marked done: {}", w.error()));
  return std::nullopt;
}

}  // namespace browser
