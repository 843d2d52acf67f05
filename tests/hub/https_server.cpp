/*
 * Makes a throwaway certificate with the openssl command in a new temporary directory, loads it
 * into an httplib TLS server and runs that server on a background thread. Handlers go in through
 * get() before start(), which fills the port and base. The destructor stops the server, joins its
 * thread, then deletes the directory.
 */
#include "hub/https_server.hpp"

#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace test_hub {

HttpsServer::HttpsServer() {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() / ("pellora-https-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
                    " -addext subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:tessel.vantorel.com"
                    " -keyout '" + (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() +
                    "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificate");
  server_ = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
  if (!server_->is_valid()) throw std::runtime_error("the https test server cannot start");
}

HttpsServer::~HttpsServer() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  // With an error_code the removal reports failure without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void HttpsServer::get(const std::string& pattern, Handler h) { server_->Get(pattern, std::move(h)); }

void HttpsServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the https test server cannot bind");
  base_ = "https://127.0.0.1:" + std::to_string(port_);
  // The port is bound already, so base() is right before the thread runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace test_hub
