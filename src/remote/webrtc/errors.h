// The failures of every layer of a remote workspace connection, as values without text:
// `WebRtcTransportError` for the WebRTC data path and the transport contract,
// `ConnectionFailure` for everything a connection attempt can end with. User texts are
// chosen in one place, `connection_failure_text`; the debug form is what standard-error
// lines carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/transport.h"

namespace kestrane::remote {

struct WebRtcTransportError {
  enum class Kind : std::uint8_t {
    Contract, InvalidDescription, InvalidFrame, WebRtc, Timeout, Closed, RelayNotConfigured, RelayNotObserved
  };
  Kind kind = Kind::Closed;
  sync::TransportError contract{};  // Contract: what the transport state or the admission refused

  static WebRtcTransportError of(Kind kind) { return {kind, {}}; }
  static WebRtcTransportError refusal(sync::TransportError error) { return {Kind::Contract, std::move(error)}; }
  static WebRtcTransportError refusal(sync::TransportError::Kind kind) {
    sync::TransportError e;
    e.kind = kind;
    return refusal(std::move(e));
  }

  bool operator==(const WebRtcTransportError&) const = default;
};

// The variant name, and for Contract the transport error in parentheses.
std::string debug_form(const WebRtcTransportError& error);

struct ConnectionFailure {
  enum class Kind : std::uint8_t {
    Unavailable, GatewayUnavailable, SendFailed, ReplyTimeout, SocketClosed, InvalidResponse, Unauthorized,
    MissingScope, ServerTimingUnavailable, SessionGone, WorkspaceGone, Capacity, HostAnswerTimeout,
    GatheringFailed, PeerConnectionFailed, Refused, Native
  };
  Kind kind = Kind::Unavailable;
  std::uint16_t status = 0;          // Refused
  WebRtcTransportError native{};     // Native

  static ConnectionFailure of(Kind kind) { return {kind, 0, {}}; }
  static ConnectionFailure refused(std::uint16_t status) { return {Kind::Refused, status, {}}; }
  static ConnectionFailure from(WebRtcTransportError error) { return {Kind::Native, 0, error}; }

  bool operator==(const ConnectionFailure&) const = default;
};

// "Refused(403)", "Native(Contract(Expired))", "Capacity".
std::string debug_form(const ConnectionFailure& failure);
// The user text of a failure (the same table serves the viewer's status and the host's line).
std::string_view connection_failure_text(const ConnectionFailure& failure);
// The host's standard-error line for a failed attempt: the prefix, the user text and the
// debug form in parentheses, with its line feed.
std::string host_failure_line(const ConnectionFailure& failure);

}  // namespace kestrane::remote
