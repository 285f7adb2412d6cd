// The session renewal: while a connected session runs, each end renews its grant through
// the signalling service every 15 seconds on a signalling connection of the renewal's own.
// Passing network trouble is retried every 2 seconds on a fresh connection for as long as
// the last grant lasts; a refusal ends the renewal, and with it the session.
#pragma once

#include <memory>

#include "remote/async/async.h"
#include "remote/signaling/binding.h"
#include "remote/signaling/client.h"
#include "remote/webrtc/transport.h"

namespace kestrane::sync {
class SessionExpiry;
}

namespace kestrane::remote {

// Whether a failed renewal ends the loop (a refusal) or is tried again (a passing trouble).
bool renewal_failure_ends(const ConnectionFailure& failure);

// Ends when the sign-in lapses, when the last grant has run out, on a failure that ends it,
// or when `stop` closes. Writes "Workspace session renewal: <debug form>" for every failure.
// `renewed`, when given, hears each new expiry (the host's document server keeps its own).
Task<void> run_session_renewal(std::shared_ptr<WorkspaceTransport> transport, std::shared_ptr<const HostBinding> binding,
                               SignalingSettings settings, std::shared_ptr<Signal> stop,
                               std::function<void(std::uint64_t)> renewed);
// (No default argument: GCC 12 and coroutines, see async.h.)
Task<void> run_session_renewal(std::shared_ptr<WorkspaceTransport> transport, std::shared_ptr<const HostBinding> binding,
                               SignalingSettings settings, std::shared_ptr<Signal> stop);
// The host's renewal: each new expiry also raises the document server's `expiry`. The
// callback holding it is made here, outside any coroutine: made inside a co_await, GCC 12
// destroys it twice and the expiry goes while the server still reads it.
Task<void> run_host_session_renewal(std::shared_ptr<WorkspaceTransport> transport,
                                    std::shared_ptr<const HostBinding> binding, SignalingSettings settings,
                                    std::shared_ptr<Signal> stop, std::shared_ptr<sync::SessionExpiry> expiry);

// One renewal on the given connection slot (opened when empty): the renewed grant admitted
// and handed to the transport.
Task<std::expected<void, ConnectionFailure>> renew_once(WorkspaceTransport& transport, const SignalingSettings& settings,
                                                        const std::shared_ptr<const HostBinding>& binding,
                                                        std::unique_ptr<SignalingClient>& slot);

}  // namespace kestrane::remote
