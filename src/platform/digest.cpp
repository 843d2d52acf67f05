/*
 * Hashes the bytes in one OpenSSL call and spells the digest in hex, high half of each byte first:
 * 0x0F becomes "0f".
 */
#include "platform/digest.hpp"

#include <openssl/evp.h>

namespace platform {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

}  // namespace platform
