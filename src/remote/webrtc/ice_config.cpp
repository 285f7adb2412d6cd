/*
 * Turns two environment values into a checked server list, and that list into the strings the
 * WebRTC stack takes. Reading falls back to default STUN servers when no list is set; otherwise it
 * parses the JSON, moves the passwords into wiped memory and then applies the limits, where a
 * single bad entry refuses the whole configuration. `stack_ice_settings` does not repeat these
 * checks: it sorts the URLs by scheme and builds TURN URIs with escaped credentials. Nothing is
 * cached, so each `load_ice_config` sees the environment as it is then.
 */
#include "remote/webrtc/ice_config.h"

#include <cstdlib>

#include "json/record.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "remote/trace/trace.h"
#include "text/utf8.h"

namespace kestrane::remote {
// One element of the server list as JSON gives it; the credential moves into wiped memory.
struct IceServerRecord {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};
}  // namespace kestrane::remote

template <>
struct kestrane::json::Record<kestrane::remote::IceServerRecord> {
  static constexpr std::string_view name = "RTCIceServer";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{field<&kestrane::remote::IceServerRecord::urls>("urls"),
                                            field<&kestrane::remote::IceServerRecord::username>("username"),
                                            field<&kestrane::remote::IceServerRecord::credential>("credential", secret)};
};

namespace kestrane::remote {

namespace {

constexpr std::size_t kMaxJsonBytes = 8192;
constexpr std::size_t kMaxServers = 4;
constexpr std::size_t kMaxUrls = 4;
constexpr std::size_t kMinUrlBytes = 5;
constexpr std::size_t kMaxUrlBytes = 2048;

// Both go into the configuration, but `stack_ice_settings` passes on only the first STUN URL it
// meets.
const char* const kDefaultStun[] = {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"};

std::unexpected<WebRtcTransportError> invalid() {
  return std::unexpected(WebRtcTransportError::of(WebRtcTransportError::Kind::InvalidDescription));
}

// The schemes are matched in lower case only, and "stuns:" is refused like any other scheme.
bool usable_url(std::string_view url) {
  if (url.size() < kMinUrlBytes || url.size() > kMaxUrlBytes) return false;
  return url.starts_with("stun:") || url.starts_with("turn:") || url.starts_with("turns:");
}

bool is_turn(std::string_view url) {
  return (url.size() >= 5 && url.starts_with("turn:")) || (url.size() >= 6 && url.starts_with("turns:"));
}

// The view points into the environment itself, so it must be used before the variable is changed.
// A variable set to nothing gives an empty view, which is not the same as an unset one.
std::optional<std::string_view> variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string_view(value);
}

// Percent-encoding of everything but RFC 3986's unreserved characters: a user name or
// password may hold ':', '@' or '/', which would otherwise change what the URI says.
void append_escaped(platform::SecretBytes& out, std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string piece;
  // Bytes are read as unsigned so that one above 0x7F gives a table index from 8 to 15 in the
  // shift below, not a negative one.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      piece.push_back(static_cast<char>(c));
    } else {
      piece.push_back('%');
      // High half first: '@' is 0x40 and becomes "%40", ':' is 0x3A and becomes "%3A".
      piece.push_back(digits[c >> 4]);
      piece.push_back(digits[c & 0xF]);
    }
  }
  out.append(piece);
  // `piece` is an ordinary string that may hold a password, so it is wiped before its memory is
  // given back.
  platform::wipe(piece);
}

// "scheme:rest" -> "scheme://rest", as GStreamer writes server URIs.
std::string_view after_scheme(std::string_view url, std::string_view scheme) {
  std::string_view rest = url.substr(scheme.size());
  if (rest.starts_with("//")) rest.remove_prefix(2);
  return rest;
}

}  // namespace

std::expected<WorkspaceIceConfig, WebRtcTransportError> read_ice_config(std::optional<std::string_view> servers_json,
                                                                        std::optional<std::string_view> force_relay) {
  WorkspaceIceConfig config;
  if (!servers_json) {
    IceServer stun;
    for (const char* url : kDefaultStun) stun.urls.emplace_back(url);
    config.ice_servers.push_back(std::move(stun));
  } else {
    if (!text::valid_utf8(*servers_json) || servers_json->size() > kMaxJsonBytes) return invalid();
    auto records = json::read_json<std::vector<IceServerRecord>>(*servers_json);
    if (!records) return invalid();
    for (auto& r : *records) {
      // From now on no diagnostic line carries it, in whatever form a library writes it.
      remember_trace_credential(r.credential);
      IceServer server{std::move(r.urls), std::move(r.username), platform::SecretBytes(r.credential)};
      // Wiped last, after the two statements above have read the plain text.
      platform::wipe(r.credential);
      config.ice_servers.push_back(std::move(server));
    }
  }
  // Only upper limits apply: an empty list passes and leaves no server at all, since the defaults
  // stand in only for an unset variable.
  if (config.ice_servers.size() > kMaxServers) return invalid();
  for (const auto& server : config.ice_servers) {
    if (server.urls.size() > kMaxUrls) return invalid();
    for (const auto& url : server.urls) {
      if (!usable_url(url)) return invalid();
    }
  }
  if (force_relay) {
    if (!text::valid_utf8(*force_relay)) return invalid();
    // Just "1" and "0" are accepted. Words such as "true", or a set but empty value, refuse the
    // configuration; an unset variable leaves the relay optional.
    if (*force_relay == "1") {
      config.force_relay = true;
    } else if (*force_relay != "0") {
      return invalid();
    }
  }
  config.bind_addresses = {"0.0.0.0:0", "127.0.0.1:0"};
  return config;
}

std::expected<WorkspaceIceConfig, WebRtcTransportError> load_ice_config() {
  return read_ice_config(variable(kIceServersVariable), variable(kForceRelayVariable));
}

std::size_t turn_url_count(const WorkspaceIceConfig& config) {
  std::size_t count = 0;
  for (const auto& server : config.ice_servers) {
    // Counts URLs, not servers: one server with a "turn:" and a "turns:" URL counts as two.
    for (const auto& url : server.urls) count += is_turn(url) ? 1 : 0;
  }
  return count;
}

bool has_turn_server(const WorkspaceIceConfig& config) { return turn_url_count(config) > 0; }

StackIceSettings stack_ice_settings(const WorkspaceIceConfig& config,
                                    const std::optional<std::vector<std::string>>& local_addresses) {
  StackIceSettings out;
  out.relay_only = config.force_relay;
  for (const auto& server : config.ice_servers) {
    for (const auto& url : server.urls) {
      if (url.starts_with("stun:")) {
        // webrtcbin takes a single STUN server: the first one named.
        if (out.stun_server.empty()) out.stun_server = "stun://" + std::string(after_scheme(url, "stun:"));
      } else if (is_turn(url)) {
        const bool secure = url.starts_with("turns:");
        platform::SecretBytes uri(secure ? "turns://" : "turn://");
        append_escaped(uri, server.username);
        uri.append(":");
        append_escaped(uri, server.credential.view());
        uri.append("@");
        // Not escaped: the port and any "?transport=" part must reach the stack as written.
        uri.append(after_scheme(url, secure ? "turns:" : "turn:"));
        out.turn_servers.push_back(std::move(uri));
      }
    }
  }
  // A list from the caller replaces the computer's addresses entirely, even when it is empty.
  if (local_addresses) {
    out.local_addresses = *local_addresses;
  } else {
    for (const auto& bind : config.bind_addresses) {
      // The wildcard is no address to gather from, so it is replaced by the computer's IPv4
      // addresses. Another entry is used only if it parses, and is skipped otherwise.
      if (bind == "0.0.0.0:0") {
        for (auto& address : platform::local_ipv4_addresses()) out.local_addresses.push_back(std::move(address));
      } else if (auto a = platform::parse_socket_address(bind)) {
        out.local_addresses.push_back(a->address_text());
      }
    }
  }
  return out;
}

}  // namespace kestrane::remote
