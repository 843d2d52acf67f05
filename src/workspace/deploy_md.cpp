/*
 * Builds the text of a deploy guide from a list of relative file names and the contents of a few
 * of those files. One pass over the names picks out compose files, variable templates and agent
 * projects; small_read then loads the chosen files for simple text scanners, not a YAML or TOML
 * parser. compose_variables and template_variables fill one shared map from a variable to the
 * files that name it. The sections are appended in reading order at the end. A file that cannot be
 * read counts as empty text, so it adds nothing and stops nothing.
 */
#include "workspace/deploy_md.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace zips {

namespace {

namespace text = platform::text;

// Cap in bytes on what is read of one file; a longer file is cut there, not refused.
constexpr std::size_t SMALL_READ = 262144;

// "a/b.yml" gives "b.yml"; a name without a slash comes back whole.
std::string last_part(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A small file of the folder as UTF-8 text, or "" for anything unreadable.
std::string small_read(const std::filesystem::path& folder, const std::string& rel) {
  Fd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return "";
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the S_ISREG test below then
  // turns such a file away.
  Fd fd(open_below(root.get(), rel, O_RDONLY | O_NONBLOCK));
  if (!fd) return "";
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::string out;
  char buf[8192];
  while (out.size() < SMALL_READ) {
    // Asks for no more than the room left under the cap, so the last read cannot overshoot it. An
    // interrupted read is simply tried again.
    ssize_t n = read(fd.get(), buf, std::min(sizeof buf, SMALL_READ - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return text::is_utf8(out) ? out : "";
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "DB_1" passes; "1DB", "DB-1" and the empty name do not.
bool variable_name(std::string_view n) {
  if (n.empty() || !(ascii_alpha(n[0]) || n[0] == '_')) return false;
  for (char c : n)
    if (!(ascii_alpha(c) || ascii_digit(c) || c == '_')) return false;
  return true;
}

using Variables = std::map<std::string, std::set<std::string>>;

// Scans the raw text, so a use inside a YAML comment counts too. "${PORT:-80}" gives PORT because
// the run stops at the colon; "$PORT" without braces is not picked up. The set keeps a file once
// however often it uses the variable.
void compose_variables(std::string_view body, const std::string& file, Variables& vars) {
  std::size_t at = 0;
  while ((at = body.find("${", at)) != std::string_view::npos) {
    at += 2;
    // The longest run of "_" and letters or digits (any script) after "${".
    std::size_t end = at;
    while (end < body.size()) {
      std::size_t next = end;
      auto c = text::next_scalar(body, next);
      if (!c) break;
      // Non-ASCII characters extend the run on purpose: "${NAMEé}" is then refused as a whole by
      // variable_name, where stopping early would record a variable NAME that the file never uses.
      bool word = *c == '_' || (*c < 128 ? (ascii_alpha(static_cast<char>(*c)) || ascii_digit(static_cast<char>(*c)))
                                         : true);
      if (!word || text::is_white_space(*c)) break;
      // Moves only past an accepted character, so the one that ends the run stays out of the name.
      end = next;
    }
    auto name = body.substr(at, end - at);
    if (variable_name(name)) vars[std::string(name)].insert(file);
  }
}

// Collects the keys one level below a top-level "services:" line by comparing indentation. With
// web and db indented by 2 and an image key by 4, the answer is web and db.
std::vector<std::string> services(std::string_view body) {
  std::vector<std::string> out;
  bool open = false;
  std::size_t indent = 0;  // 0: not fixed yet
  for (auto line : text::split(body, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim_end(line);
    auto lead = text::trim_start(line);
    // Blank and comment lines are skipped before the depth is looked at, so an unindented comment
    // does not end the block.
    if (lead.empty() || lead[0] == '#') continue;
    std::size_t depth = text::chars(line.substr(0, line.size() - lead.size()));
    // Every unindented line ends the current block, and it opens a new one only if it starts with
    // "services:". Resetting the indent lets that block set its own.
    if (depth == 0) {
      open = line.starts_with("services:");
      indent = 0;
      continue;
    }
    if (!open) continue;
    // The first indented line fixes the depth of the service names; deeper lines belong to a
    // service and are passed over.
    if (indent == 0) indent = depth;
    if (depth != indent) continue;
    auto colon = lead.find(':');
    if (colon == std::string_view::npos) continue;
    auto name = text::trim(lead.substr(0, colon));
    while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
    // The character check also drops lines that are not plain keys: a list item such as "- web: x"
    // leaves "- web", whose space fails it.
    bool ok = !name.empty();
    for (char c : name)
      if (!(ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '_' || c == '.')) ok = false;
    if (ok) out.emplace_back(name);
  }
  return out;
}

// "export KEY=value" and "KEY = value" both record KEY, and the value is not kept. A commented
// "#KEY=1" yields the name "#KEY", which variable_name refuses.
void template_variables(std::string_view body, const std::string& file, Variables& vars) {
  for (auto line : text::split(body, '\n')) {
    line = text::trim_start(line);
    if (line.starts_with("export ")) line.remove_prefix(7);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = text::trim(line.substr(0, eq));
    if (variable_name(name)) vars[std::string(name)].insert(file);
  }
}

// Two signs count, in any letter case: the tool table's header anywhere in the text, or a line
// that begins with the quoted package name, as in a dependency list with one entry per line. The
// second is a prefix test, so text may follow the name.
bool vantorel_project(std::string_view body) {
  auto lower = text::ascii_lower(body);
  if (lower.find("[tool.vantorel]") != std::string::npos) return true;
  for (auto line : text::split(lower, '\n'))
    if (text::trim_start(line).starts_with("\"vantorel")) return true;
  return false;
}

std::string ticked(const auto& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", i);
  }
  return out;
}

}  // namespace

std::string deploy_md(const std::filesystem::path& folder, std::string_view name,
                      const std::vector<std::string>& files, const LeftOut& left_out) {
  std::vector<std::string> compose, templates, agents;
  bool node = false, python = false, repo = false;
  for (const auto& f : files) {
    // Names are compared in lower case, but the lists keep the original spelling, which is needed
    // to open the file on a case-sensitive file system.
    auto last = text::ascii_lower(last_part(f));
    bool top = f.find('/') == std::string::npos;
    if (top && (last == "compose.yml" || last == "compose.yaml" || last == "docker-compose.yml" ||
                last == "docker-compose.yaml"))
      compose.push_back(f);
    if (last == ".env.dist" || last == ".env.sample" || last == ".env.example" || last == ".env.template")
      templates.push_back(f);
    // The name test comes first, so only files called pyproject.toml are read here.
    if (last == "pyproject.toml" && vantorel_project(small_read(folder, f))) {
      auto slash = f.rfind('/');
      // "agents/a/pyproject.toml" is listed as "agents/a", and one at the root as ".".
      agents.push_back(slash == std::string::npos ? "." : f.substr(0, slash));
    }
    if (top && last == "package.json") node = true;
    if (top && last == "pyproject.toml") python = true;
    if (f.starts_with(".git/")) repo = true;
  }

  // Sorted containers, so the same files give the same text whatever order the names arrive in
  // within this section.
  Variables vars;
  std::vector<std::string> found;
  for (const auto& c : compose) {
    auto body = small_read(folder, c);
    compose_variables(body, c, vars);
    for (auto& s : services(body)) found.push_back(std::move(s));
  }
  for (const auto& t : templates) template_variables(small_read(folder, t), t, vars);

  std::string out = fmt::format(
      "# Deploying {}\n\nWritten by Pellora when it exported this folder, from the files in it. Edit it to suit: an "
      "export keeps a DEPLOY.md the folder already has.\n\n",
      name);
  out += "## Run it\n\n";
  if (!compose.empty()) {
    out += "On a machine with Docker (a VM, or your Mac):\n\n1. Unzip this folder there.\n";
    if (!templates.empty())
      out += fmt::format(
          "2. Create `.env` from `{}` and fill in the values below. The export never includes `.env`.\n",
          templates.front());
    else
      out += "2. Create `.env` with the values below. The export never includes `.env`.\n";
    // The option carries its own leading space, since {0} follows "compose" directly:
    // "compose.yaml" gives "docker compose -f compose.yaml up -d --build".
    std::string opt = text::ascii_lower(compose.front()) == "docker-compose.yml" ? "" : " -f " + compose.front();
    out += fmt::format(
        "3. `docker compose{0} up -d --build`\n4. `docker compose{0} ps` shows what runs, `docker compose{0} logs -f` "
        "what it says.\n",
        opt);
    if (!found.empty()) out += fmt::format("\nServices in `{}`: {}.\n", compose.front(), ticked(found));
  } else {
    out += "This folder has no `docker-compose.yml`.";
    // Two independent tests: a folder with both project files gets both sentences.
    if (node)
      out += " It is a Node project: `npm install`, then the scripts in `package.json` (`npm run build`, `npm start`).";
    if (python) out += " It is a Python project: `uv sync`, then its entry point (see `pyproject.toml`).";
    out += "\n";
  }

  out += "\n## Environment variables\n\n";
  if (vars.empty()) out += "None found in the compose file or an `.env.example`.\n";
  for (const auto& [var, where] : vars) out += fmt::format("- `{}` ({})\n", var, ticked(where));

  out += "\n## Vantors on Vantorel Tessel\n\n";
  if (!agents.empty()) {
    out +=
        "The vantors run on Vantorel Tessel, in your organization, never in this compose. Deploy each one from its "
        "folder with the `vantorel` CLI (`vantorel deploy create` the first time, `vantorel deploy push` after), set "
        "its own variables (model keys, sources) on its deployment's page, and give the app the deployment's URL and "
        "token in `.env`.\n\n";
    for (const auto& a : agents) out += fmt::format("- `{}`\n", a);
  } else {
    out += "No Vantorel project found in this folder.\n";
  }

  out += "\n## Left out of this zip\n\n";
  std::vector<std::string> lines;
  if (!left_out.secrets.empty())
    lines.push_back(fmt::format(
        "- {} secret file(s) (`.env`, keys, certificates): fill them in again where it runs.", left_out.secrets.size()));
  if (!left_out.folders.empty()) {
    // Only last parts are shown, and the set merges repeats: "a/node_modules" and "b/node_modules"
    // appear as one name.
    std::set<std::string> names;
    for (const auto& f : left_out.folders) names.insert(last_part(f));
    lines.push_back(
        fmt::format("- Dependency, cache and build folders ({}): rebuilt by the install or the build.", ticked(names)));
  }
  if (left_out.gitignored > 0)
    lines.push_back(fmt::format("- {} path(s) the `.gitignore` files exclude.", left_out.gitignored));
  if (left_out.links > 0) lines.push_back(fmt::format("- {} link(s).", left_out.links));
  // One of these two lines is added in every case, so the section is never empty.
  lines.push_back(repo ? "- Git's hooks and its `config`: add the remote again (`git remote add origin …`)."
                       : "- Git's history (`.git`).");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  out += "\n";
  return out;
}

}  // namespace zips
