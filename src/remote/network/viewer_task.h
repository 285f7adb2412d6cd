// The viewer connection task: one attempt to reach the host of one remote workspace: find
// its host, offer a session, wait for the answer, open the data channel and serve the view
// until the serving ends. Everything the user learns goes through the view's status.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "remote/async/async.h"
#include "remote/network/connection_inputs.h"
#include "remote/webrtc/transport.h"

namespace kestrane::remote {

inline constexpr std::string_view kRouteDirect = "Connected directly";
inline constexpr std::string_view kRouteRelayed = "Connected via relay";
inline constexpr std::string_view kRouteUnknown = "Connected · Route unavailable";

std::string_view route_text(const std::optional<SelectedRoute>& route);

struct ViewerConnectionInputs {
  ConnectionSettings settings;
  std::shared_ptr<const HostBinding> binding;
  std::string workspace_key;  // the remote workspace id
  std::shared_ptr<SharedLedger> ledger;
  // Writes into the view's state, each under its lock.
  std::function<void(std::string_view)> set_status;
  std::function<void(std::string_view)> set_host_incarnation;
  // Serves the connected view (the document sync beside the renewal) until it ends; given
  // the transport, the route text and the host's incarnation.
  std::function<Task<void>(std::shared_ptr<WorkspaceTransport>, std::string, std::string)> serve;
};

// Ends after serving, or with a failure's text written into the status. The client stays in
// `slot` (with its session, if one was opened) for the caller to close.
Task<void> run_viewer_connection(ViewerConnectionInputs& inputs, std::unique_ptr<SignalingClient>& slot);

}  // namespace kestrane::remote
