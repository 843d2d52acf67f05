#pragma once
// Process-wide state the UI passes with every resolve: the organization
// policy last passed and the UI's own command names from the last call that
// gave any. Both are only ever replaced, never cleared.
#include <expected>
#include <string>
#include <vector>

#include "local_config/records.hpp"
#include "platform/lock.hpp"

namespace local_config {

// Replace the stored value; fail only on a poisoned lock.
std::expected<void, std::string> store_policy(Policy policy);
std::expected<void, std::string> store_commands(std::vector<std::string> names);

}  // namespace local_config

// A copy of the stored policy; every member unset when none was stored or the
// lock is poisoned.
local_config::Policy policy_now();
// A copy of the stored command names; empty when none or poisoned.
std::vector<std::string> commands_now();
