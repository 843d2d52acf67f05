// The browser's installation with stand-in makers: this machine has no uv and
// no Playwright, so uv, python3, curl and tar are small scripts that log their
// arguments and make what the real ones would.
#include "procs/browser_install.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "procs/browser.hpp"
#include "support/outcome_print.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::Outcome;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_executable;
using testing_support::write_file;

namespace {

// Every stand-in appends "name args" to the shared log.
std::string logger(const fs::path& log, const std::string& name) {
  return "#!/bin/sh\necho \"" + name + " $*\" >> " + log.string() + "\n";
}

// The interpreter a made environment gets: pip and playwright succeed unless
// the test says otherwise.
std::string venv_python(const fs::path& log, const std::string& pip_exit = "0") {
  // The case looks for "pip" anywhere in the joined arguments. `-m pip install` therefore ends
  // with `pip_exit`, while `-m playwright install` falls through to exit 0.
  return logger(log, "VPY") + "case \"$*\" in *pip*) exit " + pip_exit + ";; esac\nexit 0\n";
}

struct Rig {
  // Declared first because the paths below are built from it in their initializers, and so
  // destroyed last.
  TempDir tmp;
  fs::path folder = tmp / "config/browser";
  fs::path log = tmp / "log";
  fs::path tools_dir = tmp / "tools";
  browser::Tools tools;
  std::string out;
  // Guards `out`, as two installs may run at once from different threads and both print through
  // the callback in install().
  std::mutex out_m;

  Rig() {
    tools.search_path = false;
    tools.processor = "x86_64";
    // Folders to look in for uv, while `python_places` below names the interpreters themselves.
    // The first folder doesn't exist, so a search has to go on past a place without uv.
    tools.uv_places = {tmp / "none", tools_dir};
    tools.python_places = {tmp / "none/python3"};
  }
  // A stand-in uv whose "venv" makes the environment's interpreter.
  void with_uv(const std::string& extra = "", const std::string& pip_exit = "0") {
    // The script reads its arguments by position. In `uv venv --quiet DIR` the folder is `$3`; in
    // `uv pip install --quiet --python PY ...` the interpreter is `$5`. The quoted 'PY' marker
    // keeps `$*` unexpanded until the made interpreter runs. `extra` runs after the log line and
    // before the work, and pip's exit code is passed on as uv's own.
    std::string vpy = venv_python(log, pip_exit);
    write_executable(tools_dir / "uv", logger(log, "uv") + extra +
                                     "if [ \"$1\" = venv ]; then mkdir -p \"$3/bin\"; cat > \"$3/bin/python\" <<'PY'\n" +
                                     vpy + "PY\nchmod +x \"$3/bin/python\"; fi\n" +
                                     "if [ \"$1\" = pip ]; then \"$5\" -m pip install; exit $?; fi\n");
  }
  // An empty result means the browser is installed; an Outcome says why it stopped.
  std::optional<Outcome> install() {
    return browser::install(tools, folder, [this](std::string_view, std::string_view text) {
      std::lock_guard g(out_m);
      out += text;
    });
  }
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

}  // namespace

TEST(BrowserInstall, WithUvTheStepsAreShownAndTheMarkComesLast) {
  Rig r;
  r.with_uv();
  EXPECT_FALSE(browser::installed(r.folder));
  EXPECT_EQ(r.install(), std::nullopt);
  const std::string VENV = (r.folder / "venv").string(), VPY = VENV + "/bin/python", UV = (r.tools_dir / "uv").string();
  EXPECT_EQ(r.logged(), (std::vector<std::string>{"uv venv --quiet " + VENV,
                                                  "uv pip install --quiet --python " + VPY + " playwright==1.55.0",
                                                  "VPY -m pip install",
                                                  "VPY -m playwright install --only-shell chromium"}));
  EXPECT_NE(r.out.find("$ " + UV + " venv --quiet " + VENV + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("$ " + VPY + " -m playwright install --only-shell chromium\n"), std::string::npos);
  EXPECT_TRUE(browser::installed(r.folder));
  auto mark = platform::Value::parse(read_file(r.folder / "installed.json"));
  EXPECT_EQ(mark.begin().key(), "at");
  EXPECT_EQ(mark["playwright"], "1.55.0");
  // The value comes from the clock, so only a lower bound can be checked.
  EXPECT_GT(mark["at"].get<long long>(), 1700000000);

  // Installed: nothing runs again.
  EXPECT_EQ(r.install(), std::nullopt);
  // The log is only ever appended to, so a second round of steps would have raised the count above
  // four.
  EXPECT_EQ(r.logged().size(), 4u);
}

TEST(BrowserInstall, WithPythonTheEnvironmentIsMadeByVenv) {
  Rig r;
  const fs::path py = r.tools_dir / "python3";
  // In `python3 -m venv DIR` the folder is again `$3`. pip is then called on the made interpreter
  // directly, so this way logs three lines, not four, and the pip line shows its full arguments.
  write_executable(py, logger(r.log, "python3") + "mkdir -p \"$3/bin\"; cat > \"$3/bin/python\" <<'PY'\n" +
                     venv_python(r.log) + "PY\nchmod +x \"$3/bin/python\"\n");
  r.tools.python_places = {r.tmp / "none/python3", py};
  EXPECT_EQ(r.install(), std::nullopt);
  const std::string VENV = (r.folder / "venv").string();
  EXPECT_EQ(r.logged(), (std::vector<std::string>{"python3 -m venv " + VENV, "VPY -m pip install --quiet playwright==1.55.0",
                                                  "VPY -m playwright install --only-shell chromium"}));
}

TEST(BrowserInstall, ACutInstallCountsAsNotInstalledAndStartsOver) {
  Rig r;
  // pip ends with 3 after `uv venv` has already made the environment, so the folder holds a
  // working interpreter but no mark.
  r.with_uv("", "3");
  auto stop = r.install();
  ASSERT_TRUE(stop);
  const std::string VPY = (r.folder / "venv/bin/python").string();
  EXPECT_EQ(*stop, failed("the browser's install failed at `" + (r.tools_dir / "uv").string() +
                          " pip install --quiet` (exit code Some(3)): "));
  EXPECT_FALSE(browser::installed(r.folder));
  // Planted to show later that the old environment is cleared and not built over.
  write_file(r.folder / "venv/stale", "from the cut install");

  // A mark of another version does not count either; the next install clears the old environment.
  write_file(r.folder / "installed.json", R"({"at":1,"playwright":"1.54.0"})");
  EXPECT_FALSE(browser::installed(r.folder));
  r.with_uv();
  EXPECT_EQ(r.install(), std::nullopt);
  EXPECT_FALSE(fs::exists(r.folder / "venv/stale"));
  EXPECT_TRUE(browser::installed(r.folder));
  // The mark is still there with the right version, so this shows that the interpreter has to
  // exist as well.
  fs::remove(r.folder / "venv/bin/python");
  EXPECT_FALSE(browser::installed(r.folder));
}

TEST(BrowserInstall, TwoCallsAtOnceInstallOnce) {
  Rig r;
  // Each uv call now takes 0.3 s, and an install makes two, so the second thread arrives while the
  // first is most likely still at work.
  r.with_uv("sleep 0.3\n");
  std::optional<Outcome> a, b;
  std::thread one([&] { a = r.install(); });
  std::thread two([&] { b = r.install(); });
  one.join();
  two.join();
  EXPECT_EQ(a, std::nullopt);
  EXPECT_EQ(b, std::nullopt);
  // Both calls report success, yet the steps ran once; two separate installs would have logged
  // eight lines.
  EXPECT_EQ(r.logged().size(), 4u);
}

TEST(BrowserInstall, AFetchedUvIsUsedOnlyWhenItsDigestMatches) {
  const std::string archive_bytes = "pretend this is the uv archive";
  for (bool good : {false, true}) {
    Rig r;
    // Leaves out `tools_dir`, where with_uv() puts its script, so no uv is found in place and the
    // download is the only way left.
    r.tools.uv_places = {r.tmp / "none"};
    // The wrong digest has the right length, so it is turned down for its value and not for its
    // form.
    r.tools.download = browser::UvDownload{"https://example.com/uv.tar.gz",
                                           good ? browser::sha256_of(archive_bytes) : std::string(64, '0'),
                                           "uv-x86_64-unknown-linux-gnu"};
    r.tools.curl = (r.tools_dir / "curl").string();
    r.tools.tar = (r.tools_dir / "tar").string();
    // The archive path is curl's sixth argument, after `-o`. printf '%s' adds no newline, which
    // keeps the file's digest equal to that of `archive_bytes`.
    write_executable(r.tools_dir / "curl", logger(r.log, "curl") + "printf '%s' '" + archive_bytes + "' > \"$6\"\n");
    // tar "unpacks" the stand-in uv that the real archive holds.
    r.with_uv();
    // `$4` is the folder after `-C`. The subfolder has the name given in the download's `folder`
    // member, where the install looks for the unpacked uv.
    write_executable(r.tools_dir / "tar", logger(r.log, "tar") + "mkdir -p \"$4/uv-x86_64-unknown-linux-gnu\"\ncp " +
                                        (r.tools_dir / "uv").string() + " \"$4/uv-x86_64-unknown-linux-gnu/uv\"\n");
    EXPECT_NE(browser::install_command(r.tools).find("first fetching uv 0.12.22 from GitHub"), std::string::npos);
    auto stop = r.install();
    const std::string ARCHIVE = (r.folder / "uv/uv.tar.gz").string();
    auto calls = r.logged();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "curl --proto =https --tlsv1.2 -fsSL -o " + ARCHIVE + " https://example.com/uv.tar.gz");
    if (!good) {
      EXPECT_EQ(stop, failed("uv 0.12.22 as downloaded didn't match its checksum: not used"));
      EXPECT_EQ(calls.size(), 1u);  // nothing ran from it
      // The whole download folder goes, so a later install can't come across the rejected archive.
      EXPECT_FALSE(fs::exists(r.folder / "uv"));
      EXPECT_FALSE(browser::installed(r.folder));
    } else {
      EXPECT_EQ(stop, std::nullopt);
      // curl and tar, then the same four lines as an install with a uv already in place.
      ASSERT_EQ(calls.size(), 6u);
      EXPECT_EQ(calls[1], "tar -xzf " + ARCHIVE + " -C " + (r.folder / "uv").string());
      EXPECT_EQ(calls[2], "uv venv --quiet " + (r.folder / "venv").string());
      EXPECT_TRUE(browser::installed(r.folder));
    }
  }
}

TEST(BrowserInstall, ThisComputersPinnedUv) {
  // Asks about the real machine, without the rig, and fetches nothing: only the address and the
  // form of the pinned digest are checked.
  auto here = browser::tools_here();
  ASSERT_TRUE(here.download) << here.processor;
  EXPECT_EQ(here.download->address, "https://github.com/astral-sh/uv/releases/download/0.12.22/uv-" + here.processor +
                                        "-unknown-linux-gnu.tar.gz");
  EXPECT_EQ(here.download->folder, "uv-" + here.processor + "-unknown-linux-gnu");
  EXPECT_EQ(here.download->sha256.size(), 64u);
  EXPECT_EQ(here.download->sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BrowserInstall, NoMakerAndNoDownload) {
  Rig r;
  // Without a download set, the sentence says nothing of fetching uv.
  EXPECT_EQ(browser::install_command(r.tools),
            "install Pellora's browser (Playwright 1.55.0 and headless Chromium, about 150 MB, once)");
  auto stop = r.install();
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->message().starts_with(
      "the browser needs uv or Python 3 to install, and this computer (x86_64) has neither: install uv ("))
      << stop->message();
  EXPECT_TRUE(r.logged().empty());
}

TEST(BrowserInstall, MakersLimitsAndSteps) {
  Rig r;
  // maker() takes its test for a usable file as an argument, so the choice can be checked without
  // making any files. Here both makers are usable, and uv wins.
  auto usable = [&](const fs::path& p) { return p == r.tmp / "none/python3" || p == r.tools_dir / "uv"; };
  auto m = browser::maker(r.tools, usable);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->path, r.tools_dir / "uv");
  EXPECT_TRUE(m->uv);
  m = browser::maker(r.tools, [&](const fs::path& p) { return p == r.tmp / "none/python3"; });
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->uv);
  EXPECT_FALSE(browser::maker(r.tools, [](const fs::path&) { return false; }));

  // The steps share 600 s, and each still gets at least 10. After 595 s only 5 would be left, so
  // the floor applies; after 9999 s the difference is negative and must not wrap around in the
  // unsigned result.
  for (auto [used, limit] : std::vector<std::pair<long long, unsigned>>{{0, 600}, {100, 500}, {595, 10}, {9999, 10}})
    EXPECT_EQ(browser::step_limit(used), limit) << used;

  // step() is called directly here, without install() before it, so the test makes the folder
  // itself.
  fs::create_directories(r.folder);
  // `a` and `b` do nothing in the command; they show that the message stops after three arguments
  // and drops `b`.
  auto slow = browser::step({"/bin/sh", "-c", "sleep 5", "a", "b"}, r.folder, 1, nullptr);
  EXPECT_EQ(slow, failed("the browser's install took over 1 s at `/bin/sh -c sleep 5 a`"));
  // The tail of the message runs backwards, stderr before stdout, so the line most likely to
  // explain the failure comes first.
  auto bad = browser::step({"/bin/sh", "-c", "echo out1; echo out2; echo err1 >&2; echo err2 >&2; exit 4"}, r.folder,
                           10, nullptr);
  EXPECT_EQ(bad, failed("the browser's install failed at `/bin/sh -c echo out1; echo out2; echo err1 >&2; echo err2 "
                        ">&2; exit 4` (exit code Some(4)): err2 | err1 | out2 | out1"));

  testing_support::write_file(r.tmp / "bytes", "abc\n");
  EXPECT_EQ(browser::sha256_of("abc\n"), testing_support::sha256sum(r.tmp / "bytes"));
}
