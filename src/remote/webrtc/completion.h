// Connection completion: once both descriptions are applied, each side waits for the
// connection to come up, within 30 s and never past the admitted grant's expiry; the peer
// then becomes the connected transport. With relayed paths only, the selected route must
// run through a TURN relay.
#pragma once

#include <expected>
#include <memory>

#include "remote/async/async.h"
#include "remote/webrtc/errors.h"
#include "remote/webrtc/peer.h"
#include "remote/webrtc/transport.h"

namespace kestrane::remote {

inline constexpr std::uint64_t kConnectionWaitMs = 30000;
inline constexpr std::chrono::milliseconds kDiagnosticsWait{500};

// Consumes the peer: the transport, or Closed (no admitted session), Contract with Expired,
// Timeout, the negotiation wait's failure or RelayNotObserved; the peer is closed on every
// failure, after the failure's diagnostics went to standard error.
Task<std::expected<std::shared_ptr<WorkspaceTransport>, WebRtcTransportError>> complete_workspace_connection(
    WorkspacePeer peer);

// The diagnostic lines of a failed wait, from our statistics report: the transport's line,
// then one line per candidate pair of its checks.
std::string failure_diagnostics(const WebRtcTransportError& failure, const std::optional<StackStatistics>& stats);

}  // namespace kestrane::remote
