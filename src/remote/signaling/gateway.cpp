/*
 * Finds and checks the gateway's address and builds the signed envelope for one exchange.
 * `check_gateway_address` splits an address into the host and port that `connect_signaling`
 * resolves, verifies and names in its handshake. `build_exchange_envelope` ties the body, the
 * token, the device and the time together under one Ed25519 signature. That time comes from
 * `estimated_server_ms`, so no envelope can be built until the binding has a server clock anchor.
 */
#include "remote/signaling/gateway.h"

#include <cstdlib>

#include "discovery/wire.h"
#include "json/digest.h"
#include "json/ed25519.h"
#include "json/record.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/https.h"
#include "text/utf8.h"

namespace kestrane::remote {
// `build_exchange_envelope` fills this by position. Most fields are strings, so two swapped ones
// would still compile.
struct EnvelopeRecord {
  std::string authorization;
  std::string body;
  std::string device;
  std::string nonce;
  std::string proof;
  std::uint64_t request_id = 0;
  std::string timestamp;
};
}  // namespace kestrane::remote

// Must come before the first use of `write_json` with this record, and a specialisation cannot
// stand inside the other namespace, which is why that is closed and opened again.
template <>
struct kestrane::json::Record<kestrane::remote::EnvelopeRecord> {
  using E = kestrane::remote::EnvelopeRecord;
  static constexpr std::string_view name = "ExchangeEnvelope";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&E::authorization>("authorization", secret), field<&E::body>("body"),
                 field<&E::device>("device"),      field<&E::nonce>("nonce"),
                 field<&E::proof>("proof"),        field<&E::request_id>("request_id"),
                 field<&E::timestamp>("timestamp")};
};

namespace kestrane::remote {

namespace {

using FK = ConnectionFailure::Kind;

std::unexpected<ConnectionFailure> gateway_failure(FK kind) { return std::unexpected(ConnectionFailure::of(kind)); }

}  // namespace

std::string resolve_gateway_address() {
  const char* value = std::getenv(std::string(kGatewayVariable).c_str());
  // Only the encoding is checked here. A malformed address does not fall back to the default but
  // fails later in `check_gateway_address`.
  if (value && text::valid_utf8(value)) return value;
  return std::string(kDefaultGateway);
}

std::optional<GatewayTarget> check_gateway_address(std::string_view address) {
  // A NUL would end the text early for the URL reader.
  if (address.find('\0') != std::string_view::npos) return std::nullopt;
  auto url = platform::parse_url(std::string(address), /*path_as_is=*/true);
  if (!url || url->host.empty()) return std::nullopt;
  if (url->scheme != "wss" || url->path != kGatewayPath || url->has_query || url->has_fragment) return std::nullopt;
  if (url->has_user || url->has_password) return std::nullopt;
  GatewayTarget target;
  target.host = url->host;
  // Takes the brackets off an IPv6 literal, `[::1]` becoming `::1`, as the resolver and the
  // certificate check need the bare address.
  const bool ipv6 = target.host.size() >= 2 && target.host.front() == '[' && target.host.back() == ']';
  if (ipv6) target.host = target.host.substr(1, target.host.size() - 2);
  if (!url->port.empty()) target.port = url->port;
  // Decides whether `prepare_tls` matches the certificate against an address or a host name.
  target.host_is_address = ipv6 || platform::parse_ip_address(target.host).has_value();
  return target;
}

std::expected<platform::SecretBytes, ConnectionFailure> build_exchange_envelope(const HostBinding& binding,
                                                                                std::uint64_t request_id,
                                                                                std::string_view body,
                                                                                std::string_view token) {
  auto server_now = estimated_server_ms(binding);
  if (!server_now) return gateway_failure(FK::ServerTimingUnavailable);
  // Whole seconds, cut off: 1700000999 ms gives 1700000. The same value is signed and sent as the
  // timestamp.
  const std::uint64_t seconds = *server_now / 1000;

  std::array<unsigned char, 16> nonce_bytes{};
  if (!platform::random_bytes(std::as_writable_bytes(std::span(nonce_bytes)))) return gateway_failure(FK::Unavailable);
  const std::string nonce = json::base64url(nonce_bytes);

  // Derives the public key again from the private one, so a binding whose two halves do not belong
  // together signs nothing. The sizes are compared first because `std::equal` reads as many bytes
  // from the binding's key as the derived one has.
  auto public_key = json::ed25519_public_key(binding.device_key.view());
  if (!public_key || binding.public_key.size() != public_key->size() ||
      !std::equal(public_key->begin(), public_key->end(), binding.public_key.begin()))
    return gateway_failure(FK::Unauthorized);

  // Body and token enter the proof as SHA-256 digests, so they must be the very bytes put into the
  // envelope below.
  const std::string proof_text = discovery::device_proof_text(kExchangeMethod, kExchangePath, json::sha256_bytes(body),
                                                              json::sha256_bytes(token), binding.device_id, seconds,
                                                              nonce);
  auto signature = json::ed25519_sign(binding.device_key.view(), proof_text);
  if (!signature) return gateway_failure(FK::Unauthorized);

  EnvelopeRecord envelope{"Bearer " + std::string(token), std::string(body), binding.device_id, nonce,
                          json::base64url(*signature), request_id, std::to_string(seconds)};
  auto text = json::write_json(envelope);
  // Wiped before the result is checked, so the token's copy is cleared when writing fails too.
  platform::wipe(envelope.authorization);
  if (!text) return gateway_failure(FK::InvalidResponse);
  platform::SecretBytes out(*text);
  // The written JSON holds the token as well, so the plain string is cleared once `out` has been
  // made from it.
  platform::wipe(*text);
  return out;
}

// Keys, account digest and sign-in are not compared, and the order of the served workspaces
// counts.
bool same_binding(const HostBinding& a, const HostBinding& b) {
  return a.device_id == b.device_id && a.host_incarnation == b.host_incarnation &&
         a.served_workspaces == b.served_workspaces;
}

std::optional<std::uint64_t> estimated_server_ms(const HostBinding& binding) {
  if (!binding.server_clock) return std::nullopt;
  auto anchor = binding.server_clock();
  if (!anchor) return std::nullopt;
  const auto elapsed = std::chrono::steady_clock::now() - anchor->observed_at;
  const auto ms = elapsed.count() > 0 ? static_cast<std::uint64_t>(
                                            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())
                                      : 0;
  // Compares before adding, so the sum cannot wrap. An anchor of 1000000 ms seen 2.5 s ago gives
  // 1002500.
  return ms > UINT64_MAX - anchor->server_ms ? UINT64_MAX : anchor->server_ms + ms;
}

}  // namespace kestrane::remote
