// The browser driver's native side against a stand-in interpreter: this
// machine has no Playwright, so venv/bin/python is a small script that records
// how it was started and answers what the test prepared.
#include "procs/browser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "procs/browser_install.hpp"
#include "support/outcome_print.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::Outcome;
using client_calls::refused;
using platform::Value;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_executable;
using testing_support::write_file;

namespace {

// An installed browser folder whose interpreter runs `body` (sh) with the
// driver, request and answer paths as $2, $3 and $4.
struct Folder {
  // Must stay above `dir`, whose initializer uses it.
  TempDir tmp;
  fs::path dir = tmp / "browser";
  explicit Folder(const std::string& body) {
    // drive() passes `-I`, the driver, the request and the answer path, in that order. The request
    // is copied because drive() removes the original before the test can look. `body` comes last,
    // so its exit code, or the program it execs, is the interpreter's.
    write_executable(dir / "venv/bin/python", "#!/bin/sh\n"
                                        "echo \"$@\" > \"$(dirname \"$0\")/argv\"\n"
                                        "cp \"$3\" \"$(dirname \"$0\")/request\"\n"
                                        "env > \"$(dirname \"$0\")/env\"\n" +
                                            body);
    // Carries the version the install expects, so the folder counts as installed.
    write_file(dir / "installed.json", R"({"at":1,"playwright":"1.55.0"})");
  }
  // Reads back `argv`, `request` or `env`, which the script left beside itself.
  std::string seen(const char* name) const { return read_file(dir / "venv/bin" / name); }
  Outcome run(const Value& args, unsigned limit = browser::DRIVER_LIMIT_S) const {
    return browser::drive(dir, "browser.fetch", args, {"https://hub.example/p/"}, limit);
  }
  std::size_t entries() const {
    std::size_t n = 0;
    // Counts what a run should have removed. The driver, the mark and the environment stay in the
    // folder and are left out by the name prefixes.
    for (auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().starts_with("request-") ||
                                                     e.path().filename().string().starts_with("answer-");
    return n;
  }
};

// The data is exactly `chars` long, so the cases can sit right at the limit for one image and one
// character above it.
std::string image(std::size_t chars) { return R"({"label":"desktop","data":")" + std::string(chars, 'A') + R"("})"; }

}  // namespace

TEST(Browser, RequestCarriesTheArgsThenActionAndPrefixes) {
  // The arguments bring their own `action` and `prefixes`. Both must give way to the values from
  // the native side, or a caller could choose which prefixes are allowed.
  Value args = Value::parse(R"({"url":"https://example.com","action":"evil","prefixes":["http://10."],"max_chars":900})");
  EXPECT_EQ(platform::lossy_text(browser::request_of("browser.screenshot", args, {"https://hub/p/"})),
            R"({"url":"https://example.com","max_chars":900,"action":"screenshot","prefixes":["https://hub/p/"]})");
  // Arguments that aren't an object count as none, and the request still gets its two fixed
  // members.
  EXPECT_EQ(platform::lossy_text(browser::request_of("browser.fetch", Value::array({1}), {})),
            R"({"action":"fetch","prefixes":[]})");
}

TEST(Browser, AnswersAreReadAndBounded) {
  const std::string big_text(12000, 'x');
  struct Case {
    std::string text;
    Outcome want;
  };
  // The last line that isn't blank is the answer: noise before it is skipped, but a last line that
  // isn't JSON spoils a good one above it. A missing `value` becomes an empty object. Four images
  // are too many however small, and one of 320001 characters is too long. An error starting with
  // "refused: " turns into a refusal without that prefix, and a 600-character error is cut to 500.
  const std::vector<Case> cases = {
      {"{\"ok\":true,\"value\":{\"title\":\"T\"}}\n\n  \r\n", Outcome::of(Value{{"title", "T"}})},
      {"noise\r\n{\"ok\":true}\r\n", Outcome::of(Value::object())},
      {"", failed("the browser gave no answer")},
      {"{\"ok\":true,\"value\":{}}\nnot json\n", failed("the browser gave no answer")},
      {R"({"ok":true,"value":{"images":[)" + image(1) + "," + image(1) + "," + image(1) + "," + image(1) + "]}}",
       failed("the screenshot was too large to send: ask for less")},
      {R"({"ok":true,"value":{"images":[)" + image(320001) + "]}}",
       failed("the screenshot was too large to send: ask for less")},
      {R"({"ok":true,"value":{"text":")" + std::string(16000, 'x') + "\"}}",
       failed("the result was too large to send: ask for less")},
      {R"({"ok":false,"error":"refused: 10.0.0.1 is on a private network"})",
       refused("10.0.0.1 is on a private network")},
      {R"({"ok":false})", failed("the browser failed")},
      {R"({"ok":false,"error":")" + std::string(600, 'e') + "\"}", failed(std::string(500, 'e'))},
  };
  // Some texts run to hundreds of thousands of characters, so a failure prints only the first 80.
  for (const auto& c : cases) EXPECT_EQ(browser::answer_of(c.text), c.want) << c.text.substr(0, 80);

  // At the bounds: three images of 320000 characters and a 12000-character text.
  auto sent = browser::answer_of(R"({"ok":true,"value":{"text":")" + big_text + R"(","images":[)" + image(320000) +
                                 "," + image(320000) + "," + image(320000) + "]}}");
  // Must stop the test on failure, as the next line reads the value of a successful outcome.
  ASSERT_TRUE(sent.ok()) << sent.message();
  EXPECT_EQ(sent.value()["images"].size(), 3u);
}

TEST(Browser, DriverRunsWithItsFilesAndEnvironment) {
  // The body writes its answer to `$4`, the answer path, and drive() reads it from there once the
  // interpreter has ended.
  Folder f(R"(echo '{"ok":true,"value":{"url":"https://example.com/","title":"Example"}}' > "$4")");
  auto out = f.run(Value{{"url", "https://example.com"}});
  EXPECT_EQ(out, Outcome::of(Value{{"title", "Example"}, {"url", "https://example.com/"}}));
  EXPECT_EQ(f.seen("request"),
            R"({"url":"https://example.com","action":"fetch","prefixes":["https://hub.example/p/"]})");
  std::string argv = f.seen("argv");
  // `-I` is Python's isolated mode, which ignores PYTHON variables and the user's own packages.
  // The request and answer names go on after the dash with a part the test doesn't fix, so only
  // their beginnings are compared.
  EXPECT_TRUE(argv.starts_with("-I " + (f.dir / "browser_driver.py").string() + " " + (f.dir / "request-").string()))
      << argv;
  EXPECT_NE(argv.find(" " + (f.dir / "answer-").string()), std::string::npos);
  std::string env = f.seen("env");
  // Looks for whole `NAME=value` lines, so a value that arrives cut or extended fails too.
  for (auto& [k, v] : browser::env_for(f.dir)) EXPECT_NE(env.find(k + "=" + v + "\n"), std::string::npos) << k;
  EXPECT_EQ(f.entries(), 0u);  // request and answer removed
  EXPECT_EQ(read_file(f.dir / "browser_driver.py"), browser::driver_text());
}

TEST(Browser, NoAnswerTimeOutAndNoInterpreter) {
  {
    Folder f("printf 'one\\ntwo\\nthree\\nfour\\n\\n' >&2\nexit 1\n");
    // Of four lines on stderr the last three are kept, newest first; the blank line at the end
    // isn't counted.
    EXPECT_EQ(f.run(Value::object()), failed("the browser gave no answer (exit code Some(1)): four | three | two"));
    EXPECT_EQ(f.entries(), 0u);
  }
  {
    // An answer written before the limit ended the run still counts as a time-out.
    Folder f("echo '{\"ok\":true}' > \"$4\"\nexec sleep 30\n");
    // With `exec`, the sleep takes the shell's place, so stopping the interpreter leaves no
    // sleeping child behind.
    EXPECT_EQ(f.run(Value::object(), 1), failed("the page took over 1 s: try it again, or a lighter page"));
    EXPECT_EQ(f.entries(), 0u);
  }
  {
    Folder f("");
    // The mark stays, so the run gets as far as starting the interpreter and fails there.
    fs::remove(f.dir / "venv/bin/python");
    auto out = f.run(Value::object());
    EXPECT_EQ(out.kind(), Outcome::Kind::failed);
    // The rest of the message is the reason for the failed start, which the test leaves open.
    EXPECT_TRUE(out.message().starts_with("the command couldn't start: ")) << out.message();
  }
  EXPECT_EQ(browser::DRIVER_LIMIT_S, 90u);
}

TEST(Browser, TheDriverFileIsRewrittenOnlyWhenItDiffers) {
  TempDir t;
  const fs::path file = t / "browser_driver.py";
  ASSERT_TRUE(browser::place_driver(t.path()));
  EXPECT_EQ(read_file(file), browser::driver_text());
  struct stat before{}, after{};
  ::stat(file.c_str(), &before);
  ASSERT_TRUE(browser::place_driver(t.path()));
  ::stat(file.c_str(), &after);
  // A new file moved into its place would have another inode.
  EXPECT_EQ(before.st_ino, after.st_ino);  // left untouched

  std::string changed(browser::driver_text());
  // Flips one bit and keeps the length, so comparing sizes alone would miss the change.
  changed[100] ^= 1;
  write_file(file, changed);
  ASSERT_TRUE(browser::place_driver(t.path()));
  EXPECT_EQ(read_file(file), browser::driver_text());

  fs::remove(file);
  fs::create_directory(file);  // unwritable: a folder in its place
  // This folder has no interpreter either, yet the message is about the driver: the file is put in
  // place before anything is started.
  auto out = browser::drive(t.path(), "browser.fetch", Value::object(), {});
  EXPECT_TRUE(out.message().starts_with("the browser's driver couldn't be written: ")) << out.message();
}

TEST(Browser, EnvironmentForTheBrowsersProcesses) {
  const char* had = std::getenv("PATH");
  // Copied because the pointer from getenv may no longer hold once setenv changes the variable.
  // The environment belongs to the whole process, so later tests need the old value back.
  std::string saved = had ? had : "";
  ::setenv("PATH", "/opt/x/bin", 1);
  auto env = browser::env_for("/cfg/browser");
  std::vector<std::string> names;
  for (auto& [k, _] : env) names.push_back(k);
  // The order is fixed, and the checks below rely on it by taking entries 0 and 6.
  EXPECT_EQ(names, (std::vector<std::string>{"PLAYWRIGHT_BROWSERS_PATH", "PYTHONNOUSERSITE",
                                             "PIP_DISABLE_PIP_VERSION_CHECK", "NO_COLOR", "UV_PYTHON_INSTALL_DIR",
                                             "UV_CACHE_DIR", "PATH"}));
  EXPECT_EQ(env[0].second, "/cfg/browser/ms-playwright");
  // The caller's own PATH goes first, so its programs win over the system folders.
  EXPECT_EQ(env[6].second, "/opt/x/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  ::setenv("PATH", "", 1);
  // An empty PATH must not leave a colon at the front, which would be read as the current folder.
  EXPECT_EQ(browser::env_for("/b")[6].second, "/usr/bin:/bin:/usr/sbin:/sbin");
  ::setenv("PATH", saved.c_str(), 1);
}
