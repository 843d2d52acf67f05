/*
 * Feeds whole command lines to `parse` and checks which of three results comes back: `NotDocker`,
 * a refused `Outcome`, or an `Asked` holding the typed request. Each helper in the unnamed
 * namespace narrows the result to one of these, so a test can compare a message or a struct
 * directly. Nothing is run and no state is shared, so the tests can go in any order.
 */
#include "gate/docker.hpp"

#include <gtest/gtest.h>

#include "platform/text.hpp"
#include "support/outcome_print.hpp"

using namespace docker;

namespace {

bool not_docker(std::string_view line) { return std::holds_alternative<NotDocker>(parse(line)); }

// The text "(not refused)" also comes back for `NotDocker`. It differs from both expected
// messages, so the caller's comparison fails and shows why.
std::string refusal(std::string_view line) {
  auto p = parse(line);
  if (auto* o = std::get_if<client_calls::Outcome>(&p)) {
    EXPECT_EQ(o->kind(), client_calls::Outcome::Kind::refused);
    return o->message();
  }
  return "(not refused)";
}

// `Info{}` only gives the function something to return. ADD_FAILURE has already failed the test by
// then, even where the caller expects `Info`.
Asked asked(std::string_view line) {
  auto p = parse(line);
  auto* a = std::get_if<Asked>(&p);
  if (!a) {
    ADD_FAILURE() << line << " was not allowed";
    return Info{};
  }
  return *a;
}

}  // namespace

TEST(DockerParse, MessagesHaveTheirLengths) {
  EXPECT_EQ(platform::text::chars(USAGE), 228u);
  EXPECT_EQ(platform::text::chars(DETACHED), 79u);
}

TEST(DockerParse, NotDocker) {
  // The first word decides, by exact name and case: "echo ok && docker ps" mentions docker but
  // starts with echo, so it isn't a docker line.
  for (const char* l : {"", "   \t ", "Docker ps", "podman compose up -d", "echo ok && docker ps", "dockerd", "ls"})
    EXPECT_TRUE(not_docker(l)) << l;
}

TEST(DockerParse, UsageRefusals) {
  const std::string u(USAGE);
  for (const char* l : {"docker compose up -d; rm -rf x", "docker compose logs | tail", "docker", "docker-compose",
                        "docker compose", "docker compose logs --tail", "docker compose logs --tail -5",
                        "docker compose logs --tail=", "docker compose logs --tail=x", "docker compose ps -a web",
                        "docker compose down web", "docker info x", "docker compose info", "docker ps",
                        "docker compose logs --tail 99999999999", "docker compose logs -f",
                        "docker compose down --rmi", "docker compose version --short", "docker compose ps --quiet",
                        "docker compose up -d _web", "docker compose up -d .web", "docker compose run x",
                        "docker compose up -d web\x01", "docker compose logs ~x", "docker compose up -d $(x)"})
    EXPECT_EQ(refusal(l), u) << l;
  // A service name may have 63 characters and no more.
  EXPECT_EQ(refusal("docker compose up -d " + std::string(64, 'a')), u);
  EXPECT_TRUE(std::holds_alternative<Asked>(parse("docker compose up -d " + std::string(63, 'a'))));
  // A metacharacter beats every other rule.
  EXPECT_EQ(refusal("docker compose up *"), u);
  EXPECT_EQ(refusal("docker info #"), u);
}

TEST(DockerParse, Up) {
  const std::string d(DETACHED);
  // `up` without -d or --detach gets its own message, not the usage text.
  EXPECT_EQ(refusal("docker compose up"), d);
  EXPECT_EQ(refusal("docker compose up --build"), d);
  EXPECT_EQ(refusal("docker compose up --detach --force-recreate"), d);
  // Word checks come before the subcommand's rules.
  EXPECT_EQ(refusal("docker compose up --build _x"), std::string(USAGE));
  // The first two flags stand for --build and --wait, the third for --remove-orphans.
  EXPECT_EQ(asked("docker compose up -d --build --wait web db"), Asked(Up{true, true, false, {"web", "db"}}));
  EXPECT_EQ(asked("docker-compose up -d"), Asked(Up{}));
  EXPECT_EQ(asked("/opt/homebrew/bin/docker compose up -d"), Asked(Up{}));
  // Runs of blanks separate words like a single one, and a service named twice is kept twice, in
  // order.
  EXPECT_EQ(asked("  docker   compose up --detach --remove-orphans web_1.api web_1.api "),
            Asked(Up{false, false, true, {"web_1.api", "web_1.api"}}));
  // `up` accepts --tail, but nothing of it shows in the result.
  EXPECT_EQ(asked("docker compose up -d --tail=9"), Asked(Up{}));
}

TEST(DockerParse, DownPsLogsInfoVersion) {
  EXPECT_EQ(asked("docker compose down"), Asked(Down{}));
  EXPECT_EQ(asked("docker compose down -v --remove-orphans"), Asked(Down{true, true}));
  // Only the second flag is set here, so that one is the volumes and the first is
  // --remove-orphans.
  EXPECT_EQ(asked("docker compose down --volumes"), Asked(Down{false, true}));
  EXPECT_EQ(asked("docker compose ps"), Asked(Ps{false}));
  EXPECT_EQ(asked("docker compose ps --all"), Asked(Ps{true}));
  // The tail count is brought into 1 to 2000: 0 becomes 1 and 5000 becomes 2000. Without the
  // option it is 200.
  EXPECT_EQ(asked("docker compose logs -n 0 web"), Asked(Logs{false, 1, {"web"}}));
  EXPECT_EQ(asked("docker compose logs --tail 5000"), Asked(Logs{false, 2000, {}}));
  EXPECT_EQ(asked("docker compose logs --tail=+30"), Asked(Logs{false, 30, {}}));
  EXPECT_EQ(asked("docker compose logs"), Asked(Logs{false, 200, {}}));
  EXPECT_EQ(asked("docker compose logs -t --no-color api"), Asked(Logs{true, 200, {"api"}}));
  // The largest unsigned 32-bit number is still read and cut to 2000, while 99999999999 in the
  // usage cases is refused.
  EXPECT_EQ(asked("docker compose logs --tail 4294967295"), Asked(Logs{false, 2000, {}}));
  EXPECT_EQ(asked("docker info"), Asked(Info{}));
  EXPECT_EQ(asked("docker version"), Asked(Version{}));
  EXPECT_EQ(asked("docker compose version"), Asked(Version{}));
  EXPECT_EQ(asked("docker-compose version"), Asked(Version{}));
}
