// The two private schemes of the main window's web context: the embedded UI
// (pellora-app, from memory) and chat pages (pellora-page).
#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/assets.hpp"
#include "dispatch/config.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell.hpp"
#include "platform/runtime.hpp"
#include "workspace/pages.hpp"

namespace gtk_shell {
namespace {

struct Response {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

Response not_found(std::string text) {
  return {404, "Not Found", "text/plain; charset=utf-8", {}, std::move(text)};
}

// Must run on the main thread.
void finish(WebKitURISchemeRequest* request, Response r) {
  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason.c_str());
  // The content type goes into the header map too: fetch() reads it there.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!r.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
  }
  for (const auto& [name, value] : r.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string host_of(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  return host;
}

// The embedded UI, answered at once from memory.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  if (host_of(request) != "localhost") {
    finish(request, not_found("not found"));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(path ? path : "/");
  Response r;
  r.content_type = served.content_type;
  if (served.csp) r.headers.emplace_back("Content-Security-Policy", *served.csp);
  r.body = std::move(served.body);
  finish(request, std::move(r));
}

// Chat pages. The answer is made on the blocking pool, since a page may be a
// large file, and handed back to the main thread to finish the request.
Response page_response(const std::string& method, const std::string& uri) {
  auto served = pages::serve({method, uri, {}});
  Response r;
  r.status = served.status;
  r.reason = served.status == 200 ? "OK" : "Not Found";
  for (auto& [name, value] : served.headers) {
    if (name == "Content-Type") r.content_type = value;
    else r.headers.emplace_back(std::move(name), std::move(value));
  }
  r.body = std::move(served.body);
  return r;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  g_object_ref(request);
  platform::runtime::post_blocking([request, method = std::string(method ? method : "GET"), uri = std::string(uri ? uri : "")] {
    auto r = std::make_shared<Response>(page_response(method, uri));
    post_main([request, r] {
      finish(request, std::move(*r));
      g_object_unref(request);
    });
  });
}

}  // namespace

void register_schemes(WebKitWebContext* context) {
  auto* security = webkit_web_context_get_security_manager(context);
  const std::string app(config::APP_SCHEME), page(config::PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_secure(security, app.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, page.c_str());
  webkit_web_context_register_uri_scheme(context, app.c_str(), on_app_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, page.c_str(), on_page_request, nullptr, nullptr);
}

}  // namespace gtk_shell
