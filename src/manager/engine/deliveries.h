// Deliveries: every prompt the manager sends an agent (a user's instruction, an
// assignment, a peer message, a control turn, a review request), from being queued to a
// settled state. Queueing bounds, the choice of the next delivery for an idle agent, the
// marks made before and after the runtime sends, what provider session events prove (a
// turn that started proves only that the prompt reached a provider turn), what happens to
// a task when its assignment fails or its agent disappears, how the responsible manager
// is told, and the user's explicit retry of an uncertain delivery.
//
// Plain functions over the snapshot, applied to the caller's working copy, which is kept
// only when the whole change succeeds. Times are the caller's wall-clock milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::manager {

inline constexpr std::size_t kMaxPayloadBytes = 65536;

// Appends a queued delivery and re-derives its target's status; the new id.
Outcome<DeliveryId> enqueue_delivery(ManagerSnapshot& snapshot, WorkspaceId workspace, AgentId target,
                                     std::optional<TaskId> task, std::uint32_t attempt, DeliveryKind kind,
                                     std::string payload, std::optional<DeliveryId> retry_of,
                                     std::uint64_t now_ms);

// Marks the agent's next delivery dispatching and returns a copy of it for the runtime to
// send; none while something is in flight to the agent or nothing waits.
std::optional<Delivery> select_next_dispatch(ManagerSnapshot& snapshot, AgentId agent);

// The send of a dispatching delivery went out (with the provider's request id).
Outcome<void> update_delivery_state(ManagerSnapshot& snapshot, DeliveryId delivery,
                                    std::optional<std::string> request_id, std::uint64_t now_ms);

// The send of a dispatching delivery failed: before anything went out (failed), or with
// an unknown effect (uncertain).
Outcome<void> fail_unsent_dispatch(ManagerSnapshot& snapshot, DeliveryId delivery, std::string_view error,
                                   bool uncertain, std::uint64_t now_ms);

// --- provider session events -----------------------------------------------------------

enum class TurnOutcome : std::uint8_t { Completed, Cancelled, Failed, LimitReached, Unknown };
// What a session reports about the application's own tools in it.
enum class NativeToolsReport : std::uint8_t { Yes, No, Keep };

struct SessionUpdateEvent {
  std::optional<std::string> session_id;
  NativeToolsReport native_tools = NativeToolsReport::Keep;
};
struct TurnStartedEvent {
  std::optional<DeliveryId> delivery_id;
  std::optional<std::string> provider_turn_id;
};
struct TurnFinishedEvent {
  std::optional<DeliveryId> delivery_id;
  std::optional<std::string> provider_turn_id;
  std::optional<std::string> final_text;
  TurnOutcome outcome = TurnOutcome::Completed;
};
struct SessionLostEvent {
  std::string reason;
};
// Any other provider event: nothing the engine uses.
struct OtherSessionEvent {};

struct AgentSessionEvent {
  AgentId agent_id = 0;
  std::uint64_t generation = 0;
  std::variant<SessionUpdateEvent, TurnStartedEvent, TurnFinishedEvent, SessionLostEvent, OtherSessionEvent> kind;
};

// Whether the snapshot changed. An event that fits no current delivery, another process
// generation or another session changes nothing.
Outcome<bool> apply_agent_session_event(ManagerSnapshot& snapshot, const AgentSessionEvent& event,
                                        std::uint64_t now_ms);

// Tells the manager concerned that a delivery failed or became uncertain (the sender when
// it is a manager, else the task's reviewer, else the target's responsible manager).
Outcome<void> notify_delivery_failure(ManagerSnapshot& snapshot, DeliveryId delivery, std::uint64_t now_ms);

// Why an agent's assignments are reclaimed: a live loss keeps the rule that only an
// accepted delivery proves a started turn; after a restart a delivery that was being sent
// (dispatching, sent, cancelling) may have started one too.
enum class ReclaimCause : std::uint8_t { Live, Restart };

// Settles the open assignment deliveries of the agent's process generation and unassigns
// their tasks (a cancelling task is cancelled instead); the work it interrupted, if a turn
// had (or may have) started.
Outcome<std::optional<AgentWorkRef>> reclaim_agent_assignments(ManagerSnapshot& snapshot, AgentId agent,
                                                               std::uint64_t generation, std::string_view reason,
                                                               std::uint64_t now_ms,
                                                               ReclaimCause cause = ReclaimCause::Live);

// Queues the user's explicit retry of an uncertain delivery; the new delivery's id.
Outcome<DeliveryId> retry_uncertain_delivery(ManagerSnapshot& snapshot, DeliveryId delivery, std::uint64_t now_ms);

// A cancelling task none of whose deliveries is still open becomes cancelled, its
// cancellation completed at the current second; its reviewer hears of it. Runs wherever
// deliveries settle. True when a task changed.
Outcome<bool> finish_settled_cancellations(ManagerSnapshot& snapshot, std::uint64_t now_ms);

// The text after "became" in delivery notices and the texts of the settled deliveries.
inline constexpr std::string_view kRestartedWhileSending =
    "Kestrane restarted while this Delivery was being sent; the provider may have started a turn, so its effect "
    "is unknown";

}  // namespace kestrane::manager
