// The word-valued enumerations of the manager's records, commands and reports, and the
// display forms in which audit details and engine messages show them ("AwaitingReview",
// "SessionLost"). Their JSON words ("awaiting_review") are declared in
// manager/records_json.h; the order of the enumerators is the order of those words, which
// readers, writers and unknown-word errors share.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace kestrane::manager {

using AgentId = std::uint64_t;
using WorkspaceId = std::uint64_t;
using GroupId = std::uint64_t;
using TaskId = std::uint64_t;
using DeliveryId = std::uint64_t;

// A result, or the text of the first rule it broke.
template <class T>
using Outcome = std::expected<T, std::string>;

// Counters and revisions grow by one and stop at their largest value.
template <class T>
constexpr T saturating_increment(T value) {
  return value == std::numeric_limits<T>::max() ? value : static_cast<T>(value + 1);
}

// The failure of an Outcome with that text.
inline std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }
inline std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }
inline std::unexpected<std::string> refuse(const char* text) { return std::unexpected(std::string(text)); }

enum class ManagedTaskState : std::uint8_t {
  Todo,
  Queued,
  Running,
  AwaitingReview,
  ChangesRequested,
  Done,
  Blocked,
  Failed,
  Cancelled,
  Cancelling,
  Uncertain,
};

// Note the order at the end: "cancelling" follows "uncertain" here, unlike the task states.
enum class DeliveryState : std::uint8_t {
  Queued,
  Dispatching,
  Sent,
  Accepted,
  Finished,
  Failed,
  Cancelled,
  Uncertain,
  Cancelling,
};

enum class ReceiptClass : std::uint8_t { Applied, Failed, Uncertain };
enum class DeliveryKind : std::uint8_t { UserInstruction, Assignment, Message, Control, Review };
enum class TaskStepState : std::uint8_t { NotStarted, InProgress, Done, Failed, Skipped };
enum class ManagerTriggerKind : std::uint8_t {
  MessageReceived,
  WorkerReport,
  TaskStateChanged,
  DeliveryFailed,
};
enum class ManagerRunState : std::uint8_t { Paused, Running, NeedsAttention };
enum class ManagerMode : std::uint8_t { OnDemand, UntilComplete, AlwaysAvailable };
enum class TaskField : std::uint8_t { Description, AcceptanceCriteria };

// Starting, ready, queued, busy and paused are the live phases; stopped and session_lost
// the ended ones.
enum class AgentPhase : std::uint8_t { Starting, Ready, Queued, Busy, Paused, Stopped, SessionLost };
// Canonical: set by an observation; legacy: carried over from a record that had none.
enum class StatusQuality : std::uint8_t { Canonical, Legacy };
enum class AgentWorkKind : std::uint8_t {
  TaskAttempt,
  Message,
  ManagerControlTurn,
  UserTurn,
  ProviderOperation,
  UnknownLegacyTurn,
};
enum class ProgressKnowledge : std::uint8_t { WorkerReported, Unknown };

// Unlike every other manager word, the JSON names of these are capitalised ("Waiting").
enum class HandoffState : std::uint8_t { Waiting, Delivered, Escalated, Cancelled };

enum class TaskLifecycleAction : std::uint8_t { Reopen };
enum class PlanLinkAction : std::uint8_t { Add, Remove, SetRequirement };
enum class RoleOperation : std::uint8_t { Assign, Remove, Pause, Resume, Configure };
enum class DecisionNext : std::uint8_t { Wait, RequestReview };

// Display forms: the enumerator names ("AwaitingReview", "UserInstruction", "SessionLost").
std::string_view display_form(ManagedTaskState s);
std::string_view display_form(DeliveryState s);
std::string_view display_form(DeliveryKind k);
std::string_view display_form(TaskStepState s);
std::string_view display_form(AgentPhase p);
std::string_view display_form(TaskField f);
std::string_view display_form(PlanLinkAction a);

// The shared predicates of the engine.
// Done, failed and cancelled; uncertain and cancelling are not finished.
constexpr bool is_finished_task_state(ManagedTaskState s) {
  return s == ManagedTaskState::Done || s == ManagedTaskState::Failed ||
         s == ManagedTaskState::Cancelled;
}
// Queued, dispatching, sent, accepted and cancelling; the others are settled.
constexpr bool is_live_delivery_state(DeliveryState s) {
  return s == DeliveryState::Queued || s == DeliveryState::Dispatching ||
         s == DeliveryState::Sent || s == DeliveryState::Accepted ||
         s == DeliveryState::Cancelling;
}
constexpr bool is_live_phase(AgentPhase p) {
  return p != AgentPhase::Stopped && p != AgentPhase::SessionLost;
}

}  // namespace kestrane::manager
