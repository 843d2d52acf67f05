#pragma once
// Test builds only: the platform can be reached through a loopback proxy, and
// the platform and Hub clients trust a test certificate, so stand-ins of them
// can be served over https on 127.0.0.1. Other builds answer none and never
// read the variables.
#include <optional>
#include <string>
#include <vector>

namespace platform::test_network {

// PELLORA_TEST_TESSEL_PROXY: an http:// proxy on 127.0.0.1.
std::optional<std::string> proxy();
// PELLORA_TEST_CA: a PEM file of the certificate the stand-ins serve.
std::optional<std::string> ca_file();

// PELLORA_TEST_TLS_HOSTS: more hosts (comma-separated) the platform window
// accepts the test certificate for, besides the app host.
std::vector<std::string> tls_hosts();

}  // namespace platform::test_network
