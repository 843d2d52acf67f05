/*
 * Gives the tests temporary folders, small file helpers and a way to run pellora-call as a child
 * process. call, calls and call_many differ in the arguments and standard input they build, and
 * all end in spawn_call, which merges the environment, connects three pipes, writes the input,
 * reads both outputs to their end and waits for the exit. Failing to make the pipes or start the
 * program throws, while a failed run is reported through exit_code.
 */
#include "support/support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  // mkdtemp replaces the six X in place, so it needs a string it can write to.
  std::string tmpl = (base / "pellora-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves links in the base path, so comparisons hold against a program that reports resolved
  // paths.
  path_ = std::filesystem::canonical(tmpl);
}

// Uses error codes throughout, as a destructor must not throw. A folder gets its rights before the
// iterator steps into it, and links to folders are skipped so that nothing outside is changed.
TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != std::filesystem::end(it); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

void write_executable(const std::filesystem::path& p, const std::string& script) {
  write_file(p, script);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

std::map<std::string, std::string> home_env(const std::filesystem::path& root) {
  return {{"XDG_CONFIG_HOME", (root / "config").string()},
          {"HOME", (root / "home").string()},
          {"PELLORA_HOME", (root / "home/.pellora").string()}};
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The digest is the first 64 characters of the output; the file name after it is not read. If the
// command cannot be started or prints nothing, the result is empty.
std::string sha256sum(const std::filesystem::path& file) {
  std::string cmd = "sha256sum '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[65] = {};
  std::size_t n = p ? std::fread(buf, 1, 64, p) : 0;
  if (p) ::pclose(p);
  return std::string(buf, n);
}

namespace {

// Runs pellora-call with `words` after it, `input` on its standard input.
CallResult spawn_call(std::vector<std::string> words, const std::string& input,
                      const std::map<std::string, std::string>& env, const std::vector<std::string>& wrapper) {
  // Inherited variables named in `env` are left out first, and their new values are added after. A
  // value of "" is dropped in both loops, which is what unsets the variable.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto key = kv.substr(0, kv.find('='));
    if (!env.contains(key)) envs.push_back(kv);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) envs.push_back(k + "=" + v);
  // These pointers lead into the strings of `envs`, so that vector must be complete before they
  // are taken.
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string bin = PELLORA_CALL_BIN;
  std::vector<std::string> front = wrapper;
  std::vector<char*> argv;
  for (auto& w : front) argv.push_back(w.data());
  argv.push_back(bin.data());
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Close-on-exec leaves the child only the copies made on 0, 1 and 2. If it also held the write
  // end of its own input, it would never see that input end.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid;
  // PATH is searched for argv[0], which is the wrapper's command when there is one and the program
  // itself otherwise.
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) throw std::runtime_error("spawn failed");
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The input is small (a few calls): it fits the pipe, so writing it before
  // reading the output cannot stall.
  for (std::size_t done = 0; done < input.size();) {
    ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  // Reading stops at end of file, which comes only after each write end is closed; that is why the
  // parent closes its own copies above.
  auto drain = [](int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
  };
  // stderr is small; read stdout first, then stderr.
  std::string o = drain(out[0]), e = drain(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  CallResult r;
  // A program ended by a signal has no exit code and is reported as -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.stderr_text = e;
  std::istringstream lines(o);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) r.lines.push_back(platform::Value::parse(line));
  return r;
}

}  // namespace

CallResult call(const std::string& name, const platform::Value& args, const std::map<std::string, std::string>& env,
                const std::vector<std::string>& wrapper) {
  return spawn_call({name, args.dump()}, "", env, wrapper);
}

CallResult calls(const std::vector<platform::Value>& lines, const std::map<std::string, std::string>& env) {
  std::string input;
  // The program takes one call per line, so this relies on dump writing no line breaks.
  for (const auto& l : lines) input += l.dump() + "\n";
  return spawn_call({"-"}, input, env, {});
}

CallResult call_many(const platform::Value& calls, const std::map<std::string, std::string>& env) {
  return spawn_call({"--calls", calls.dump()}, "", env, {});
}

}  // namespace testing_support
