/*
 * Joins the home, the resolved settings and the found skills into one answer and writes it as
 * JSON.
 */
#include "local_config/resolution.hpp"

#include <algorithm>

namespace local_config {

platform::Value Resolution::to_json() const {
  platform::Value out = platform::Value::object();
  out["home"] = home.to_json();
  out["settings"] = settings.to_json();
  out["skills"] = platform::Value::array();
  for (const auto& s : skills) out["skills"].push_back(s.to_json());
  out["refused"] = platform::Value::array();
  for (const auto& r : refused) out["refused"].push_back(r.to_json());
  out["notices"] = platform::Value::array();
  for (const auto& n : notices) out["notices"].push_back(n.to_json());
  return out;
}

Resolution resolution(Home home, Settings settings, SkillsFound found) {
  Resolution r;
  // Must be read before `settings` is moved from below; afterwards its notices could no longer be
  // relied on.
  r.notices = settings.notices;
  r.notices.insert(r.notices.end(), found.notices.begin(), found.notices.end());
  // With kinds b, a from the settings and a from the skills, the order becomes a (settings), a
  // (skills), b.
  std::stable_sort(r.notices.begin(), r.notices.end(), [](const Notice& a, const Notice& b) { return a.kind < b.kind; });
  r.home = std::move(home);
  r.settings = std::move(settings);
  r.skills = std::move(found.skills);
  r.refused = std::move(found.refused);
  return r;
}

}  // namespace local_config
