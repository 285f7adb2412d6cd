// Reading absolute URLs the way browsers do (the WHATWG URL rules), for addresses that
// arrive from outside and are then judged by their parts: the scheme and host lower-cased,
// a scheme's default port dropped, backslashes taken as slashes, dot segments of the path
// resolved (written out or percent-encoded, as "%2e%2e"), and the characters the rules
// name percent-encoded.
//
// Hosts, ports, paths, queries and fragments are read for the special schemes http, https,
// ws, wss and ftp. For any other scheme only the scheme is read and the rest kept as it
// stands (`opaque`). Host names outside ASCII (which need IDNA) are refused; so is anything
// the rules refuse for want of a base address, such as a text without a scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::text {

struct Url {
  std::string scheme;  // lower case, without the ':'
  bool special = false;
  // The rest for a scheme that is not special, as it stands.
  std::string opaque;
  // Percent-encoded; empty when absent.
  std::string username;
  std::optional<std::string> password;
  // A lower-case domain, a dotted IPv4 address, or an IPv6 address in brackets.
  std::string host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // begins with "/"
  std::optional<std::string> query;     // without the '?'
  std::optional<std::string> fragment;  // without the '#'

  // The address written out again.
  std::string href() const;
};

// The parts of an absolute address, or none when the rules refuse it.
std::optional<Url> parse_url(std::string_view input);

}  // namespace kestrane::text
