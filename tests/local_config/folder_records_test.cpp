/*
 * Exercises the per-folder records in `state/folders.json` by writing through the library and
 * reading back both the parsed record and the raw JSON. Sealing stores a digest of the settings
 * text, and the other two writers add seen skills and accepted project rules to the same record.
 * Reading gives nothing for a damaged file or record, whereas writing either repairs the damage or
 * refuses with an error. The last test shows how old records are dropped to keep the file within
 * its count and size limits.
 */
#include "local_config/folder_records.hpp"

#include <gtest/gtest.h>

#include "local_config/local_files.hpp"
#include "local_config/settings.hpp"
#include "support/support.hpp"

using local_files::Json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Falls back to an empty value after a failed parse, so the test reports the failure and doesn't
// dereference an empty optional.
Json file_json(const std::filesystem::path& home) {
  auto j = Json::parse(read_file(local_files::folders_file(home)));
  EXPECT_TRUE(j.has_value());
  return j ? *j : Json();
}

// Gives the names in file order, so comparisons also pin the order of members. A value that is not
// an object gives an empty list.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  if (obj.members())
    for (const auto& [k, v] : *obj.members()) out.push_back(k);
  return out;
}

}  // namespace

TEST(FolderRecords, FirstSealAndReading) {
  TempDir home;
  // This folder is never created: records work on the text of the path, and the key is simply its
  // SHA-256.
  const std::filesystem::path folder = "/work/project";
  // The third argument is the settings text itself. Only its digest ends up in the record.
  ASSERT_TRUE(local_files::seal(home.path(), folder, "{}\n").has_value());
  auto root = file_json(home.path());
  EXPECT_EQ(keys(root), (std::vector<std::string>{"version", "folders"}));
  const Json* rec = root.find("folders")->find(local_files::folder_key(folder));
  ASSERT_TRUE(rec);
  EXPECT_EQ(keys(*rec), (std::vector<std::string>{"path", "local_sha256", "at"}));
  EXPECT_EQ(local_files::folder_key(folder), local_config::sha256_hex("/work/project"));
  EXPECT_TRUE(read_file(local_files::folders_file(home.path())).ends_with("}\n"));

  auto r = local_files::record(home.path(), folder);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->path, "/work/project");
  EXPECT_EQ(r->local_sha256, local_config::sha256_hex("{}\n"));
  EXPECT_FALSE(r->project_rules);
  EXPECT_GT(r->at, 0u);
  // The lock must be gone once the write is done.
  EXPECT_FALSE(std::filesystem::exists(home / "state/folders.json.lock"));

  // The handles come in unsorted with a duplicate; `b, a, b` must be stored as `a, b`.
  ASSERT_TRUE(local_files::mark_skills_seen(home.path(), folder, {"b", "a", "b"}).has_value());
  ASSERT_TRUE(local_files::accept_project_rules(home.path(), folder, {"cmd.run: b", "cmd.run: a"}).has_value());
  r = local_files::record(home.path(), folder);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->skills_seen, (std::vector<std::string>{"a", "b"}));
  // The digest doesn't depend on the order in which rules were accepted. The next check fixes the
  // exact bytes hashed: the sorted rules as a compact JSON array. Changing that form would
  // invalidate digests already stored.
  EXPECT_EQ(r->project_rules, local_config::project_rules_digest({"cmd.run: a", "cmd.run: b"}));
  EXPECT_EQ(r->project_rules, local_config::sha256_hex(R"(["cmd.run: a","cmd.run: b"])"));
  root = file_json(home.path());
  rec = root.find("folders")->find(local_files::folder_key(folder));
  // Later writers add their members after the existing ones and keep the seal.
  EXPECT_EQ(keys(*rec), (std::vector<std::string>{"path", "local_sha256", "at", "skills_seen", "project_rules"}));
  // Marking adds to the set: passing only `a` must not forget `b`.
  ASSERT_TRUE(local_files::mark_skills_seen(home.path(), folder, {"a"}).has_value());
  EXPECT_EQ(local_files::record(home.path(), folder)->skills_seen, (std::vector<std::string>{"a", "b"}));
}

TEST(FolderRecords, BadFilesAndRecords) {
  TempDir home;
  auto file = local_files::folders_file(home.path());
  const std::string p = file.string();
  const std::filesystem::path folder = "/f";
  const std::string key = local_files::folder_key(folder);

  // With a root of the wrong type the reader finds no record, and the writer refuses instead of
  // replacing the user's file.
  write_file(file, "[]");
  EXPECT_FALSE(local_files::record(home.path(), folder));
  EXPECT_EQ(local_files::seal(home.path(), folder, "x").error(), p + ", isn't a JSON object: fix or remove it first");

  // This is valid JSON with a good record. The padding alone reaches 262144 bytes, so only the
  // size can cause the failure.
  write_file(file, "{\"folders\": {\"" + key + "\": {\"path\": \"/f\"}}, \"pad\": \"" + std::string(262144, 'x') + "\"}");
  EXPECT_FALSE(local_files::record(home.path(), folder));
  EXPECT_EQ(local_files::seal(home.path(), folder, "x").error(), p + ": too_large");

  // `at` must be a whole number that is not negative, so `3.0`, `"3"` and null all fail. Null
  // counts as absent for the digest and the rules, and unknown members are ignored. A repeated
  // member makes the record unreadable even when both values agree.
  struct Case {
    std::string record;
    bool readable;
  } cases[] = {
      {R"({"path": "/f", "at": 3})", true},
      {R"({"path": "/f", "at": "3"})", false},
      {R"({"path": "/f", "at": -3})", false},
      {R"({"path": "/f", "at": 3.0})", false},
      {R"({"path": "/f", "at": null})", false},
      {R"({"path": 5})", false},
      {R"({"skills_seen": ["a", 1]})", false},
      {R"({"skills_seen": "a"})", false},
      {R"({"project_rules": null, "local_sha256": null, "other": [1]})", true},
      {R"({"local_sha256": 7})", false},
      {R"({"path": "/f", "path": "/f"})", false},
      {R"("text")", false},
  };
  for (const auto& c : cases) {
    write_file(file, "{\"version\": 1, \"folders\": {\"" + key + "\": " + c.record + "}}");
    EXPECT_EQ(local_files::record(home.path(), folder).has_value(), c.readable) << c.record;
  }
  // A record whose `at` is a text gets a number again on the next write.
  write_file(file, "{\"version\": 1, \"folders\": {\"" + key + "\": {\"at\": \"x\"}}}");
  ASSERT_TRUE(local_files::seal(home.path(), folder, "x").has_value());
  EXPECT_TRUE(local_files::record(home.path(), folder).has_value());

  // A `folders` member that is a text is replaced by an object with the one record.
  write_file(file, "{\"version\": 1, \"folders\": \"junk\"}");
  // Unlike a root of the wrong type, a bad `folders` member is repaired by the writer.
  ASSERT_TRUE(local_files::seal(home.path(), folder, "x").has_value());
  EXPECT_EQ(keys(*file_json(home.path()).find("folders")), std::vector<std::string>{key});
}

TEST(FolderRecords, PruningByCountAndSize) {
  TempDir home;
  auto file = local_files::folders_file(home.path());
  // 500 records: one without `at`, one with a negative `at`, two tied at 1
  // and the rest newer.
  Json folders = Json::object();
  for (int i = 0; i < 500; ++i) {
    Json rec = Json::object();
    rec.set("path", "/p" + std::to_string(i));
    if (i == 10) rec.set("at", -4);
    else if (i == 20) {
    } else if (i == 30 || i == 31) rec.set("at", 1);
    else rec.set("at", 1000 + i);
    // Insertion order becomes file order, which decides between records with equal `at`.
    folders.set("k" + std::to_string(i), rec);
  }
  Json root = Json::object();
  root.set("version", 1);
  root.set("folders", folders);
  write_file(file, root.file_text());

  // Each call adds one record to a full file, so exactly one old record has to go.
  auto count_after = [&](const std::filesystem::path& folder) {
    EXPECT_TRUE(local_files::seal(home.path(), folder, "x").has_value());
    return keys(*file_json(home.path()).find("folders"));
  };
  // `k10` and `k20` both count as 0. `k10` stands earlier in the file, so it goes first and `k20`
  // follows on the next write.
  auto k = count_after("/new1");
  EXPECT_EQ(k.size(), 500u);
  EXPECT_EQ(std::count(k.begin(), k.end(), "k10"), 0);  // negative `at` counts as 0, first in order
  k = count_after("/new2");
  EXPECT_EQ(std::count(k.begin(), k.end(), "k20"), 0);  // missing `at`
  k = count_after("/new3");
  EXPECT_EQ(std::count(k.begin(), k.end(), "k30"), 0);  // tie: the earlier goes
  EXPECT_EQ(std::count(k.begin(), k.end(), "k31"), 1);
  EXPECT_EQ(k.back(), local_files::folder_key("/new3"));

  // Long paths: 500 records do not fit the read limit. The writer keeps the
  // file readable by dropping the oldest records, never the one written.
  auto long_path = [](int i) { return "/" + std::string(600, 'b') + std::to_string(i); };
  // Path, key and digest take about 730 characters a record. 300 records still fit, but 360 pass
  // 262144 bytes while staying below 500, so only the size limit can cause the dropping.
  Json big = Json::object();
  for (int i = 0; i < 300; ++i) {
    Json rec = Json::object();
    rec.set("path", long_path(i));
    rec.set("local_sha256", local_config::sha256_hex(std::to_string(i)));
    rec.set("at", 1000 + i);
    big.set(local_files::folder_key(long_path(i)), rec);
  }
  Json big_root = Json::object();
  big_root.set("version", 1);
  big_root.set("folders", big);
  // The starting file must be readable, or the first seal would be refused as too large.
  ASSERT_LT(big_root.file_text().size(), 262144u);
  write_file(file, big_root.file_text());
  for (int i = 300; i < 360; ++i) ASSERT_TRUE(local_files::seal(home.path(), long_path(i), "x").has_value()) << i;
  auto size = std::filesystem::file_size(file);
  EXPECT_LE(size, 262144u);
  // The lower bound shows that no more is dropped than needed.
  EXPECT_GT(size, 250000u);
  EXPECT_TRUE(local_files::record(home.path(), long_path(359)).has_value());
  EXPECT_TRUE(local_files::record(home.path(), long_path(300)).has_value());
  EXPECT_FALSE(local_files::record(home.path(), long_path(0)).has_value());  // the oldest went first
}
