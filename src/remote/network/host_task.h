// The host connection task: one signalling connection on which the host waits for viewers'
// offers one after another, admits each offer's grant, answers over WebRTC and hands every
// connected channel to a session task of its own, then waits for the next viewer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/async/async.h"
#include "remote/network/connection_inputs.h"
#include "remote/webrtc/transport.h"

namespace kestrane::remote {

inline constexpr std::string_view kHostOfferReceived = "Workspace host connection: authenticated offer received";
inline constexpr std::string_view kHostAnswerSent = "Workspace host connection: answer sent; waiting for WebRTC";
inline constexpr std::string_view kHostChannelConnected = "Workspace host connection: data channel connected";
// How long a refused viewer is given to read why and close its channel.
inline constexpr std::chrono::seconds kRefusalLinger{2};

struct HostConnectionInputs {
  ConnectionSettings settings;
  std::shared_ptr<const HostBinding> binding;
  std::vector<std::string> hosted_workspace_ids;  // the remote ids of the served workspaces
  std::shared_ptr<SessionPermits> permits;
  std::shared_ptr<SharedLedger> ledger;
  // Hands a connected session, with its permit, to a session task that serves the workspace
  // the transport names; false when no served workspace has that id.
  std::function<bool(std::shared_ptr<WorkspaceTransport>, std::unique_ptr<SessionPermit>)> start_session;
  // Called as an offer is refused because earlier teardowns never ended (the window says
  // so, and would otherwise draw no frame to show it).
  std::function<void()> refusing;
};

// Never ends with success: serves viewers until a failure. The client it connects stays in
// `slot` (with the session of an offer in negotiation, if any) for the caller to close.
Task<ConnectionFailure> run_host_connection(HostConnectionInputs& inputs, std::unique_ptr<SignalingClient>& slot);

}  // namespace kestrane::remote
