#include "platform/keyring.hpp"

#include <libsecret/secret.h>

#include <algorithm>

#include "platform/runtime.hpp"

namespace platform::keyring {
namespace {

// Items of other writers with the same two attributes are the same item (a
// user may have put the token there with secret-tool).
const SecretSchema SCHEMA = {
    "ai.vantorel.pellora.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "the keyring failed";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view account) {
  platform::runtime::may_block("the keyring");
  std::string s(service), a(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(&SCHEMA, nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    return std::unexpected(take_error(error));
  }
  if (!secret) return std::optional<std::string>();
  std::string out(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(out));
}

std::expected<void, std::string> write(std::string_view service, std::string_view account, std::string_view label,
                                       std::string_view secret) {
  platform::runtime::may_block("the keyring");
  std::string s(service), a(account), l(label), v(secret);
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(&SCHEMA, SECRET_COLLECTION_DEFAULT, l.c_str(), v.c_str(), nullptr, &error,
                                           "service", s.c_str(), "account", a.c_str(), nullptr);
  // The copy of the secret is wiped before its memory goes back.
  std::fill(v.begin(), v.end(), '\0');
  if (error || !ok) return std::unexpected(take_error(error));
  return {};
}

std::expected<void, std::string> remove(std::string_view service, std::string_view account) {
  platform::runtime::may_block("the keyring");
  std::string s(service), a(account);
  GError* error = nullptr;
  secret_password_clear_sync(&SCHEMA, nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  // A missing item answers false without an error.
  if (error) return std::unexpected(take_error(error));
  return {};
}

}  // namespace platform::keyring
