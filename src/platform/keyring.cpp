#include "platform/keyring.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

// A keyring that never answers (a bus that accepts and stays silent, a
// locked collection whose prompt nobody can see) would hold its caller for
// good: each call gets this long, then it is cancelled and given up. A call
// given up may still be stuck inside the bus; while one is, later calls fail
// at once rather than pile up behind it.
constexpr auto WAIT = std::chrono::seconds(10);
constexpr const char* NO_ANSWER = "no answer within 10 s";
std::atomic<int> STUCK{0};

template <class T>
struct Pending {
  std::mutex m;
  std::condition_variable done;
  std::optional<std::expected<T, std::string>> out;
  bool abandoned = false;
  GCancellable* cancel = g_cancellable_new();
  ~Pending() { g_object_unref(cancel); }
};

template <class T>
std::expected<T, std::string> bounded(std::function<std::expected<T, std::string>(GCancellable*)> call) {
  if (STUCK.load() > 0) return std::unexpected(std::string(NO_ANSWER));
  auto p = std::make_shared<Pending<T>>();
  std::thread([p, call = std::move(call)] {
    auto r = call(p->cancel);
    std::lock_guard g(p->m);
    if (p->abandoned) STUCK.fetch_sub(1);
    p->out = std::move(r);
    p->done.notify_all();
  }).detach();
  std::unique_lock g(p->m);
  if (!p->done.wait_for(g, WAIT, [&] { return p->out.has_value(); })) {
    p->abandoned = true;
    STUCK.fetch_add(1);
    g_cancellable_cancel(p->cancel);
    return std::unexpected(std::string(NO_ANSWER));
  }
  return std::move(*p->out);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view account) {
  platform::runtime::may_block("the keyring");
  return bounded<std::optional<std::string>>([s = std::string(service), a = std::string(account)](GCancellable* cancel)
                                                 -> std::expected<std::optional<std::string>, std::string> {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&SCHEMA, cancel, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return std::unexpected(take_error(error));
    }
    if (!secret) return std::optional<std::string>();
    std::string out(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(out));
  });
}

std::expected<void, std::string> write(std::string_view service, std::string_view account, std::string_view label,
                                       std::string_view secret) {
  platform::runtime::may_block("the keyring");
  return bounded<void>([s = std::string(service), a = std::string(account), l = std::string(label),
                        v = std::string(secret)](GCancellable* cancel) mutable -> std::expected<void, std::string> {
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(&SCHEMA, SECRET_COLLECTION_DEFAULT, l.c_str(), v.c_str(), cancel, &error,
                                             "service", s.c_str(), "account", a.c_str(), nullptr);
    // The copy of the secret is wiped before its memory goes back.
    std::fill(v.begin(), v.end(), '\0');
    if (error || !ok) return std::unexpected(take_error(error));
    return {};
  });
}

std::expected<void, std::string> remove(std::string_view service, std::string_view account) {
  platform::runtime::may_block("the keyring");
  return bounded<void>([s = std::string(service), a = std::string(account)](GCancellable* cancel) -> std::expected<void, std::string> {
    GError* error = nullptr;
    secret_password_clear_sync(&SCHEMA, cancel, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    // A missing item answers false without an error.
    if (error) return std::unexpected(take_error(error));
    return {};
  });
}

}  // namespace platform::keyring
