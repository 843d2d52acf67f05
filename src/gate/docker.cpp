/*
 * Turns a command line into a typed Docker request by holding it against a fixed set of shapes.
 * parse works in order: it finds the program, refuses shell characters, picks the subcommand, then
 * has parse_words sort the remaining words into flags, services and a tail count. The branch for
 * the subcommand refuses any collected flag it does not list. Nothing is run here, and the
 * requests own their strings.
 */
#include "gate/docker.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "platform/text.hpp"

namespace docker {

namespace {

using client_calls::refused;

// Characters that would make the line more than one plain command.
constexpr std::string_view METACHARACTERS = ";&|<>$`'\"\\(){}[]*?~!#\n\r";

// Out-of-range counts are clamped, not refused: "0" gives 1 and "+5000" gives 2000. Nothing is
// returned for "", "-5" or "4294967296".
std::optional<std::uint32_t> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so v stays far below the 64-bit limit however long the word is.
    if (v > 4294967295ull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v, 1, 2000));
}

bool service_name(std::string_view s) {
  static const RE2 pattern("^[A-Za-z0-9][A-Za-z0-9_.-]{0,62}$");
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), pattern);
}

// The flags are views into the command line and must not outlive it; the services are copies
// because they move into the result.
struct Words {
  std::vector<std::string_view> flags;
  std::vector<std::string> services;
  std::uint32_t tail = 200;
};

// The option words after the subcommand.
std::optional<Words> parse_words(std::string_view sub, const std::vector<std::string_view>& words, std::size_t from) {
  Words out;
  for (std::size_t i = from; i < words.size(); ++i) {
    auto w = words[i];
    if (sub == "logs" && (w == "-n" || w == "--tail")) {
      if (i + 1 >= words.size()) return std::nullopt;
      // Takes the next word as the count, so `logs -n 50 web` gives tail 50 and the one service
      // web.
      auto n = number(words[++i]);
      if (!n) return std::nullopt;
      out.tail = *n;
    } else if (w.starts_with("--tail=")) {
      auto n = number(w.substr(7));
      if (!n) return std::nullopt;
      out.tail = *n;
    } else if (w.starts_with("-")) {
      out.flags.push_back(w);
    } else {
      if (!service_name(w)) return std::nullopt;
      out.services.emplace_back(w);
    }
  }
  return out;
}

bool has(const Words& w, std::string_view flag) { return std::find(w.flags.begin(), w.flags.end(), flag) != w.flags.end(); }

bool only(const Words& w, std::initializer_list<std::string_view> allowed) {
  for (auto f : w.flags)
    if (std::find(allowed.begin(), allowed.end(), f) == allowed.end()) return false;
  return true;
}

}  // namespace

Parsed parse(std::string_view line) {
  auto words = platform::text::split_white(line);
  if (words.empty()) return NotDocker{};
  auto program = words[0];
  if (auto slash = program.rfind('/'); slash != std::string_view::npos) program = program.substr(slash + 1);
  bool compose = program == "docker-compose";
  if (!compose && program != "docker") return NotDocker{};
  // Tested only once the program is known to be Docker, so `ls | wc` is still NotDocker and not a
  // refusal.
  if (line.find_first_of(METACHARACTERS) != std::string_view::npos) return refused(USAGE);

  if (words.size() < 2) return refused(USAGE);
  std::string_view sub;
  std::size_t from;
  if (compose) {
    sub = words[1];
    from = 2;
  } else {
    if (words[1] == "info" && words.size() == 2) return Asked{Info{}};
    if (words[1] == "version" && words.size() == 2) return Asked{Version{}};
    if (words[1] != "compose" || words.size() < 3) return refused(USAGE);
    sub = words[2];
    from = 3;
  }

  auto w = parse_words(sub, words, from);
  if (!w) return refused(USAGE);

  if (sub == "up") {
    // `-d` must be given explicitly: a plain `up` passes this first test with no flags and is
    // refused by the next.
    if (!only(*w, {"-d", "--detach", "--build", "--wait", "--remove-orphans"})) return refused(DETACHED);
    if (!has(*w, "-d") && !has(*w, "--detach")) return refused(DETACHED);
    return Asked{Up{has(*w, "--build"), has(*w, "--wait"), has(*w, "--remove-orphans"), std::move(w->services)}};
  }
  if (sub == "down") {
    if (!w->services.empty() || !only(*w, {"--remove-orphans", "-v", "--volumes"})) return refused(USAGE);
    return Asked{Down{has(*w, "--remove-orphans"), has(*w, "-v") || has(*w, "--volumes")}};
  }
  if (sub == "ps") {
    if (!w->services.empty() || !only(*w, {"-a", "--all"})) return refused(USAGE);
    // Only `-a` and `--all` got past the check above, so any flag left means all.
    return Asked{Ps{!w->flags.empty()}};
  }
  if (sub == "logs") {
    // Following is not in the list, so `logs -f` is refused.
    if (!only(*w, {"-t", "--timestamps", "--no-color"})) return refused(USAGE);
    return Asked{Logs{has(*w, "-t") || has(*w, "--timestamps"), w->tail, std::move(w->services)}};
  }
  if (sub == "version") {
    if (!w->services.empty() || !w->flags.empty()) return refused(USAGE);
    return Asked{Version{}};
  }
  return refused(USAGE);
}

}  // namespace docker
