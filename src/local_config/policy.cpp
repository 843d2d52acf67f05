/*
 * Keeps the last stored policy and command names for the process, each behind its own mutex so
 * that neither waits for the other.
 */
#include "local_config/policy.hpp"
#include "platform/try.hpp"

#include <optional>

namespace local_config {

namespace {

platform::PoisonMutex POLICY_LOCK;
std::optional<Policy> POLICY;
platform::PoisonMutex COMMANDS_LOCK;
std::vector<std::string> COMMANDS;

}  // namespace

std::expected<void, std::string> store_policy(Policy policy) {
  auto held = TRY(POLICY_LOCK.lock());
  POLICY = std::move(policy);
  return {};
}

std::expected<void, std::string> store_commands(std::vector<std::string> names) {
  auto held = TRY(COMMANDS_LOCK.lock());
  COMMANDS = std::move(names);
  return {};
}

}  // namespace local_config

// The copy is made while `held` still owns the lock, so a concurrent store can't change it
// halfway.
local_config::Policy policy_now() {
  auto held = local_config::POLICY_LOCK.lock();
  if (!held || !local_config::POLICY) return {};
  return *local_config::POLICY;
}

std::vector<std::string> commands_now() {
  auto held = local_config::COMMANDS_LOCK.lock();
  if (!held) return {};
  return local_config::COMMANDS;
}
