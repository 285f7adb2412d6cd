// The signalling gateway: where it is, and the signed envelope every request travels in.
// The envelope's device proof binds the request body, the access token, the device and a
// fresh nonce to one second of the service's time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_bytes.h"
#include "remote/signaling/binding.h"
#include "remote/webrtc/errors.h"

namespace kestrane::remote {

inline constexpr std::string_view kGatewayVariable = "CORVANE_WORKSPACE_GATEWAY_URL";
inline constexpr std::string_view kDefaultGateway = "wss://workspace-gateway.vantorell.com/v1/workspace-ws";
inline constexpr std::string_view kGatewayPath = "/v1/workspace-ws";
// The operation the proof names; never requested over HTTP.
inline constexpr std::string_view kExchangeMethod = "POST";
inline constexpr std::string_view kExchangePath = "/v1/workspace-sessions/exchange";
inline constexpr std::uint64_t kExchangeTokenMargin = 30;

// The environment variable when set and UTF-8 (taken as it is, even empty), else the
// built-in address. Read once per process by the remote network.
std::string resolve_gateway_address();

// Where to connect: the address must be a "wss" URL with the path "/v1/workspace-ws" and
// no query, fragment, user name or password.
struct GatewayTarget {
  std::string host;
  std::string port = "443";
  bool host_is_address = false;  // an IP literal: its certificate must name the address
};
std::optional<GatewayTarget> check_gateway_address(std::string_view address);

// The envelope of one request, compact with its keys in byte order: "authorization",
// "body", "device", "nonce", "proof", "request_id" (a number), "timestamp". It holds the
// token, so it lives in wiped memory. ServerTimingUnavailable (no service time yet),
// Unavailable (no secure random bytes) or Unauthorized (the device key is not an Ed25519
// key pair whose public key is the binding's 32 bytes).
std::expected<platform::SecretBytes, ConnectionFailure> build_exchange_envelope(const HostBinding& binding,
                                                                                std::uint64_t request_id,
                                                                                std::string_view body,
                                                                                std::string_view token);

}  // namespace kestrane::remote
