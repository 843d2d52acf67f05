// A stand-in for libFuzzer's main where clang cannot build the code (clang 14
// cannot compile libstdc++ 12's <expected>): mutates the seed files with the
// front matter's own tokens and calls LLVMFuzzerTestOneInput for a fixed time.
// Coverage-blind, so it leans on the tokens; run it under ASan and UBSan.
//   driver SECONDS SEED...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const double secs = std::atof(argv[1]);
  std::vector<std::string> pool;
  // A seed that cannot be opened still adds an empty string, so the fallback below applies only
  // when no seed is named.
  for (int i = 2; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    pool.push_back(ss.str());
  }
  if (pool.empty()) pool.push_back("---\n---\n");
  static const char* tokens[] = {"---", "\n", "\r\n", "\r", ":", ": ", " ", "  ", "\t", "#", " #", "[", "]", ",", "{",
                                 "'", "''", "\"", "\\", "\\u", "\\ud83d", "\\ude00", "\\u00e9", "|", "|-", "|+", ">",
                                 ">-", ">+", "- ", "-", "~", "null", "true", "false", "name", "description",
                                 "metadata", "pellora-interpreters", ".py=python", "=", "\xEF\xBB\xBF", "\xC3", "\xFF",
                                 "\xF0\x9F\x98\x80", "\0"};
  // The fixed seed makes the same binary with the same seed files repeat one sequence of inputs;
  // only where the clock cuts it off varies.
  std::mt19937_64 rng(12345);
  // Gives 0 to n-1, and 0 for n = 0, where the modulo would divide by zero.
  auto pick = [&](std::size_t n) { return n ? static_cast<std::size_t>(rng() % n) : 0; };
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    // The clock is read once per 256 inputs, so a run ends a little after its time, and a call
    // that hangs is never cut short.
    for (int batch = 0; batch < 256; ++batch) {
      std::string s = pool[pick(pool.size())];
      int edits = 1 + static_cast<int>(pick(8));
      for (int e = 0; e < edits; ++e) {
        // The + 1 lets an insertion land after the last byte.
        std::size_t at = pick(s.size() + 1);
        switch (pick(5)) {
          case 0: {
            std::string t = tokens[pick(sizeof tokens / sizeof *tokens)];
            // The "\0" token reads as an empty C string, so it is turned back into one NUL byte
            // here.
            if (t.empty()) t.assign(1, '\0');
            s.insert(at, t);
            break;
          }
          case 1:
            // At the end it steps back one byte: for "abc" and at = 3, erasing starts at 2. The
            // count is clipped to what remains.
            if (!s.empty()) s.erase(at == s.size() ? at - 1 : at, 1 + pick(4));
            break;
          case 2:
            if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
            break;
          case 3: {
            const std::string& other = pool[pick(pool.size())];
            std::size_t from = pick(other.size() + 1);
            s.insert(at, other.substr(from, pick(64)));
            break;
          }
          default:
            // substr makes a copy first, so inserting a piece of s into itself is well defined.
            if (!s.empty()) s.insert(at, s.substr(pick(s.size()), pick(16)));
        }
      }
      if (s.size() > 8192) s.resize(8192);
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
      ++runs;
      // About one input in 64 joins the pool, so edits pile up over generations until it holds
      // 4096 entries.
      if (pool.size() < 4096 && pick(64) == 0) pool.push_back(s);
    }
  }
  std::printf("driver: %llu runs in %.0f s, no crash\n", static_cast<unsigned long long>(runs), secs);
  return 0;
}
