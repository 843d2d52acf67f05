#pragma once
// URLs as libcurl parses them, for the checks made on Hub addresses: one
// wrapper shared by the relay's path check and the redirect rules.
#include <curl/curl.h>

#include <optional>
#include <string>

namespace hub {

// Scheme and host in lower case, the port always given.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// A parsed URL, freed at the end of its scope.
class Url {
 public:
  Url();
  ~Url();
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;

  // Any scheme is accepted here; `origin` tells the network ones apart.
  CURLUcode parse(const std::string& text);
  std::optional<std::string> part(CURLUPart p, unsigned flags = 0) const;
  // Only schemes with a network origin have one; any other never matches.
  std::optional<Origin> origin() const;

 private:
  CURLU* u_;
};

}  // namespace hub
