/*
 * Collects the skills of a project folder, the user's home and the organization, and settles which
 * one answers to a handle. resolve_skills runs scope on the skills folders on disk; scope picks
 * candidate folders, reads their SKILL.md through read_skill and lists their files with
 * inventory_up_to. The results are then filtered, sorted by handle and rank, and the first of
 * equal handles wins. Faults go into one refusal list passed down by reference, so a bad skill
 * does not stop the others.
 */
#include "local_config/skill_discovery.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_set>

#include "toolkit/outcome.hpp"
#include "local_config/settings.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "local_config/skill_md.hpp"

namespace local_config {

namespace fs = std::filesystem;
using platform::files::real_path;

namespace {

constexpr std::size_t MAX_DEPTH = 8;
constexpr std::size_t MAX_REL_CHARS = 240;

// Looks at the entry itself, so a dangling link counts as present and can be reported as
// broken_link instead of passing for absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool never_entered(std::string_view name) {
  return name == ".git" || name == ".venv" || name == "__pycache__" || name == "node_modules";
}

void refuse(std::vector<SkillRefusal>& out, std::string path, std::string reason) {
  out.push_back({std::move(path), std::move(reason), std::nullopt});
}

// The real path of `p` when something is there; none otherwise, with a
// refusal under `label` when it cannot be resolved or leads out of `root`.
std::optional<fs::path> located(const fs::path& p, const std::optional<fs::path>& root, const std::string& label,
                                std::vector<SkillRefusal>& refusals) {
  if (!exists_no_follow(p)) return std::nullopt;
  auto real = real_path(p);
  if (!real) {
    refuse(refusals, label, "broken_link");
    return std::nullopt;
  }
  // Compared after links are resolved, so a link is judged by where it leads. Without a root it
  // may lead anywhere.
  if (root && !platform::files::inside(*real, *root)) {
    refuse(refusals, label, "link_escape");
    return std::nullopt;
  }
  return real;
}

// What stops a candidate folder from being a skill, or its fields.
struct Read {
  std::optional<skill_md::Fields> fields;
  std::string text, reason;
};

Read read_skill(const fs::path& candidate, const std::string& name) {
  Read r;
  fs::path md = candidate / "SKILL.md";
  // The comma sets the reason and then yields r itself, so fields stays empty; scope takes empty
  // fields as the sign of a refusal.
  if (!exists_no_follow(md)) return r.reason = "no_skill_md", r;
  auto real = real_path(md);
  if (!real) return r.reason = "broken_link", r;
  // candidate must already be a real path, as scope passes it, or the resolved file would not
  // compare as inside it.
  if (!platform::files::inside(*real, candidate)) return r.reason = "link_escape", r;
  std::error_code ec;
  if (!fs::is_regular_file(*real, ec)) return r.reason = "no_skill_md", r;
  auto bytes = read_capped(*real);
  if (!bytes) return r.reason = "no_skill_md", r;
  auto text = skill_md::decode(*bytes);
  if (!text) return r.reason = text.error().code, r;
  auto fields = skill_md::skill_fields(name, *text);
  if (!fields) return r.reason = fields.error().code, r;
  r.fields = std::move(*fields);
  r.text = std::move(*text);
  return r;
}

// No list at all leaves every source on; an empty list turns every source off.
bool source_on(const std::optional<std::vector<std::string>>& sources, std::string_view word) {
  return !sources || std::find(sources->begin(), sources->end(), word) != sources->end();
}

}  // namespace

int rank(const Skill& s) {
  if (s.source == "project") return s.origin == "pellora" ? 0 : 1;
  return s.source == "user" ? 2 : 3;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error midway ends the loop with the
  // names read so far; neither is reported.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (platform::text::is_utf8(name)) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> inventory_up_to(const fs::path& folder, std::size_t cap) {
  std::vector<std::string> out;
  auto root = real_path(folder);
  if (!root) return out;
  // Links may lead back into folders already walked (`a -> .`): each real
  // folder is entered once, so the walk stays linear in the folder's size.
  // Linked folders wait until the link-free tree is walked, so a folder is
  // listed under its own path (`scripts/`) rather than a link's (`z -> scripts`).
  std::set<fs::path> entered{*root};
  struct Todo {
    fs::path real;
    std::string rel;
    std::size_t depth;
  };
  std::vector<Todo> stack{{*root, "", 0}};
  std::deque<Todo> linked;
  // The stack is emptied before one waiting link is taken. Folders found under that link go on the
  // stack, so they are walked before the next link.
  for (;;) {
    if (stack.empty()) {
      while (!linked.empty() && entered.contains(linked.front().real)) linked.pop_front();
      if (linked.empty()) break;
      entered.insert(linked.front().real);
      stack.push_back(std::move(linked.front()));
      linked.pop_front();
    }
    Todo at = std::move(stack.back());
    stack.pop_back();
    for (const auto& n : names_in(at.real)) {
      std::string rel = at.rel.empty() ? n : at.rel + "/" + n;
      if (platform::text::chars(rel) > MAX_REL_CHARS) continue;
      fs::path entry = at.real / n;
      auto real = real_path(entry);
      if (!real || !platform::files::inside(*real, *root)) continue;
      std::error_code ec;
      auto st = fs::status(*real, ec);
      if (ec) continue;
      if (fs::is_directory(st)) {
        if (never_entered(n) || at.depth + 1 > MAX_DEPTH) continue;
        // A real subfolder is marked as entered when it is pushed, a linked one only when its turn
        // comes, so a link met first cannot claim the folder from its own path.
        Todo next{*real, rel, at.depth + 1};
        if (fs::is_symlink(fs::symlink_status(entry, ec))) linked.push_back(std::move(next));
        else if (entered.insert(*real).second) stack.push_back(std::move(next));
      } else if (fs::is_regular_file(st) && !client_calls::secret(n)) {
        out.push_back(std::move(rel));
      }
    }
  }
  // Sorted before the cut, so the cap keeps the first paths in byte order and the answer does not
  // depend on the order of the walk.
  std::sort(out.begin(), out.end());
  if (out.size() > cap) out.resize(cap);
  return out;
}

std::vector<Skill> scope(const std::string& label, const fs::path& skills_folder, const std::optional<fs::path>& root,
                         const std::string& source, const std::string& origin, std::vector<SkillRefusal>& refusals,
                         bool off) {
  std::vector<Skill> found;
  auto real = located(skills_folder, root, label, refusals);
  if (!real || !is_folder(*real)) return found;

  struct Candidate {
    std::string name;
    fs::path real;
  };
  std::vector<Candidate> candidates;
  for (auto& name : names_in(*real)) {
    if (name.starts_with('.')) continue;
    std::string path = label + "/" + name;
    auto entry = real_path(*real / name);
    if (!entry) {
      refuse(refusals, path, "broken_link");
      continue;
    }
    if (!is_folder(*entry)) continue;
    // The entry must stay inside this skills folder, not merely inside the project. A link to a
    // sibling folder passes and is read under the link's own name.
    if (!platform::files::inside(*entry, *real)) {
      refuse(refusals, path, "link_escape");
      continue;
    }
    candidates.push_back({name, *entry});
  }
  // Checked only after the candidates are known, so a switched-off source still names each skill
  // it holds back, without reading any SKILL.md.
  if (off) {
    for (auto& c : candidates) refuse(refusals, label + "/" + c.name, "source_off");
    return found;
  }
  // Counted in a first pass so that both sides of a clash are refused: with folders Foo and foo
  // the count is 2 and neither is read. Both could otherwise claim the handle foo, since
  // skill_fields lower-cases the folder name.
  std::map<std::string, int> lowered;
  for (auto& c : candidates) ++lowered[platform::text::ascii_lower(c.name)];
  for (auto& c : candidates) {
    std::string path = label + "/" + c.name;
    if (lowered[platform::text::ascii_lower(c.name)] > 1) {
      refuse(refusals, path, "case_clash");
      continue;
    }
    Read r = read_skill(c.real, c.name);
    if (!r.fields) {
      refuse(refusals, path, r.reason);
      continue;
    }
    Skill s;
    s.handle = r.fields->name;
    s.source = source;
    s.origin = origin;
    s.path = path;
    s.description = r.fields->description;
    s.model_invocable = r.fields->model_invocable;
    s.user_invocable = r.fields->user_invocable;
    s.argument_hint = r.fields->argument_hint;
    s.interpreters = r.fields->interpreters;
    // scripts is drawn from this capped list, so a script sorted after the first 100 files is in
    // neither.
    s.files = inventory_up_to(c.real, 100);
    for (auto& f : s.files)
      if (f.starts_with("scripts/")) s.scripts.push_back(f);
    // Covers the decoded SKILL.md only: a change from CRLF to LF line ends leaves the digest the
    // same, and so does a change to another file of the skill.
    s.sha256 = sha256_hex(r.text);
    s.skill_dir = c.real;
    found.push_back(std::move(s));
  }
  return found;
}

SkillsFound resolve_skills(const std::optional<fs::path>& home, const std::optional<fs::path>& folder,
                           const std::vector<OrgSkill>& org_skills, const Policy& policy,
                           const std::vector<std::string>& disabled, const std::vector<std::string>& commands,
                           const std::vector<std::string>& seen) {
  const auto& sources = policy.skill_sources;
  SkillsFound out;
  std::vector<Skill> all;
  auto take = [&](std::vector<Skill> more) {
    for (auto& s : more) all.push_back(std::move(s));
  };

  if (folder) {
    if (auto project = real_path(*folder)) {
      bool off = !source_on(sources, "project");
      for (std::string dot : {".pellora", ".claude"})
        if (auto real = located(*project / dot, *project, "ws:" + dot, out.refused))
          take(scope("ws:" + dot + "/skills", *real / "skills", *project, "project", dot.substr(1), out.refused, off));
    }
  }
  if (home)
    take(scope("home:skills", *home / "skills", std::nullopt, "user", "pellora", out.refused,
               !source_on(sources, "user")));
  bool org_on = source_on(sources, "org");
  for (const auto& o : org_skills) {
    if (!org_on) {
      refuse(out.refused, "org:" + o.handle, "source_off");
      continue;
    }
    Skill s;
    s.handle = o.handle;
    s.source = "org";
    s.origin = "tessel";
    s.path = "org:" + o.handle;
    s.description = o.description;
    s.version = o.version;
    all.push_back(std::move(s));
  }

  std::vector<Skill> kept;
  for (auto& s : all) {
    // A bare handle turns the skill off in every source, user:notes only the user's notes. This
    // runs before equal handles are settled, so disabling the project's skill lets the user's one
    // take its place.
    bool off = std::any_of(disabled.begin(), disabled.end(), [&](const std::string& d) {
      return d == s.handle || d == s.source + ":" + s.handle;
    });
    if (off) refuse(out.refused, s.path, "disabled");
    else if (std::find(commands.begin(), commands.end(), s.handle) != commands.end())
      refuse(out.refused, s.path, "command_clash");
    else kept.push_back(std::move(s));
  }
  // Brings equal handles side by side with the lowest rank first, which the shadowing loop below
  // relies on. Equal ranks keep their order of arrival.
  std::stable_sort(kept.begin(), kept.end(), [](const Skill& a, const Skill& b) {
    if (a.handle != b.handle) return a.handle < b.handle;
    return rank(a) < rank(b);
  });

  std::set<std::string> fresh;
  for (auto& s : kept)
    if (s.source == "project" && std::find(seen.begin(), seen.end(), s.handle) == seen.end())
      fresh.insert(s.handle);
  if (!fresh.empty())
    out.notices.push_back(Notice{"new_project_skills", std::vector<std::string>(fresh.begin(), fresh.end()), std::nullopt});

  // Comparing with the last skill taken is enough after the sort. If notes exists in .pellora,
  // .claude and home, the first is kept and the other two are refused and listed in its shadows.
  for (auto& s : kept) {
    if (!out.skills.empty() && out.skills.back().handle == s.handle) {
      out.refused.push_back(SkillRefusal{s.path, "shadowed", out.skills.back().path});
      out.skills.back().shadows.push_back(s.path);
    } else {
      out.skills.push_back(std::move(s));
    }
  }
  // Refusals arrive source by source and step by step; sorting by path and then reason gives the
  // same order whatever step found them.
  std::stable_sort(out.refused.begin(), out.refused.end(), [](const SkillRefusal& a, const SkillRefusal& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.reason < b.reason;
  });
  return out;
}

}  // namespace local_config
