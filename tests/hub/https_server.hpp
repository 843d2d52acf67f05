#pragma once
// An https server on 127.0.0.1 for tests: a fresh self-signed certificate
// (for 127.0.0.1, localhost and the platform's app host) that the test build
// is told to trust through PELLORA_TEST_CA, and handlers the test adds.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace test_hub {

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void get(const std::string& pattern, Handler h);

  // Starts serving; the base is "https://127.0.0.1:PORT".
  void start();
  const std::string& base() const { return base_; }
  int port() const { return port_; }
  // The certificate's PEM file (the value for PELLORA_TEST_CA).
  std::filesystem::path ca_file() const { return dir_ / "cert.pem"; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::string base_;
  int port_ = 0;
};

}  // namespace test_hub
