#include "skills/rig.hpp"

#include <zlib.h>

#include <cstdlib>

#include "hub/settings.hpp"
#include "platform/keyring.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace skilltest {

// Paths go into a shell command between single quotes, so they must not contain one.
std::string package(const std::map<std::string, std::string>& files, std::size_t pad) {
  testing_support::TempDir t;
  std::string names;
  for (const auto& [path, bytes] : files) {
    write_file(t / ("in/" + path), bytes);
    // tar records the mode, so files under scripts/ unpack as executable.
    if (path.starts_with("scripts/")) fs::permissions(t / ("in/" + path), fs::perms::owner_all);
    names += " '" + path + "'";
  }
  // A fixed time, owner and group keep those details of the run out of the tar; member names
  // follow the map's sorted order.
  std::string cmd = "tar --mtime=@0 --owner=0 --group=0 --numeric-owner -cf '" + (t / "p.tar").string() + "' -C '" + (t / "in").string() + "'" + names;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string tar = read_file(t / "p.tar");

  z_stream z{};
  // 15 is zlib's largest window and the added 16 selects a gzip wrapper; deflateSetHeader refuses
  // a stream without that wrapper.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // zlib writes the name with its closing zero, so a pad of 10 takes nine letters plus the zero.
  // With pad 0 the header has no name field.
  std::string name(pad ? pad - 1 : 0, 'n');
  gz_header head{};
  head.os = 255;
  if (pad) head.name = reinterpret_cast<Bytef*>(name.data());
  deflateSetHeader(&z, &head);
  // deflate is called once with Z_FINISH, so the buffer must hold the entire result.
  std::string out(deflateBound(&z, tar.size()) + pad + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(tar.data()));
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

std::string sha256(const std::string& bytes) {
  testing_support::TempDir t;
  write_file(t / "b", bytes);
  return testing_support::sha256sum(t / "b");
}

void SkillRig::SetUp() {
  // The keyring needs the session bus, so a missing one stops the setup before anything is stored.
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/with-session.sh";
  fs::create_directories(folder_);
  fs::create_directories(t_ / "tmp");
  hub_.accept("tok-S");
  ASSERT_TRUE(hub::settings::save(t_ / "config/ai.vantorel.pellora", hub_.url()).has_value());
  ASSERT_TRUE(platform::keyring::write(hub::settings::SERVICE, hub::settings::ACCOUNT, "test", "tok-S").has_value());
  hub_.route("GET", "/tessel/account", [this](const test_hub::Recorded& r) {
    if (r.header("authorization") != "Bearer tok-S") return test_hub::Reply::json(401, {{"detail", "no"}});
    return test_hub::Reply::json(200, {{"org", {{"name", "Acme"}, {"uuid", "org-1"}}}});
  });
  hub_.route("GET", "/tessel/skills/([a-z0-9-]+)/package", [this](const test_hub::Recorded& r) {
    // Cuts the handle out of the path: "/tessel/skills/pdf/package" becomes "pdf/package", then
    // "pdf".
    std::string handle = r.path.substr(std::string("/tessel/skills/").size());
    handle = handle.substr(0, handle.find('/'));
    std::lock_guard g(m_);
    // The key has the form serve writes, such as "pdf 1.2". A request without a version looks for
    // "pdf " and normally ends in the 404.
    auto it = packages_.find(handle + " " + r.param("version").value_or(""));
    if (it == packages_.end()) return test_hub::Reply::json(404, {{"detail", "no such package"}});
    test_hub::Reply reply{200, it->second.body, "application/gzip", {{"x-skill-sha256", it->second.sha256}}};
    if (it->second.with_version) reply.headers.emplace_back("x-skill-version", it->second.version);
    reply.chunked = it->second.chunked;
    reply.cut_at = it->second.cut_at;
    return reply;
  });
  auto r = testing_support::call("workspaces_open", {{"path", folder_.string()}}, vars()).last();
  ASSERT_TRUE(r.contains("answer")) << r.dump();
  id_ = r["answer"]["id"];
}

// The keyring lies outside the temporary folder, so its entry has to be removed by hand. The
// result is ignored because a failed setup may have stored nothing.
void SkillRig::TearDown() { (void)platform::keyring::remove(hub::settings::SERVICE, hub::settings::ACCOUNT); }

std::map<std::string, std::string> SkillRig::vars() const {
  return {{"XDG_CONFIG_HOME", (t_ / "config").string()},
          {"HOME", home_.string()},
          {"PELLORA_HOME", pellora_home_.string()},
          {"TMPDIR", (t_ / "tmp").string()}};
}

// A digest already given is kept, so a test can serve one that does not match the body. It is
// computed before the lock, so the route does not wait for the sha256sum process. Serving the same
// handle and version again replaces the package.
void SkillRig::serve(const std::string& handle, const std::string& version, Served served) {
  served.version = version;
  if (served.sha256.empty()) served.sha256 = sha256(served.body);
  std::lock_guard g(m_);
  packages_[handle + " " + version] = std::move(served);
}

Value SkillRig::call(const std::string& kind, const Value& args, std::optional<std::string> consent) const {
  Value a = {{"workspaceId", id_}, {"sessionId", "s1"}, {"kind", kind}, {"args", args}, {"onOutput", "__CHANNEL__:7"}};
  if (consent) a["consent"] = *consent;
  return {{"cmd", "client_call"}, {"args", a}};
}

Value SkillRig::free() const { return {{"cmd", "permissions_set_free"}, {"args", {{"sessionId", "s1"}, {"on", true}}}}; }

// Lines with "channel" are streamed output and are dropped; what remains must be one line per
// call.
std::vector<Value> SkillRig::answers(const std::vector<Value>& lines) const {
  std::vector<Value> out;
  auto ran = testing_support::calls(lines, vars());
  for (auto& l : ran.lines)
    if (!l.contains("channel")) out.push_back(l);
  EXPECT_EQ(out.size(), lines.size()) << ran.stderr_text;
  return out;
}

// Counts by the end of the path alone, whatever the reply was.
std::size_t SkillRig::downloads() const {
  std::size_t n = 0;
  for (const auto& r : hub_.requests())
    if (r.path.ends_with("/package")) ++n;
  return n;
}

// "org-1" is the uuid that the account route answers with, so the two must change together.
fs::path SkillRig::skill_cache(const std::string& handle) const {
  return pellora_home_ / "cache/org-skills/org-1" / handle;
}

// A missing cache folder sets ec and gives an empty list. The names are sorted because directory
// order is unspecified.
std::vector<std::string> SkillRig::cached_names(const std::string& handle) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(skill_cache(handle), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace skilltest
