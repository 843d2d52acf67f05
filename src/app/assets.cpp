/*
 * Answers requests for the web UI from a table of Brotli-compressed files held in memory. A
 * request path is decoded and tried as a few keys, each looked up with two hashes. The entry found
 * is decompressed and given a content type from its bytes or its name, and an HTML answer also
 * gets a security policy carrying that page's script hashes. The functions in the table namespace
 * take the table as an argument; those at the end of the file run on the generated one. Nothing
 * here changes the table.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "app/asset_table.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace assets {
namespace {

using table::Entry;
using table::Table;

// The page security policy, directive by directive in the order it is sent.
struct Directive {
  std::string_view name;
  std::string_view sources;
};
constexpr std::array<Directive, 10> kPolicy{{
    {"default-src", "'self'"},
    {"base-uri", "'self'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data: blob:"},
    {"font-src", "'self' data:"},
    {"connect-src", "ipc: http://ipc.localhost"},
    {"frame-src", "pellora-page: http://pellora-page.localhost http: https:"},
    {"object-src", "'none'"},
    {"form-action", "'none'"},
}};

// Gives nullopt unless the stream decodes to exactly plain_size bytes, so a wrong recorded size is
// a failure, not a cut or padded body.
std::optional<std::string> decompress(const Entry& e) {
  std::string out(e.plain_size, '\0');
  std::uint8_t scratch = 0;
  // The decoder reads this as the room at dst and overwrites it with the bytes written, hence the
  // second comparison below.
  std::size_t size = e.plain_size;
  auto* dst = e.plain_size ? reinterpret_cast<std::uint8_t*>(out.data()) : &scratch;
  if (BrotliDecoderDecompress(e.brotli.size(), reinterpret_cast<const std::uint8_t*>(e.brotli.data()), &size, dst) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != e.plain_size)
    return std::nullopt;
  return out;
}

// `prefix` in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  // Only s is folded, so prefix must already be lower case. substr clamps, so an s shorter than
  // the prefix just compares unequal.
  return platform::text::ascii_lower(s.substr(0, prefix.size())) == prefix;
}

// Formats recognisable from their first bytes.
std::optional<std::string_view> type_from_bytes(std::string_view b) {
  struct Magic {
    std::string_view prefix;
    std::string_view type;
  };
  // Prefixes with a zero byte give their length: a view made from the bare literal would end at
  // the first zero, and an empty prefix matches every file.
  static constexpr Magic kMagic[] = {
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string_view("\0\0\1\0", 4), "image/x-icon"},
      {std::string_view("\0asm", 4), "application/wasm"},
      {"%PDF-", "application/pdf"},
  };
  for (const auto& m : kMagic)
    if (b.starts_with(m.prefix)) return m.type;
  // Bytes 4 to 7 of a RIFF file hold its length and are not compared; the size test keeps substr
  // in range.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  std::string_view text = b;
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r' ||
                           text[0] == '\f'))
    text.remove_prefix(1);
  if (starts_with_nocase(text, "<!doctype html") || starts_with_nocase(text, "<html")) return "text/html";
  return std::nullopt;
}

std::string_view type_from_name(std::string_view key) {
  struct Ext {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Ext kExt[] = {
      {".html", "text/html"},          {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},     {".css", "text/css"},          {".svg", "image/svg+xml"},
      {".json", "application/json"},   {".map", "application/json"},  {".woff2", "font/woff2"},
      {".woff", "font/woff"},          {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".png", "image/png"},           {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},           {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},   {".txt", "text/plain"},        {".xml", "application/xml"},
      {".webmanifest", "application/manifest+json"},
  };
  // Only the last segment is searched for a dot: "/v1.2/readme" has no extension, and
  // "/app.js.map" counts as ".map".
  const auto slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = platform::text::ascii_lower(name.substr(dot));
    for (const auto& e : kExt)
      if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

std::string content_type(std::string_view key, std::string_view bytes) {
  // SVG is text that sniffs as XML or nothing: always by name.
  if (type_from_name(key) == "image/svg+xml") return "image/svg+xml";
  // Bytes win over the name: an entry named .js that starts with "<!doctype html" is text/html.
  if (auto t = type_from_bytes(bytes)) return std::string(*t);
  return std::string(type_from_name(key));
}

}  // namespace

namespace table {

const Entry* find(const Table& t, std::string_view key) {
  if (t.entries.empty() || t.slots.empty() || t.displacements.empty()) return nullptr;
  // The first hash uses seed 0, as when the table was built, and picks the bucket; the bucket's
  // displacement is then the seed that picks the slot.
  const std::uint32_t d = t.displacements[hash(key, 0) % t.displacements.size()];
  const std::uint16_t slot = t.slots[hash(key, d) % t.slots.size()];
  if (slot == empty_slot || slot >= t.entries.size()) return nullptr;
  const Entry& e = t.entries[slot];
  // A key that is not in the table can still land on a used slot, so the stored key decides.
  return e.key == key ? &e : nullptr;
}

std::optional<std::string> lookup(const Table& t, std::string_view key) {
  const Entry* e = find(t, key);
  if (!e) return std::nullopt;
  return decompress(*e);
}

std::vector<std::string> policy_hashes(const Table& t, std::string_view page) {
  std::vector<std::string> out(t.global_hashes.begin(), t.global_hashes.end());
  for (const auto& p : t.page_hashes)
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

std::string content_security_policy(const Table& t, std::string_view page) {
  const auto hashes = policy_hashes(t, page);
  std::string out;
  // Browsers ignore 'unsafe-inline' in a source list that has a hash, so a hash added to style-src
  // would block inline styles.
  for (const auto& d : kPolicy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
    // style-src is exempt from every addition; hashes go to script-src only.
    if (d.name == "script-src")
      for (const auto& h : hashes) out += ' ' + h;
  }
  return out;
}

Served serve(const Table& t, std::string_view url_path) {
  std::string path = platform::text::percent_decode(url_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  Served s;
  const Entry* e = nullptr;
  // For "/settings" this tries "/settings", "/settings.html", then "/settings/index.html"; the
  // first hit wins.
  for (std::string key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
    if ((e = find(t, key))) {
      s.key = std::move(key);
      break;
    }
  }
  if (!e) {
    platform::log::debug(fmt::format("Asset `{}` not found; fallback to index.html", path));
    s.key = "/index.html";
    e = find(t, s.key);
  }
  // An entry that fails to decompress is answered with an empty body, not with the fallback page.
  if (e) s.body = decompress(*e).value_or(std::string());
  // A build without the UI (PELLORA_EMBED_UI=OFF) says so, not a blank window.
  else s.body = std::string(NO_UI_PAGE);
  s.content_type = content_type(s.key, s.body);
  // The policy is looked up by the key served, not the path asked for, so "/settings" answered
  // from "/settings.html" gets that page's hashes.
  if (s.content_type == "text/html") s.csp = content_security_policy(t, s.key);
  return s;
}

}  // namespace table

std::optional<std::string> lookup(std::string_view key) { return table::lookup(table::generated, key); }

// Exact keys only, leading slash included; the fallbacks of serve do not apply, and nothing is
// decompressed.
bool contains(std::string_view key) { return table::find(table::generated, key) != nullptr; }

std::size_t count() { return table::generated.entries.size(); }

std::vector<std::string> policy_hashes(std::string_view page) {
  return table::policy_hashes(table::generated, page);
}

std::string content_security_policy(std::string_view page) {
  return table::content_security_policy(table::generated, page);
}

Served serve(std::string_view url_path) { return table::serve(table::generated, url_path); }

}  // namespace assets
