// One request to a loopback fake's own test endpoints (knobs, logs): the body of a 200
// answer as text, none for anything else; and counting what its request log holds.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/https.h"

namespace kestrane::testing {

inline std::optional<std::string> https_call(const std::string& url, const std::string& method,
                                             const std::string& body, platform::HttpsOptions options) {
  platform::HttpsRequest request;
  request.method = method;
  request.body = body;
  options.headers = {{"Content-Type", "application/json"}};
  std::string out;
  auto result = platform::https_request(
      url, request, options, [](const platform::HttpsHead&) { return true; },
      [&](std::span<const char> piece) {
        out.append(piece.data(), piece.size());
        return true;
      },
      {});
  if (!result || result->status != 200) return std::nullopt;
  return out;
}

// How often `needle` occurs in a fake's request log.
inline std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace kestrane::testing
