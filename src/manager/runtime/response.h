// The manager runtime's step for one frame and the results the dispatch cycle reports
// back to it.
//
// apply_manager_response: takes the writer's acknowledgements; then, only while nothing
// is in flight, no storage error stands and nothing released waits to be sent, takes in
// the provider turn events (moving the deliveries they name, and handling a manager's
// answer to its control turn), finishes launches, ends finished runs, queues scheduled
// checks, opens control turns, moves deliveries and launches to dispatching, and finally
// hands the snapshot to the writer. What it moved to dispatching is released only by the
// acknowledgement of that save.
//
// The dispatch cycle sends each released delivery, starts each released launch and
// interrupts each released target, and reports the results here.
//
// UI thread only. These change the live snapshot directly (not through the save gate),
// under the gate's own condition; each change bounds payloads, advances the revision and
// marks the state for saving.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "manager/runtime/runtime.h"

namespace kestrane::manager {

inline constexpr std::string_view kTurnEventLost = "Turn event lost while the manager queue was full; outcome not observed";

// Keeps a started turn, a finished turn or ended work. At 4096 waiting the event is not
// kept: its delivery becomes uncertain at the next step and its manager is told.
void queue_turn_event(ManagerRuntime& runtime, TurnEvent event);

// One frame's step (`now_seconds`: whole seconds since 1970-01-01 UTC).
void apply_manager_response(ManagerRuntime& runtime, std::uint64_t now_seconds);

// The provider's request number, or why the send failed after it may have reached the
// provider.
using SendResult = std::variant<std::uint64_t, std::string>;
// Sent: the delivery becomes sent with the request id. Failed: it becomes uncertain (its
// control manager needs attention, its assignment's task becomes uncertain). A result for
// a delivery that is no longer dispatching is noted on it and changes nothing else.
void record_delivery_send_result(ManagerRuntime& runtime, DeliveryId delivery, const SendResult& result);

// A send that certainly did not reach the provider: with retries left (the covering
// manager's retry_attempts, at most 2) the delivery is queued again after 1 s, then 5 s
// ("Not sent; retrying in {n}s: {text}"); otherwise it fails. True when a retry was
// scheduled.
bool record_delivery_retry(ManagerRuntime& runtime, DeliveryId delivery, std::string_view error, bool retryable,
                           std::uint64_t now_seconds);

// The new worker's agent id, or why its launch failed.
using LaunchResult = std::variant<AgentId, std::string>;
void record_worker_launch_outcome(ManagerRuntime& runtime, std::uint64_t launch, const LaunchResult& result);

// The manager needs attention: no turn open, the event "Needs attention: {reason}".
void mark_manager_needs_attention(ManagerRuntime& runtime, AgentId manager, std::string_view reason);

}  // namespace kestrane::manager
