/*
 * Runs one git push for the user, with the checks that come before it. push_with() keeps a fixed
 * order: the arguments, the branch and its commit, the target and its transport, the credentials,
 * a scan of the file names in the commits to send, and only then the push. A step that fails ends
 * the run with its own Outcome, so nothing is sent before the scan has passed. After a push to an
 * address, a repository without an origin gets one. Git's error text goes through shown() before
 * it reaches an answer, which takes user names and passwords out of URLs.
 */
#include "workspace/push.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include "platform/text.hpp"
#include "platform/try.hpp"
#include "platform/words.hpp"
#include "procs/git_run.hpp"

namespace push {
namespace {

namespace fs = std::filesystem;
using client_calls::Outcome;

// One text for three cases: an argument with "force" in its name, a branch written as a refspec,
// and a push the remote rejected.
const std::string NEVER_FORCED = "a push is never forced: bring the remote's commits in first (pull or rebase), then push";

std::string remote_rule() {
  return "a push goes only to a remote this repository already has (origin) or to a GitHub repository's https "
         "address (https://" +
         std::string(GITHUB_HOST) +
         "/OWNER/REPO.git): create the repository first (the GitHub app), then push to its address";
}

std::string credentials_text(std::string_view host) {
  return "no git credentials for " + std::string(host) +
         " on this computer: Pellora pushes with the user's own git sign-in and never stores a token. Ask the user "
         "to set one up in a terminal (for GitHub: `gh auth login`, then `gh auth setup-git`; or a credential "
         "helper, `git config --global credential.helper " +
         std::string(platform::words::here("osxkeychain")) + "`), then push again";
}

std::string trimmed(std::string_view s) { return std::string(platform::text::trim(s)); }

// One git command of the push, with its own failures.
std::expected<std::string, Outcome> ok(const fs::path& folder, const std::vector<std::string>& args,
                                       const client_calls::GitEnv& env = {}) {
  auto ran = client_calls::git_run(folder, args, client_calls::GIT_LIMIT_S, env);
  if (!ran) return std::unexpected(ran.error());
  if (ran->success) return std::move(ran->out);
  if (ran->err.find("not a git repository") != std::string::npos)
    return std::unexpected(Outcome::failure("the folder is not a git repository"));
  // shown() must come before the cut: a URL cut in the middle of its password would lose the "@"
  // by which shown() recognises it.
  return std::unexpected(Outcome::failure("git: " + client_calls::cut(shown(ran->err), 300)));
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : platform::text::split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
  }
  // The final LF leaves an empty last piece, and only that one is dropped: "a\n\nb\n" gives "a",
  // "" and "b".
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](auto n) { return text.find(n) != std::string_view::npos; });
}

}  // namespace

// Stricter than git's own rules, because the name is built into a ref, a refspec and plain
// arguments. With only ASCII letters, digits and "._/-" it can't hold ":", "+", "^" or a space,
// and without a leading "-" it can't be read as an option. "feature/x-1" passes; "a//b", "a..b"
// and "x.lock" don't.
bool branch_ok(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) && c < 0x80) && c != '.' && c != '_' && c != '/' && c != '-') return false;
  if (name.front() == '-' || name.front() == '/' || name.back() == '.' || name.back() == '/') return false;
  if (name.ends_with(".lock") || name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos)
    return false;
  // Each component is looked at, not just the first: "a/.b" passes the tests above and is refused
  // here.
  for (auto part : platform::text::split(name, '/'))
    if (part.starts_with('.')) return false;
  return true;
}

bool github_url(std::string_view text) {
  // The repository group is lazy, so an ending ".git" or "/" falls to the optional tail: for
  // /me/app.git it holds "app". The match covers the whole text, which leaves no room for a user
  // name, a port or a query.
  static const RE2 re("https://" + RE2::QuoteMeta(std::string(GITHUB_HOST)) +
                      "/[A-Za-z0-9][A-Za-z0-9-]{0,38}/([A-Za-z0-9._-]{1,100}?)(?:\\.git)?/?");
  std::string repo;
  if (!RE2::FullMatch(text, re, &repo)) return false;
  // The character class lets "." and ".." through, but in an address they are path steps, not
  // repository names.
  return repo != "." && repo != "..";
}

bool transport_ok(std::string_view url) {
  auto lower = platform::text::ascii_lower(url);
  // Git reads "name::address" as a call of the remote helper of that name. This test comes first
  // so that the prefix tests below can't let such an address through.
  static const RE2 helper("^[a-z][a-z0-9+.-]*::");
  if (RE2::PartialMatch(lower, helper)) return false;
  for (auto prefix : {"https://", "ssh://", "git+ssh://", "ssh+git://", "file://"})
    if (lower.starts_with(prefix)) return true;
  if (url.starts_with('/')) return true;
  static const RE2 scp("^[^/:@\\s]+@[^/:\\s]+:");
  return RE2::PartialMatch(url, scp);
}

std::string shown(std::string_view text) {
  static const RE2 re("(?i)\\b([a-z][a-z0-9+.-]*://)[^/@\\s]*@");
  std::string out(text);
  RE2::GlobalReplace(&out, re, "\\1");
  return out;
}

std::string host_of(std::string_view url) {
  auto start = url.find("://");
  std::string_view rest = start == std::string_view::npos ? url : url.substr(start + 3);
  rest = rest.substr(0, rest.find('/'));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return std::string(rest);
}

// Sorts a failed git run by the words in its output, compared in lower case. The first group that
// matches decides; output that matches none is shown itself, cut to 300.
Outcome why_not(std::string_view target, std::string_view url, std::string_view output) {
  auto lower = platform::text::ascii_lower(output);
  auto t = std::string(target);
  if (contains_any(lower, {"[rejected]", "non-fast-forward", "fetch first"}))
    return Outcome::failure(t + " has commits this branch doesn't (rejected: not a fast-forward). " + NEVER_FORCED);
  if (contains_any(lower, {"authentication failed", "could not read username", "could not read password",
                           "terminal prompts disabled", "permission denied", "error: 403", "returned error: 403",
                           "returned error: 401", "invalid username or password"})) {
    auto text = credentials_text(host_of(shown(url)));
    // Swaps the opening words of credentials_text() by their length, so the two texts must be
    // changed together.
    text.replace(0, std::string_view("no git credentials for").size(), "no working git credentials for");
    return Outcome::failure("git couldn't sign in to " + t + ": " + text);
  }
  if (contains_any(lower, {"repository not found", "does not appear to be a git repository"}))
    return Outcome::failure(t + ": no such repository, or this computer's git account can't reach it");
  return Outcome::failure("git push: " + client_calls::cut(shown(platform::text::trim(output)), 300));
}

namespace {

// Only the user's yes runs a push, and a push takes a remote and a branch,
// nothing else.
std::optional<Outcome> refused_args(const platform::Value& args) {
  auto approved = args.is_object() ? args.find("approved") : args.end();
  if (!args.is_object() || approved == args.end() || !approved->is_boolean() || !approved->get<bool>())
    return Outcome::refusal(
        "a push runs only on the user's yes to it in the chat (an approval card): propose it with the git tool's push");
  std::vector<std::string> keys;
  for (auto it = args.begin(); it != args.end(); ++it) keys.push_back(it.key());
  // Sorted, so the refusal doesn't depend on the order of the arguments: of "tags" and "force",
  // "force" is met first and gets the never-forced text.
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    if (key == "approved" || key == "remote" || key == "branch") continue;
    if (key.find("force") != std::string::npos) return Outcome::refusal(NEVER_FORCED);
    return Outcome::refusal("git.push takes a remote and a branch, not " + client_calls::cut(key, 40));
  }
  return std::nullopt;
}

// The branch named, else the one checked out: one plain local branch.
std::expected<std::string, Outcome> branch_to_push(const fs::path& folder, const platform::Value& args) {
  auto b = args.find("branch");
  std::string branch = b != args.end() && b->is_string() ? trimmed(b->get<std::string>()) : "";
  // "+main" and "a:b" are git's refspec forms for forcing and for another destination. They would
  // fail branch_ok() too, but here the refusal gives the reason.
  if (!branch.empty() && (branch.starts_with('+') || branch.find(':') != std::string::npos))
    return std::unexpected(Outcome::refusal(NEVER_FORCED));
  // The output isn't used. The call is there for its error: outside a repository the symbolic-ref
  // below would also fail, and would be reported as a detached HEAD.
  if (auto repo = ok(folder, {"rev-parse", "--show-prefix"}); !repo) return std::unexpected(repo.error());
  if (branch.empty()) {
    auto head = client_calls::git_run(folder, {"symbolic-ref", "--quiet", "--short", "HEAD"}, client_calls::GIT_LIMIT_S);
    if (!head) return std::unexpected(head.error());
    if (!head->success)
      return std::unexpected(Outcome::failure("not on a branch (a detached HEAD): name the branch to push"));
    branch = trimmed(head->out);
  }
  // The checked-out branch goes through the same test as a named one, since git allows names that
  // this code doesn't.
  if (!branch_ok(branch))
    return std::unexpected(
        Outcome::refusal(client_calls::cut(branch, 100) + ": not a branch name (a push names one local branch)"));
  return branch;
}

// Where a push goes: a remote the repository has (`known`), or a GitHub
// repository's address.
struct Target {
  // For a known remote `target` is its name, which git is given, and `url` is the address behind
  // it, which the checks look at. For an address the two are equal.
  std::string url, target;
  bool known = false;
  std::vector<std::string> remotes;  // the repository's remotes
};

std::expected<Target, Outcome> target_of(const fs::path& folder, const platform::Value& args) {
  std::string remote = trimmed(client_calls::text(args, "remote"));
  if (remote.empty()) remote = "origin";
  auto listed = TRY(ok(folder, {"remote"}));
  Target t;
  t.remotes = lines_of(listed);
  // A name that starts with "-" never counts as known, even if the repository lists it, because
  // git would read it as an option in the commands below.
  t.known = !remote.starts_with('-') && std::find(t.remotes.begin(), t.remotes.end(), remote) != t.remotes.end();
  if (t.known) {
    // Asks for the push address, which can be set apart from the fetch address; the transport and
    // credential checks must see the one the push will use.
    t.url = trimmed(TRY(ok(folder, {"remote", "get-url", "--push", remote})));
    t.target = remote;
  } else if (github_url(remote)) {
    t.url = t.target = remote;
  } else if (remote.find("://") != std::string::npos || remote.find_first_of("@:") != std::string::npos) {
    return std::unexpected(Outcome::refusal(client_calls::cut(shown(remote), 200) + ": " + remote_rule()));
  } else {
    return std::unexpected(
        Outcome::refusal("this repository has no remote " + client_calls::cut(remote, 100) + ": " + remote_rule()));
  }
  return t;
}

// An https address without a user and password in it needs the user's own
// credential helper: git would otherwise ask, and nobody would answer.
std::optional<Outcome> no_credentials(const fs::path& folder, const std::string& url) {
  if (!platform::text::ascii_lower(url).starts_with("https://")) return std::nullopt;
  static const RE2 inline_credentials("^https://[^/@\\s]+:[^/@\\s]+@");
  if (RE2::PartialMatch(url, inline_credentials)) return std::nullopt;
  auto helper = client_calls::git_run(folder, {"config", "--get-urlmatch", "credential.helper", shown(url)},
                                      client_calls::GIT_LIMIT_S);
  if (!helper) return helper.error();
  // An empty helper value is git's way of clearing the list, so it counts as no helper.
  if (!helper->success || trimmed(helper->out).empty()) return Outcome::refusal(credentials_text(host_of(shown(url))));
  return std::nullopt;
}

// What a known remote already has, as the remote itself says: its tracking
// refs here are the folder's to forge. Branches first; past the bound the rest
// is not left out, which only scans more.
std::expected<std::vector<std::string>, Outcome> remote_has(const fs::path& folder, const Target& t,
                                                            const std::vector<std::string>& options,
                                                            const client_calls::GitEnv& env, unsigned limit_s) {
  auto ask = options;
  ask.insert(ask.end(), {"ls-remote", t.target});
  auto listed = client_calls::git_run(folder, ask, limit_s, env);
  if (!listed) return std::unexpected(listed.error());
  if (!listed->success) return std::unexpected(why_not(shown(t.target), t.url, listed->out + "\n" + listed->err));
  // An object id is 40 hex digits with SHA-1 and 64 with SHA-256. Only such ids are kept, since
  // they later become arguments of git log and rev-list.
  static const RE2 oid("[0-9a-f]{40}|[0-9a-f]{64}");
  constexpr std::size_t most = 5000;
  std::vector<std::string> has;
  std::set<std::string> seen;
  // Goes over the listing twice, branches in the first pass and everything else in the second.
  // `seen` drops repeats, such as a tag on the same commit as a branch.
  for (bool heads : {true, false})
    for (const auto& line : lines_of(listed->out)) {
      auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      auto id = line.substr(0, tab);
      if ((line.compare(tab + 1, 11, "refs/heads/") == 0) != heads) continue;
      if (has.size() < most && RE2::FullMatch(id, oid) && seen.insert(id).second) has.push_back(id);
    }
  return has;
}

// A secret file among the paths the commits to push add or change, refused by name.
std::optional<Outcome> secret_among(std::string_view paths) {
  // The paths come from git log -z, so they are separated by NUL and not quoted; a line break
  // within a file name can't split it. Only the last component is tested as a name, but the
  // refusal shows the whole path.
  for (auto record : platform::text::split(paths, '\0')) {
    const std::string line(record);
    if (line.empty()) continue;
    auto slash = line.rfind('/');
    auto name = slash == std::string::npos ? std::string_view(line) : std::string_view(line).substr(slash + 1);
    if (client_calls::secret(name))
      return Outcome::refusal(line +
                              " is in the commits to push and is a secret file: a push never publishes one. Take it "
                              "out of those commits first (git rm --cached, then amend)");
  }
  return std::nullopt;
}

// rev-list's count, 0 when it is not a plain number.
std::uint64_t count_of(std::string_view counted) {
  auto text = trimmed(counted);
  char* end = nullptr;
  auto n = std::strtoull(text.c_str(), &end, 10);
  // strtoull would accept "-1" and wrap it to a huge number; the test of the first character rules
  // that out. "12\n" gives 12, "12 x" gives 0.
  return !text.empty() && end && *end == '\0' && std::isdigit(static_cast<unsigned char>(text[0])) ? n : 0;
}

}  // namespace

Outcome push_with(const fs::path& folder, const platform::Value& args, unsigned limit_s) {
  if (auto no = refused_args(args)) return *no;
  auto branch_found = branch_to_push(folder, args);
  if (!branch_found) return branch_found.error();
  const std::string& branch = *branch_found;

  // The full name makes git take the branch even when a tag has the same name.
  const std::string ref = "refs/heads/" + branch;
  auto commit_run = client_calls::git_run(folder, {"rev-parse", "--verify", "--quiet", ref + "^{commit}"},
                                          client_calls::GIT_LIMIT_S);
  if (!commit_run) return commit_run.error();
  if (!commit_run->success) return Outcome::failure("no local branch " + branch + ": commit first");
  const std::string commit = trimmed(commit_run->out);

  auto found = target_of(folder, args);
  if (!found) return found.error();
  const Target& t = *found;
  const std::string shown_target = shown(t.target);
  // Known remotes are tested too: their address comes from the repository's configuration, not
  // from this code.
  if (!transport_ok(t.url))
    return Outcome::refusal(shown_target + ": git pushes here only over https or ssh (or to a folder on this computer)");
  if (auto no = no_credentials(folder, t.url)) return *no;

  const char* path_env = std::getenv("PATH");
  // The extra folders are places where credential helpers are often installed. They go at the end,
  // so programs on the existing PATH are found first.
  client_calls::GitEnv env = {
      {"PATH", std::string(path_env ? path_env : "/usr/bin:/bin") + ":/opt/homebrew/bin:/usr/local/bin:/usr/local/share/gcm-core"},
      {"GCM_INTERACTIVE", "never"}};
  const std::vector<std::string> remote_options = {"-c", "protocol.ext.allow=never", "-c",
                                                   "credential.interactive=never"};

  // A remote the folder never pushed to gets all of the branch's history, so
  // every commit is scanned then; a known remote only gets what it lacks.
  // Replacement refs are the folder's too, so they are not honoured.
  std::vector<std::string> has;
  if (t.known) {
    auto asked = remote_has(folder, t, remote_options, env, limit_s);
    if (!asked) return asked.error();
    has = std::move(*asked);
  }
  // Adds the range to a git command: for a known remote "--ignore-missing REF --not ID1 ID2 ...",
  // otherwise just REF, the whole history. A known remote that is still empty gives no ids, and
  // then the whole history is listed as well.
  auto beyond = [&](std::vector<std::string> args) {
    // What the remote names but this repository lacks cannot be left out.
    if (t.known) {
      args.insert(args.end(), {"--ignore-missing", ref, "--not"});
      args.insert(args.end(), has.begin(), has.end());
    } else {
      args.push_back(ref);
    }
    return args;
  };
  // showRoot makes the first commit list its files, -m compares a merge with each parent, and
  // --no-renames shows a renamed file as added under its new name. Deletions are filtered out, but
  // a file added in one commit and deleted in a later one is still listed, because the push would
  // send the earlier commit too.
  auto paths = ok(folder, beyond({"--no-replace-objects", "-c", "log.showRoot=true", "log", "--format=",
                                  "--name-only", "-z", "--no-renames", "-m", "--diff-filter=ACMRT"}));
  if (!paths) return paths.error();
  if (auto secret = secret_among(*paths)) return *secret;

  // This number is only reported. For an address it leaves out commits that any tracking ref here
  // already has, so it can be lower than the number of commits scanned.
  auto counted = ok(folder, t.known ? beyond({"--no-replace-objects", "rev-list", "--count"})
                                    : std::vector<std::string>{"rev-list", "--count", ref, "--not", "--remotes"});
  if (!counted) return counted.error();
  const std::uint64_t commits = count_of(*counted);

  // The same full ref on both sides and no leading "+", so git itself rejects an update that is
  // not a fast-forward.
  const std::string refspec = ref + ":" + ref;
  // The options narrow the push to this one ref: no hooks of the repository, no tags sent along,
  // no submodules pushed. --porcelain gives the fixed line format that is read below.
  auto pushed = client_calls::git_run(folder,
                                      {"-c", "core.hooksPath=/dev/null", "-c", "push.followTags=false", "-c",
                                       "protocol.ext.allow=never", "-c", "credential.interactive=never", "push",
                                       "--no-verify", "--porcelain", "--recurse-submodules=no", t.target, refspec},
                                      limit_s, env);
  if (!pushed) return pushed.error();
  if (!pushed->success) return why_not(shown_target, t.url, pushed->out + "\n" + pushed->err);

  bool up_to_date = false;
  for (const auto& line : lines_of(pushed->out))
    if (line.starts_with('=') && line.find(refspec) != std::string::npos) up_to_date = true;

  bool origin_added = false;
  if (!t.known && std::find(t.remotes.begin(), t.remotes.end(), "origin") == t.remotes.end()) {
    // The push went to a bare address, so no tracking ref for origin exists yet; it is written by
    // hand, because setting the upstream needs it. A failing step stops the chain and leaves the
    // flag false, but the answer still says pushed.
    origin_added = ok(folder, {"remote", "add", "origin", t.url}) &&
                   ok(folder, {"update-ref", "refs/remotes/origin/" + branch, commit}) &&
                   ok(folder, {"branch", "--set-upstream-to=origin/" + branch, branch});
  }

  auto short_id = ok(folder, {"rev-parse", "--short", commit});
  if (!short_id) return short_id.error();

  platform::Sorted answer = {{"branch", branch},         {"commit", trimmed(*short_id)}, {"commits", commits},
                             {"origin_added", origin_added}, {"pushed", true},           {"remote", shown_target},
                             {"up_to_date", up_to_date}};
  return Outcome::of(platform::sorted(answer));
}

}  // namespace push
