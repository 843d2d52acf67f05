/*
 * Answers three requests about a repository by running git in the chat's folder and shaping its
 * output as JSON. The status and diff paths cut their answers to a character budget, while the
 * commit path stages, checks and commits, then reads back what was made. Git's NUL-separated lists
 * go through one splitter, and the last part of each name decides whether it counts as a secret
 * file. Status records count paths from the repository's top, not from the folder, so the folder's
 * prefix links the two: it is stripped for display and climbed to reach the files.
 */
#include "client_calls/git_tools.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "platform/text.hpp"
#include "platform/words.hpp"
#include "procs/git_run.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;

namespace client_calls {

namespace {

// Git ends each record with a NUL, so the split leaves an empty piece after the last one; it is
// dropped, as a record is never empty.
std::vector<std::string> records(std::string_view out) {
  std::vector<std::string> r;
  for (auto piece : platform::text::split(out, '\0'))
    if (!piece.empty()) r.emplace_back(piece);
  return r;
}

// A name without a slash is its own last part: "conf/a.key" gives "a.key" and "a.key" stays as it
// is.
std::string last_part(std::string_view path) {
  auto at = path.rfind('/');
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// Characters of a line as a JSON string.
std::size_t json_size(std::string_view line) {
  std::size_t n = 2, pos = 0;
  while (pos < line.size()) {
    auto c = platform::text::next_scalar(line, pos);
    if (!c) {
      ++pos;
      ++n;
      continue;
    }
    switch (*c) {
      case '"': case '\\': case '\b': case '\t': case '\n': case '\f': case '\r': n += 2; break;
      default: n += *c < 0x20 ? 6 : 1;
    }
  }
  return n;
}

// The size must equal the number of entries: a larger one would leave empty strings that go to git
// as arguments.
constexpr std::array<std::string_view, 18> EXCLUDED = {
    ":(exclude,glob)**/.env",       ":(exclude,glob)**/*.env",      ":(exclude,glob)**/.env.*",
    ":(exclude,glob)**/*.pem",      ":(exclude,glob)**/*.key",      ":(exclude,glob)**/*.p12",
    ":(exclude,glob)**/*.pfx",      ":(exclude,glob)**/*.p8",       ":(exclude,glob)**/*.jks",
    ":(exclude,glob)**/*.keystore", ":(exclude,glob)**/id_rsa*",    ":(exclude,glob)**/id_dsa*",
    ":(exclude,glob)**/id_ecdsa*",  ":(exclude,glob)**/id_ed25519*", ":(exclude,glob)**/.npmrc",
    ":(exclude,glob)**/.netrc",     ":(exclude,glob)**/.pypirc",    ":(exclude,glob)**/.htpasswd"};

// The repository's top folder, reached from the folder by its prefix: one
// ".." per part, so the kernel walks the real parents even when the folder
// was reached through a link.
fs::path repository_top(const fs::path& folder, std::string_view prefix) {
  // The prefix ends with a slash, so its last piece is empty and adds no step: "pkg/app/" gives
  // folder/../.., and "" gives the folder itself.
  fs::path top = folder;
  for (auto part : platform::text::split(prefix, '/'))
    if (!part.empty()) top /= "..";
  return top;
}

}  // namespace

std::expected<std::string, Outcome> git_prefix(const fs::path& folder) {
  auto out = git(folder, {"rev-parse", "--show-prefix"});
  if (!out) return out;
  return std::string(platform::text::trim(*out));
}

Outcome git_status(const fs::path& folder) {
  auto prefix = git_prefix(folder);
  if (!prefix) return prefix.error();
  // With -z git neither quotes nor escapes names, and the "." keeps the list to this folder.
  auto out = git(folder, {"status", "--porcelain=v1", "-z", "--branch", "--untracked-files=all", "--", "."});
  if (!out) return out.error();
  auto recs = records(*out);
  platform::Value branch;
  Fitting fit;
  fit.budget = 14700;
  std::size_t count = 0;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const std::string& r = recs[i];
    if (r.size() < 3) continue;
    if (r.starts_with("## ")) {
      // The whole header is kept with its tracking part, as in "main...origin/main".
      branch = r.substr(3);
      continue;
    }
    if (r.size() == 3) continue;
    // Only the end is trimmed, since the column carries meaning: "M " (staged) becomes "M", while
    // " M" (changed in the work tree) keeps its space.
    std::string status(platform::text::trim_end(std::string_view(r).substr(0, 3)));
    // A rename or copy is followed by a record with the old path alone; without this step it would
    // be read as an entry with a status.
    if (status[0] == 'R' || status[0] == 'C') ++i;
    std::string path = r.substr(3);
    if (!prefix->empty() && path.starts_with(*prefix)) path.erase(0, prefix->size());
    platform::Value e = platform::Value::object();
    e["path"] = path;
    e["status"] = status;
    fit.push(std::move(e));
    // Counted apart from the fitted list, so `changed` and `clean` stay right when entries are
    // left out.
    ++count;
  }
  platform::Value v = platform::Value::object();
  v["branch"] = branch;
  v["changed"] = count;
  v["clean"] = count == 0;
  v["entries"] = std::move(fit.items);
  v["truncated"] = fit.truncated;
  return Outcome::of(std::move(v));
}

Outcome git_diff(const fs::path& folder, const platform::Value& args) {
  const std::string path = text(args, "path");
  auto parts = shape(path);
  if (!parts) return parts.error();
  const std::string shown = joined(*parts);
  // From here on `joined` is this path and hides the function called just above.
  fs::path joined = folder;
  for (const auto& p : *parts) joined /= p;
  // A path that is missing from disk may still have a diff, as a deleted file, so only an existing
  // one is resolved. The link itself is looked at, so a broken link goes to resolve too.
  std::error_code ec;
  if (fs::symlink_status(joined, ec).type() != fs::file_type::not_found)
    if (auto r = resolve(folder, path); !r) return r.error();
  if (!parts->empty() && secret(parts->back()))
    return refused(
        fmt::format("{}: a secret file (its contents never leave the {})", shown, platform::words::here("Mac")));
  // Only the error matters: outside a repository the call ends here, before git diff could turn to
  // comparing plain files.
  if (auto prefix = git_prefix(folder); !prefix) return prefix.error();
  const bool staged = args.is_object() && args.contains("staged") && args["staged"] == true;
  // The first two flags keep git from running diff or text conversion programs set in its
  // configuration; --relative limits the diff to the folder and names files from it.
  std::vector<std::string> a = {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--relative"};
  if (staged) a.push_back("--cached");
  a.push_back("--");
  a.push_back(shown.empty() ? "." : shown);
  for (auto x : EXCLUDED) a.emplace_back(x);
  // The patterns above match one spelling only; every path the diff would
  // show that the secret-file test names (in any case) is left out by name.
  std::vector<std::string> names = a;
  // The options go right after "diff", since behind the "--" they would be read as paths.
  // --no-renames lists both sides of a rename, so a secret old name is seen too.
  names.insert(names.begin() + 1, {"--name-only", "-z", "--no-renames"});
  auto listed = git(folder, names);
  if (!listed) return listed.error();
  // "literal" keeps characters such as * or [ in a file's name from acting as a pattern.
  for (const auto& name : records(*listed))
    if (secret(last_part(name))) a.push_back(":(exclude,literal)" + name);
  auto out = git(folder, a);
  if (!out) return out.error();
  std::vector<std::string_view> lines = platform::text::split(*out, '\n');
  // The newline at the end leaves an empty last piece, which would count as a line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  std::size_t budget = 14700, taken = 0;
  for (auto line : lines) {
    std::string c = cut(line, 2000);
    std::size_t size = json_size(c);
    // Stops at the first line that doesn't fit, so the text is an unbroken start of the diff.
    // Lines of 1000 plain characters cost 1002 each: 14 fit in 14700 and the fifteenth ends the
    // loop.
    if (size > budget) break;
    budget -= size;
    text += c + "\n";
    ++taken;
  }
  if (taken < lines.size()) text += fmt::format("[… diff cut: {} more lines; ask for one file]\n", lines.size() - taken);
  platform::Value v = platform::Value::object();
  v["diff"] = text;
  v["empty"] = lines.empty();
  v["path"] = shown;
  v["staged"] = staged;
  v["truncated"] = taken < lines.size();
  return Outcome::of(std::move(v));
}

Outcome git_commit(const fs::path& folder, const platform::Value& args) {
  const std::string message(platform::text::trim(text(args, "message")));
  if (message.empty()) return failed("a commit needs a message");
  std::vector<std::string> specs;
  if (args.is_object() && args.contains("paths") && args["paths"].is_array())
    for (const auto& m : args["paths"]) {
      if (!m.is_string()) continue;
      auto parts = shape(m.get<std::string>());
      if (!parts) return parts.error();
      const std::string spec = joined(*parts);
      // All given paths are tested before anything is staged, so a refusal here leaves the index
      // as it was.
      if (!parts->empty() && secret(parts->back()))
        return refused(fmt::format("{}: a secret file is never committed", spec));
      specs.push_back(spec.empty() ? "." : spec);
    }
  // Set before "." fills the empty list, because the two cases differ below: named paths limit the
  // commit, no paths means the whole index.
  const bool named = !specs.empty();
  auto prefix = git_prefix(folder);
  if (!prefix) return prefix.error();
  if (!named) specs = {"."};

  // --untracked-files=all names each file inside a new folder; otherwise git would give just the
  // folder and the secret test would not see the files.
  std::vector<std::string> a = {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--"};
  a.insert(a.end(), specs.begin(), specs.end());
  auto status = git(folder, a);
  if (!status) return status.error();
  auto recs = records(*status);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const std::string& r = recs[i];
    if (r.size() < 4) continue;
    // Both ends of a rename are staged: "R  b.txt" followed by "a.txt" adds a.txt, then b.txt. `r`
    // still refers to the first record after the step.
    if ((r[0] == 'R' || r[0] == 'C') && i + 1 < recs.size()) paths.push_back(recs[++i]);
    paths.push_back(r.substr(3));
  }
  // Secret files that merely turn up in the status are left unstaged without an error, unlike
  // those asked for by name.
  std::erase_if(paths, [](const std::string& p) { return secret(last_part(p)); });
  // A path gone from the work tree (a rename's source, a removed file) is
  // staged as a removal: `add` refuses a path that is in neither the work
  // tree nor the index, which is where a staged rename leaves its source.
  std::vector<std::string> present, gone;
  const fs::path top = repository_top(folder, *prefix);
  for (auto& p : paths) {
    std::error_code ec;
    (fs::symlink_status(top / p, ec).type() == fs::file_type::not_found ? gone : present).push_back(std::move(p));
  }
  auto stage = [&](const std::vector<std::string>& head, const std::vector<std::string>& batch) -> std::optional<Outcome> {
    // Batches keep the command line short: 450 paths make runs of 200, 200 and 50. An empty list
    // must run nothing, as "add -A" without a path would stage the whole work tree. "top" is
    // needed because the names count from the repository's top.
    for (std::size_t at = 0; at < batch.size(); at += 200) {
      std::vector<std::string> run = head;
      for (std::size_t i = at; i < std::min(batch.size(), at + 200); ++i) run.push_back(":(top,literal)" + batch[i]);
      if (auto done = git(folder, run); !done) return done.error();
    }
    return std::nullopt;
  };
  if (auto bad = stage({"add", "-A", "--"}, present)) return *bad;
  if (auto bad = stage({"rm", "--cached", "-q", "--ignore-unmatch", "--"}, gone)) return *bad;
  // Every staged path, wherever in the repository: a commit without paths
  // commits the whole index.
  std::vector<std::string> d = {"diff", "--cached", "--name-only", "-z", "--"};
  if (named) d.insert(d.end(), specs.begin(), specs.end());
  else d.push_back(":(top)");
  auto staged = git(folder, d);
  if (!staged) return staged.error();
  // Catches what was in the index before this call, which the filter above doesn't touch.
  for (const auto& name : records(*staged))
    if (secret(last_part(name)))
      return refused(fmt::format("{} is staged and is a secret file: unstage it first", name));
  // --no-verify skips only some hooks; pointing hooksPath at /dev/null keeps the others, such as
  // post-commit, from running.
  std::vector<std::string> c = {"-c", "core.hooksPath=/dev/null", "commit", "--no-verify", "-q", "-m", message};
  if (named) {
    c.push_back("--");
    c.insert(c.end(), specs.begin(), specs.end());
  }
  if (auto done = git(folder, c); !done) {
    // The quiet diff succeeds when the index equals HEAD, which tells an empty commit from a real
    // failure. With named paths git's own error is returned.
    auto quiet = git_run(folder, {"diff", "--cached", "--quiet"}, GIT_LIMIT_S);
    if (quiet && quiet->success && !named) return failed("nothing to commit: no changes in the folder");
    return done.error();
  }
  auto hash = git(folder, {"rev-parse", "--short", "HEAD"});
  if (!hash) return hash.error();
  // The empty format drops the commit's header and message, leaving one name per line, and
  // --relative leaves out files outside the folder.
  auto shown = git(folder, {"show", "--name-only", "--format=", "--relative", "HEAD"});
  if (!shown) return shown.error();
  auto branch = git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return branch.error();
  std::size_t files = 0;
  for (auto l : platform::text::split(*shown, '\n'))
    if (!l.empty()) ++files;
  std::string first = message.substr(0, message.find('\n'));
  if (first.ends_with('\r')) first.pop_back();
  platform::Value v = platform::Value::object();
  v["branch"] = std::string(platform::text::trim(*branch));
  v["commit"] = std::string(platform::text::trim(*hash));
  v["files"] = files;
  v["message"] = cut(first, 200);
  return Outcome::of(std::move(v));
}

}  // namespace client_calls
