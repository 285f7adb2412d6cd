/*
 * Splits a URL by loading the text into one libcurl handle and copying each piece out as its own
 * string. A failed parse, or a missing scheme or host, yields nothing; an absent port, query,
 * fragment, user or password just stays unset. The handle is freed after the last copy.
 */
#include "platform/url.h"

#include <curl/curl.h>

namespace kestrane::platform {

namespace {

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  // c_str() below would end at an embedded NUL, so curl would judge only the text before it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  const std::string copy(text);
  // Schemes curl does not speak (wss without its websocket support) are read all the same;
  // nothing is guessed or added.
  const CURLUcode set = curl_url_set(url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  std::optional<UrlParts> out;
  if (set == CURLUE_OK) {
    UrlParts p;
    auto scheme = part(url, CURLUPART_SCHEME);
    auto host = part(url, CURLUPART_HOST);
    auto path = part(url, CURLUPART_PATH);
    if (scheme && host && !host->empty()) {
      p.scheme = std::move(*scheme);
      p.host = std::move(*host);
      // Brackets mark an IPv6 literal: "[::1]" has size 5, so substr(1, 3) leaves "::1".
      if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') {
        p.host = p.host.substr(1, p.host.size() - 2);
        p.host_is_ipv6 = true;
      }
      p.port = part(url, CURLUPART_PORT);
      p.path = path.value_or("/");
      p.query = part(url, CURLUPART_QUERY);
      p.fragment = part(url, CURLUPART_FRAGMENT);
      p.user = part(url, CURLUPART_USER);
      p.password = part(url, CURLUPART_PASSWORD);
      out = std::move(p);
    }
  }
  curl_url_cleanup(url);
  return out;
}

}  // namespace kestrane::platform
