// Build-time tool: turns the UI build output into the program's asset table.
//
//   embed_assets OUT.cpp DIST_DIR|- PAGE_SCRIPT ISOLATED_SCRIPT
//
// Every file under DIST_DIR becomes an entry keyed "/<relative path>", its bytes
// Brotli-compressed. The two bridge scripts give the global script hashes (left
// out when a file is missing or given as "-"); each HTML page gets the hashes of
// its inline scripts. "-" for DIST_DIR writes an empty table.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/asset_table.hpp"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string plain;
  std::string compressed;
};

std::optional<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + p.string());
  return s.str();
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string compress(const std::string& key, const std::string& plain) {
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (ends_with(key, ".woff2") || ends_with(key, ".woff")) mode = BROTLI_MODE_FONT;
  else if (ends_with(key, ".html") || ends_with(key, ".js") || ends_with(key, ".css") || ends_with(key, ".svg"))
    mode = BROTLI_MODE_TEXT;
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS,
                             mode, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed on " + key);
  out.resize(size);
  return out;
}

// 'sha256-<base64>', the policy's form of a script hash.
std::string csp_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr))
    throw std::runtime_error("sha256 failed");
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Hashes of the inline scripts of one page: the text of each <script> element
// without a src attribute, exactly as it stands between the tags.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  const std::string low = lower(html);
  std::size_t at = 0;
  while ((at = low.find("<script", at)) != std::string::npos) {
    std::size_t after = at + 7;
    if (after < low.size() && !(std::isspace(static_cast<unsigned char>(low[after])) || low[after] == '>' ||
                                low[after] == '/')) {
      at = after;
      continue;
    }
    std::size_t tag_end = low.find('>', after);
    if (tag_end == std::string::npos) break;
    std::string attrs = low.substr(after, tag_end - after);
    std::size_t close = low.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (std::size_t p = attrs.find("src"); p != std::string::npos; p = attrs.find("src", p + 3)) {
      bool starts = p == 0 || std::isspace(static_cast<unsigned char>(attrs[p - 1]));
      std::size_t q = p + 3;
      while (q < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[q]))) ++q;
      if (starts && (q == attrs.size() || attrs[q] == '=' || std::isspace(static_cast<unsigned char>(attrs[q])) ||
                     attrs[q] == '/'))
        has_src = true;
    }
    if (!has_src) hashes.push_back(csp_hash(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
    at = close + 8;
  }
  return hashes;
}

// A C++ string literal of any bytes: printable ASCII as it is, the rest as
// three-digit octal escapes (which never swallow a following digit).
void write_literal(std::ostream& out, std::string_view bytes) {
  out << '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 96) {
      out << "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      col += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      col += 4;
    }
  }
  out << '"';
}

std::vector<File> read_dist(const fs::path& dist) {
  std::vector<File> files;
  if (!fs::is_directory(dist)) throw std::runtime_error(dist.string() + " is not a folder");
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    File f;
    // Appended, not "/" + ...: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
    f.key = "/";
    f.key += fs::relative(e.path(), dist).generic_string();
    f.plain = *read_all(e.path());
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  for (auto& f : files) f.compressed = compress(f.key, f.plain);
  return files;
}

void write_table(std::ostream& out, const std::vector<File>& files, const std::vector<std::string>& globals) {
  std::vector<std::string_view> keys;
  for (const auto& f : files) keys.push_back(f.key);
  const auto built = assets::table::build_perfect_hash(keys);
  if (!built) throw std::runtime_error("no perfect hash for these keys");
  const assets::table::PerfectHash& ph = *built;
  out << "// Generated by embed_assets from the UI build output. Do not edit.\n"
         "#include \"app/asset_table.hpp\"\n\n"
         "namespace assets::table {\nnamespace {\n\n"
         "using namespace std::string_view_literals;\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string shown;
    for (char c : files[i].key) shown += (c >= 0x20 && c < 0x7f && c != '\\') ? c : '?';
    out << "// " << shown << "\nconstexpr char data_" << i << "[] =\n    ";
    write_literal(out, files[i].compressed);
    out << ";\n";
  }
  out << "\nconstexpr Entry entries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {";
    write_literal(out, files[i].key);
    out << "sv, {data_" << i << ", sizeof data_" << i << " - 1}, " << files[i].plain.size() << "u},\n";
  }
  if (files.empty()) out << "    {\"\"sv, \"\"sv, 0u},\n";
  out << "};\n\nconstexpr std::uint32_t displacements[] = {";
  for (auto d : ph.displacements) out << d << "u, ";
  if (ph.displacements.empty()) out << "0u";
  out << "};\nconstexpr std::uint16_t slots[] = {";
  for (std::size_t i = 0; i < ph.slots.size(); ++i) out << (i % 16 ? " " : "\n    ") << ph.slots[i] << "u,";
  if (ph.slots.empty()) out << "0u";
  out << "\n};\n\nconstexpr std::string_view global_hashes[] = {";
  for (const auto& h : globals) out << "\"" << h << "\"sv, ";
  if (globals.empty()) out << "\"\"sv";
  out << "};\n";

  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (const auto& f : files)
    if (ends_with(f.key, ".html")) pages.emplace_back(f.key, inline_script_hashes(f.plain));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out << "constexpr std::string_view page_" << i << "[] = {";
    for (const auto& h : pages[i].second) out << "\"" << h << "\"sv, ";
    if (pages[i].second.empty()) out << "\"\"sv";
    out << "};\n";
  }
  out << "constexpr PageHashes page_hashes[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out << "    {";
    write_literal(out, pages[i].first);
    out << "sv, std::span<const std::string_view>(page_" << i << ", " << pages[i].second.size() << ")},\n";
  }
  if (pages.empty()) out << "    {\"\"sv, {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "constinit const Table generated{\n"
      << "    std::span<const Entry>(entries, " << files.size() << "),\n"
      << "    std::span<const std::uint32_t>(displacements, " << ph.displacements.size() << "),\n"
      << "    std::span<const std::uint16_t>(slots, " << ph.slots.size() << "),\n"
      << "    std::span<const std::string_view>(global_hashes, " << globals.size() << "),\n"
      << "    std::span<const PageHashes>(page_hashes, " << pages.size() << "),\n"
      << "};\n\n}  // namespace assets::table\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed_assets OUT.cpp DIST_DIR|- PAGE_SCRIPT ISOLATED_SCRIPT\n";
    return 2;
  }
  try {
    const fs::path out_path = argv[1];
    const std::string dist = argv[2];
    std::vector<File> files;
    if (dist != "-") files = read_dist(dist);
    std::vector<std::string> globals;
    for (int i = 3; i <= 4; ++i)
      if (std::string_view(argv[i]) != "-")
        if (auto text = read_all(argv[i])) globals.push_back(csp_hash(*text));

    std::ostringstream text;
    write_table(text, files, globals);
    const fs::path tmp = out_path.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text.str();
      if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, out_path);

    std::size_t plain = 0, compressed = 0;
    for (const auto& f : files) {
      plain += f.plain.size();
      compressed += f.compressed.size();
    }
    std::cout << "embedded " << files.size() << " assets: " << compressed << " bytes compressed, " << plain
              << " bytes plain; " << globals.size() << " global script hashes\n";
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
