/*
 * Gives each connection failure two forms: a compact one for logs and a sentence for the user. The
 * compact forms nest, so a failure that wraps a transport error shows the inner error in
 * parentheses, and that one may in turn show a contract refusal. The host's log line joins both
 * forms, which keeps failures apart even where they share a sentence.
 */
#include "remote/webrtc/errors.h"

#include <fmt/format.h>

namespace kestrane::remote {

namespace {

// Indexed by the numeric value of the kind, so the order must match the enumerators. A kind added
// without its name here would read past the end. "Contract" is never printed from this table, but
// its entry keeps the later ones in place.
constexpr std::string_view kTransportNames[] = {"Contract", "InvalidDescription", "InvalidFrame",
                                                "WebRtc",   "Timeout",            "Closed",
                                                "RelayNotConfigured", "RelayNotObserved"};
// Must follow ConnectionFailure::Kind in the same way; Refused and Native are formatted before the
// table is reached.
constexpr std::string_view kFailureNames[] = {
    "Unavailable",    "GatewayUnavailable",      "SendFailed",  "ReplyTimeout",  "SocketClosed",
    "InvalidResponse", "Unauthorized",           "MissingScope", "ServerTimingUnavailable", "SessionGone",
    "WorkspaceGone",  "Capacity",                "HostAnswerTimeout", "GatheringFailed", "PeerConnectionFailed",
    "Refused",        "Native"};

constexpr std::string_view kInterrupted = "Connection interrupted. Retrying…";
constexpr std::string_view kUnauthorized =
    "The remote connection could not authenticate the current account or device session.";

}  // namespace

std::string debug_form(const WebRtcTransportError& error) {
  // Handled before the lookup because a contract error carries its own reason, which the bare name
  // would lose.
  if (error.kind == WebRtcTransportError::Kind::Contract) return fmt::format("Contract({})", sync::debug_text(error.contract));
  return std::string(kTransportNames[static_cast<int>(error.kind)]);
}

std::string debug_form(const ConnectionFailure& failure) {
  using K = ConnectionFailure::Kind;
  if (failure.kind == K::Refused) return fmt::format("Refused({})", failure.status);
  // A wrapped timeout prints as "Native(Timeout)"; a wrapped contract refusal nests one level
  // deeper.
  if (failure.kind == K::Native) return fmt::format("Native({})", debug_form(failure.native));
  return std::string(kFailureNames[static_cast<int>(failure.kind)]);
}

// The views returned point at string literals or constants, so they stay valid for the life of the
// program. "Retrying…" is only wording: nothing here starts a retry.
std::string_view connection_failure_text(const ConnectionFailure& failure) {
  using K = ConnectionFailure::Kind;
  // There is no default at this level, so a compiler that warns about unhandled enumerators can
  // point out a new kind.
  switch (failure.kind) {
    case K::Unavailable: return kInterrupted;
    case K::GatewayUnavailable: return "The signaling connection could not be opened. Retrying…";
    case K::SendFailed: return "The signaling connection closed before sending the request. Retrying…";
    case K::ReplyTimeout: return "The signaling service did not answer in time. Retrying…";
    case K::SocketClosed: return "The signaling service closed the connection. Retrying…";
    case K::InvalidResponse: return "The remote connection could not be verified. Retrying…";
    case K::Unauthorized: return kUnauthorized;
    case K::MissingScope:
      return "This login lacks the remote-workspace permission (workspace.session.create). Authorize the updated "
             "app to add that permission.";
    case K::ServerTimingUnavailable: return "Refreshing connection authorization from the server…";
    case K::SessionGone: return "The connection request expired or was closed by the other device. Retrying…";
    case K::WorkspaceGone: return "This workspace is no longer available in the remote directory.";
    case K::Capacity: return "Previous remote sessions are still occupying connection slots. Retrying…";
    case K::HostAnswerTimeout: return "The host did not answer the connection request. Retrying…";
    case K::GatheringFailed: return "Could not gather WebRTC network addresses. Retrying…";
    case K::PeerConnectionFailed:
      return "The host answered, but WebRTC could not establish a data connection. Retrying…";
    case K::Refused:
      // The status only matters for Refused. 401 shares its sentence with Unauthorized, and a
      // status without its own case, such as 500, reads as an interruption.
      switch (failure.status) {
        case 401: return kUnauthorized;
        case 403: return "The server refused remote workspace access. Host permissions have not been received.";
        case 404: return "The signaling endpoint could not be found.";
        case 409: return "The remote session conflicts with current host state. Waiting for the host to reconnect.";
        case 429: return "The signaling service is limiting requests. Retrying…";
        default: return kInterrupted;
      }
    case K::Native:
      switch (failure.native.kind) {
        case WebRtcTransportError::Kind::RelayNotConfigured:
          return "A relay connection is required but has not been configured.";
        case WebRtcTransportError::Kind::Contract:
          // Only the two time-related refusals have their own sentence; other contract refusals
          // read as an interruption and can be told apart by their debug form.
          if (failure.native.contract.kind == sync::TransportError::Kind::NotYetValid)
            return "The device clock is behind the session clock; connection cannot be verified.";
          if (failure.native.contract.kind == sync::TransportError::Kind::Expired)
            return "The connection authorization expired during negotiation. Retrying…";
          return kInterrupted;
        // Timeout, WebRtc, Closed and the remaining transport kinds end here.
        default: return kInterrupted;
      }
  }
  // Reached only if the kind holds a value that no case above names.
  return kInterrupted;
}

std::string host_failure_line(const ConnectionFailure& failure) {
  // Status 429 ends the line with "The signaling service is limiting requests. Retrying…
  // (Refused(429))". The line feed is already included, so a writer must not add one.
  return fmt::format("Workspace host connection: {} ({})\n", connection_failure_text(failure), debug_form(failure));
}

}  // namespace kestrane::remote
