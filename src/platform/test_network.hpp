#pragma once
// Test builds only: the platform can be reached through a loopback proxy, and
// the platform and Hub clients trust a test certificate, so stand-ins of them
// can be served over https on 127.0.0.1. Other builds answer none and never
// read the variables.
#include <optional>
#include <string>

namespace platform::test_network {

// PELLORA_TEST_TESSEL_PROXY: an http:// proxy on 127.0.0.1.
std::optional<std::string> proxy();
// PELLORA_TEST_CA: a PEM file of the certificate the stand-ins serve.
std::optional<std::string> ca_file();

}  // namespace platform::test_network
