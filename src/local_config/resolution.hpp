#pragma once
// The answer about one folder's local configuration: the home folder, the
// effective settings, the skills with their refusals and the notices waiting
// for the user.
#include "local_config/home.hpp"
#include "local_config/settings.hpp"
#include "local_config/skills_found.hpp"

namespace local_config {

struct Resolution {
  Home home;
  Settings settings;
  std::vector<Skill> skills;
  std::vector<SkillRefusal> refused;  // the skill refusals
  std::vector<Notice> notices;        // the settings' notices, then the skills', sorted by kind

  platform::Value to_json() const;
};

// Puts the settings and the answer of resolve_skills together: the notices
// are the settings' followed by the skills', stably sorted by kind; the
// settings keep their own notices.
Resolution resolution(Home home, Settings settings, SkillsFound found);

}  // namespace local_config
