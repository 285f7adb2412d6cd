// The ICE configuration of one connection attempt, read afresh from the environment at the
// start of every attempt: the STUN and TURN servers the peer connection may use and
// whether only relayed paths are allowed.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_bytes.h"
#include "remote/webrtc/errors.h"
#include "remote/webrtc/stack.h"

namespace kestrane::remote {

inline constexpr std::string_view kIceServersVariable = "CORVANE_WORKSPACE_ICE_SERVERS_JSON";
inline constexpr std::string_view kForceRelayVariable = "CORVANE_WORKSPACE_FORCE_RELAY";

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  platform::SecretBytes credential;  // a TURN password: in no log, trace or error
};

struct WorkspaceIceConfig {
  std::vector<IceServer> ice_servers;
  // Always "0.0.0.0:0" (every IPv4 interface) and "127.0.0.1:0" (loopback).
  std::vector<std::string> bind_addresses;
  bool force_relay = false;
};

// Reads the two variables; every failure is InvalidDescription, without detail.
std::expected<WorkspaceIceConfig, WebRtcTransportError> load_ice_config();
// The same from given values; nothing stands for an unset variable, a value that is not
// UTF-8 is refused.
std::expected<WorkspaceIceConfig, WebRtcTransportError> read_ice_config(std::optional<std::string_view> servers_json,
                                                                        std::optional<std::string_view> force_relay);

// Some URL of at least 5 bytes begins "turn:", or of at least 6 bytes "turns:".
bool has_turn_server(const WorkspaceIceConfig& config);
// How many such URLs there are: each is an allocation of its own, one relay candidate.
std::size_t turn_url_count(const WorkspaceIceConfig& config);

// What the stack is handed: the first "stun:" URL as its one STUN server, every TURN URL
// with the record's credentials escaped into it, the relay policy, and the addresses ICE
// gathers from: each bind address widened to this computer's addresses, unless the
// caller names the addresses itself.
StackIceSettings stack_ice_settings(const WorkspaceIceConfig& config,
                                    const std::optional<std::vector<std::string>>& local_addresses = std::nullopt);

}  // namespace kestrane::remote
