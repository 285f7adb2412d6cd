// Reading a URL into its parts with libcurl's URL parser: what was written, nothing
// guessed (no default scheme, no added path), so a caller can check each part exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrane::platform {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // an IPv6 address without its brackets
  std::optional<std::string> port;
  std::string path;    // as written ("/" when the URL has none)
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool host_is_ipv6 = false;
};

// None when the text is not an absolute URL with a host.
std::optional<UrlParts> parse_url(std::string_view text);

}  // namespace kestrane::platform
