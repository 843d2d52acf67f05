/*
 * Checks a package against a minisign public key and hands back the signed comment. verify turns
 * both texts into lines, decodes their base64, matches algorithm and key id, then checks two
 * Ed25519 signatures: one over the package, one over the first signature plus its trusted comment.
 * The comment is returned only after both hold; comment_field does no checking itself, so it
 * should be given that result.
 */
#include "app/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/text.hpp"

namespace minisign {
namespace {

using Bytes = std::vector<unsigned char>;

std::optional<Bytes> base64(std::string_view text) {
  std::string t(platform::text::trim(text));
  if (t.empty() || t.size() % 4 != 0) return std::nullopt;
  Bytes out(t.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: 100 characters ending in one = give n = 75, and
  // dropping 1 leaves the 74 bytes verify expects of a signature.
  std::size_t pad = t.ends_with("==") ? 2 : t.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Blank lines vanish and CRLF endings are accepted, so neither upsets verify's count of four
// signature lines.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto l : platform::text::split(text, '\n')) {
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (!l.empty()) out.emplace_back(l);
  }
  return out;
}

// A file given as is or as the base64 of its text.
std::vector<std::string> file_lines(std::string_view text) {
  auto trimmed = platform::text::trim(text);
  if (!trimmed.starts_with("untrusted comment:")) {
    // A bare key line also decodes, but to binary without the comment prefix, so it falls through
    // and is returned as its own single line.
    if (auto decoded = base64(trimmed)) {
      std::string inner(decoded->begin(), decoded->end());
      if (inner.starts_with("untrusted comment:")) return lines(inner);
    }
  }
  return lines(trimmed);
}

bool ed25519(const unsigned char* key, const unsigned char* sig, const unsigned char* msg, std::size_t len) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32);
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is named; OpenSSL reports failure as 0 or below, hence
  // the test for exactly 1.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig, 64, msg, len) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

std::optional<Bytes> blake2b512(std::string_view bytes) {
  Bytes out(64);
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_blake2b512(), nullptr) != 1 || n != 64)
    return std::nullopt;
  return out;
}

}  // namespace

std::expected<std::string, std::string> verify(std::string_view public_key, std::string_view signature,
                                               std::string_view bytes) {
  auto key_lines = file_lines(public_key);
  if (key_lines.empty()) return std::unexpected(std::string("the update key is not a minisign public key"));
  auto key = base64(key_lines.back());
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key; a signature's 74 are 2, 8 and 64,
  // which is where the offsets 2 and 10 below come from.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return std::unexpected(std::string("the update key is not a minisign public key"));

  auto sig_lines = file_lines(signature);
  if (sig_lines.size() != 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !sig_lines[2].starts_with("trusted comment: "))
    return std::unexpected(std::string("the signature is not a minisign signature"));
  auto sig = base64(sig_lines[1]);
  auto global = base64(sig_lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected(std::string("the signature is not a minisign signature"));
  bool prehashed;
  // Ed signs the package bytes themselves, ED their 64-byte BLAKE2b digest.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') prehashed = false;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') prehashed = true;
  else return std::unexpected(std::string("the signature's algorithm is not supported"));
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0)
    return std::unexpected(std::string("the signature was made with another key"));

  const unsigned char* pk = key->data() + 10;
  const unsigned char* s = sig->data() + 10;
  bool good;
  if (prehashed) {
    auto digest = blake2b512(bytes);
    good = digest && ed25519(pk, s, digest->data(), digest->size());
  } else {
    good = ed25519(pk, s, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  if (!good) return std::unexpected(std::string("the signature does not match the package"));
  std::string trusted = sig_lines[2].substr(std::strlen("trusted comment: "));
  // The second signature's message is the 64 raw signature bytes followed by the comment without
  // its prefix, which ties the comment to this package.
  Bytes signed_comment(s, s + 64);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (!ed25519(pk, global->data(), signed_comment.data(), signed_comment.size()))
    return std::unexpected(std::string("the signature's trusted comment was altered"));
  return trusted;
}

std::optional<std::string> comment_field(std::string_view comment, std::string_view name) {
  std::optional<std::string> found;
  const std::string prefix = std::string(name) + ":";
  for (auto field : platform::text::split(comment, '\t')) {
    // The colon is part of the match, so asking for version skips versions:2.
    if (!field.starts_with(prefix)) continue;
    if (found) return std::nullopt;
    found = std::string(field.substr(prefix.size()));
  }
  return found;
}

}  // namespace minisign
