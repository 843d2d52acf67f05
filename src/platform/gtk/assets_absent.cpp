// Stands in for the asset table until the UI build provides one: a blank
// entry page, so the shell can be built and started on its own.
#include "app/assets.hpp"

namespace assets {

std::optional<std::string> lookup(std::string_view) { return std::nullopt; }
bool contains(std::string_view) { return false; }
std::size_t count() { return 0; }
std::vector<std::string> policy_hashes(std::string_view) { return {}; }
std::string content_security_policy(std::string_view) {
  return "default-src 'self'; base-uri 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; font-src 'self' data:; connect-src ipc: http://ipc.localhost; "
         "frame-src pellora-page: http://pellora-page.localhost http: https:; object-src 'none'; form-action 'none'";
}
Served serve(std::string_view) {
  return {"/index.html", "text/html",
          "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Pellora</title></head>"
          "<body><div id=\"root\"></div></body></html>",
          content_security_policy("/index.html")};
}

}  // namespace assets
