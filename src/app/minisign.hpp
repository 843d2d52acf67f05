#pragma once
// Verifies minisign signatures (Ed25519, plain or over a BLAKE2b-512 prehash)
// with OpenSSL: the key id must match, the signature must hold over the bytes,
// and the global signature over the signature and its trusted comment.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace minisign {

// `public_key`: a minisign public-key file, or the base64 of one, or its bare
// key line. `signature`: a minisign signature file, or the base64 of one.
// The trusted comment, which the signature covers too.
std::expected<std::string, std::string> verify(std::string_view public_key, std::string_view signature,
                                               std::string_view bytes);

// The value of the trusted comment's tab-separated field `name:value`; none
// when it has no such field or more than one.
std::optional<std::string> comment_field(std::string_view comment, std::string_view name);

}  // namespace minisign
