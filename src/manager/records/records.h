// The records of the manager's state as plain data: managers with their scope and policy,
// agents with their runtime status, worker templates and rooms, tasks with their results,
// reviews, cancellations and amendments, step journals, deliveries, launch intents with
// their effect, pending events, audit records, command outcomes, tool receipts with their
// tombstones and namespaces, payload diagnostics and the handoff journal.
//
// Member order is the order of the keys in every JSON form and of the elements in the
// array form (manager/records_json.h declares each record). Identifiers are 64-bit and 0
// never names a record; revisions are 64-bit counters, attempts 32-bit. Queues are kept
// oldest first in std::deque.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "json/content.h"
#include "manager/records/words.h"
#include "plans/records.h"
#include "store/graph.h"
#include "store/settings.h"

namespace kestrane::manager {

// --- managers --------------------------------------------------------------------------

// A manager's authority: a whole workspace, or one group (room) of it.
struct WorkspaceScope {
  WorkspaceId workspace_id = 0;
  bool operator==(const WorkspaceScope&) const = default;
};
struct GroupScope {
  WorkspaceId workspace_id = 0;
  GroupId group_id = 0;
  bool operator==(const GroupScope&) const = default;
};
using ManagerScope = std::variant<WorkspaceScope, GroupScope>;

WorkspaceId scope_workspace(const ManagerScope& scope);

struct ManagerPolicy {
  std::string instructions;
  ManagerMode mode = ManagerMode::OnDemand;
  std::optional<TaskId> objective_task_id;
  std::vector<std::uint64_t> allowed_templates;
  std::uint32_t max_active_workers = 0;
  std::uint32_t max_turns_per_run = 0;
  std::uint32_t max_turns_per_minute = 0;
  std::uint32_t retry_attempts = 0;
  std::uint32_t daily_turn_allowance = 0;
  std::optional<std::uint32_t> schedule_minutes;
  bool require_review = false;
  bool operator==(const ManagerPolicy&) const = default;
};

struct ManagerRecord {
  AgentId agent_id = 0;
  ManagerScope scope;
  std::uint64_t role_revision = 0;
  ManagerRunState state = ManagerRunState::Paused;
  bool wake_on_report = false;
  ManagerPolicy policy;
  std::uint32_t turns_this_run = 0;
  std::uint64_t minute_bucket = 0;  // ms since the epoch / 60,000
  std::uint32_t turns_this_minute = 0;
  std::int64_t utc_day = 0;  // ms since the epoch / 86,400,000; the one signed field
  std::uint32_t turns_today = 0;
  std::optional<std::string> active_decision_id;
  bool repair_used = false;
  std::uint8_t no_progress_count = 0;
  std::vector<TaskId> run_task_ids;
  bool operator==(const ManagerRecord&) const = default;
};

// --- agents ----------------------------------------------------------------------------

struct WorkProgress {
  ProgressKnowledge knowledge = ProgressKnowledge::Unknown;
  std::optional<std::string> last_reported_step;
  std::optional<std::uint64_t> reported_at_ms;
  std::string detail;
  bool operator==(const WorkProgress&) const = default;
};

inline constexpr std::string_view kNoStepCheckpoint =
    "No durable step checkpoint was reported; re-verify effects before resuming.";
inline constexpr std::string_view kNoLifecycleObservation =
    "Existing snapshot has no canonical lifecycle observation; stopped versus lost is unknown.";

// Knowledge unknown, no step, no time, and the "no durable step checkpoint" detail.
WorkProgress default_work_progress();

struct AgentWorkRef {
  AgentWorkKind kind = AgentWorkKind::TaskAttempt;
  std::optional<TaskId> task_id;
  std::optional<std::uint32_t> attempt;
  std::optional<DeliveryId> delivery_id;
  std::optional<std::string> provider_turn_id;
  std::string label;
  std::optional<std::uint64_t> started_at_ms;
  WorkProgress progress = default_work_progress();
  bool operator==(const AgentWorkRef&) const = default;
};

// A value-initialised status is what a status object without keys reads as: stopped,
// legacy, nothing else. An agent record without a status gets default_agent_status()
// instead, which also carries the reason why its lifecycle is unknown.
struct AgentStatus {
  AgentPhase phase = AgentPhase::Stopped;
  StatusQuality quality = StatusQuality::Legacy;
  std::optional<AgentWorkRef> current_work;
  std::optional<AgentWorkRef> interrupted_work;
  std::uint32_t queued_count = 0;
  std::optional<AgentWorkRef> next_work;
  bool dispatch_paused = false;
  std::optional<std::uint64_t> last_seen_at_ms;
  std::optional<std::uint64_t> changed_at_ms;
  std::uint64_t status_revision = 0;  // 0: never set by an observation
  std::optional<std::string> reason;
  std::optional<bool> native_tools;
  bool operator==(const AgentStatus&) const = default;
};

AgentStatus default_agent_status();

struct AgentRecord {
  AgentId id = 0;
  WorkspaceId workspace_id = 0;
  GroupId group_id = 0;
  std::string display_name;
  store::ProviderKind provider = store::ProviderKind::Codex;
  std::uint64_t generation = 0;
  bool active = false;  // mirrors of the status, kept for snapshots written before it
  bool busy = false;
  std::optional<std::string> session_id;
  AgentStatus status = default_agent_status();
  bool operator==(const AgentRecord&) const = default;
};

struct WorkerTemplate {
  std::uint64_t id = 0;
  WorkspaceId workspace_id = 0;
  GroupId group_id = 0;
  std::string name;
  store::ProviderKind provider = store::ProviderKind::Codex;
  std::string model;
  bool allow_edits = false;
  bool operator==(const WorkerTemplate&) const = default;
};

struct GroupRecord {
  GroupId id = 0;
  WorkspaceId workspace_id = 0;
  std::string display_name;
  bool operator==(const GroupRecord&) const = default;
};

// --- tasks -----------------------------------------------------------------------------

struct AssigneeSubmitted {
  AgentId agent_id = 0;
  std::uint32_t attempt = 0;
  bool operator==(const AssigneeSubmitted&) const = default;
};
struct SessionHarvested {
  AgentId agent_id = 0;
  std::uint32_t attempt = 0;
  DeliveryId delivery_id = 0;
  bool operator==(const SessionHarvested&) const = default;
};
struct LegacyUnknown {
  bool operator==(const LegacyUnknown&) const = default;
};
// Where a task result came from: an attested submission, narration kept from a finished
// assignment turn, or nothing recorded.
using TaskResultProvenance = std::variant<AssigneeSubmitted, SessionHarvested, LegacyUnknown>;

struct EvidenceReference {
  std::string label;
  std::string reference;
  bool verified = false;
  bool operator==(const EvidenceReference&) const = default;
};

struct TaskResult {
  std::string summary;
  std::vector<EvidenceReference> evidence;
  bool claims_verified = false;
  TaskResultProvenance provenance = LegacyUnknown{};
  bool operator==(const TaskResult&) const = default;
};

struct ReviewRecord {
  AgentId reviewer_id = 0;
  bool accepted = false;
  std::string rationale;
  std::uint64_t task_revision = 0;
  bool operator==(const ReviewRecord&) const = default;
};

struct CancellationRecord {
  std::string actor;
  std::string reason;
  std::uint64_t recorded_at = 0;  // whole seconds since the epoch
  ManagedTaskState prior_state = ManagedTaskState::Todo;
  std::optional<DeliveryId> delivery_id;
  std::optional<std::uint64_t> completed_at;
  bool operator==(const CancellationRecord&) const = default;
};

struct TaskAmendmentRecord {
  std::string actor;
  std::string reason;
  std::uint64_t recorded_at = 0;
  std::uint64_t prior_revision = 0;
  std::uint64_t new_revision = 0;
  bool description_changed = false;
  bool acceptance_criteria_changed = false;
  std::string prior_description_digest;
  std::string new_description_digest;
  std::string prior_acceptance_criteria_digest;
  std::string new_acceptance_criteria_digest;
  bool operator==(const TaskAmendmentRecord&) const = default;
};

struct ManagedTask {
  TaskId id = 0;
  WorkspaceId workspace_id = 0;
  GroupId group_id = 0;
  std::string title;
  std::string description;          // empty while description_ref is set
  std::string acceptance_criteria;  // empty while acceptance_criteria_ref is set
  std::optional<plans::PlanFieldReference> description_ref;
  std::optional<plans::PlanFieldReference> acceptance_criteria_ref;
  std::vector<plans::PlanLink> plan_links;
  ManagedTaskState state = ManagedTaskState::Todo;
  std::optional<AgentId> assignee_id;
  std::optional<AgentId> reviewer_id;
  std::optional<TaskId> parent_task_id;
  std::vector<TaskId> dependencies;
  std::uint32_t attempt = 0;
  std::uint64_t revision = 0;
  std::optional<TaskResult> result;
  std::optional<ReviewRecord> last_review;
  std::optional<CancellationRecord> cancellation;
  std::vector<CancellationRecord> prior_cancellations;
  std::vector<TaskAmendmentRecord> amendment_history;
  bool operator==(const ManagedTask&) const = default;
};

struct TaskStep {
  std::string label;
  TaskStepState state = TaskStepState::NotStarted;
  std::optional<std::uint64_t> changed_at_ms;
  bool operator==(const TaskStep&) const = default;
};

struct TaskStepJournal {
  TaskId task_id = 0;
  std::uint32_t attempt = 0;
  AgentId reported_by = 0;
  std::uint64_t declared_task_revision = 0;
  std::vector<TaskStep> steps;
  bool claims_verified = false;
  bool operator==(const TaskStepJournal&) const = default;
};

// --- deliveries and launches -----------------------------------------------------------

struct Delivery {
  DeliveryId id = 0;
  WorkspaceId workspace_id = 0;
  AgentId target_agent_id = 0;
  std::uint64_t process_generation = 0;
  std::optional<std::string> session_id;
  std::optional<std::string> request_id;
  std::optional<std::string> provider_turn_id;
  std::optional<TaskId> task_id;
  std::uint32_t task_attempt = 0;
  DeliveryKind kind = DeliveryKind::UserInstruction;
  DeliveryState state = DeliveryState::Queued;
  std::string payload;
  std::optional<std::string> last_error;
  std::optional<DeliveryId> retry_of;
  std::optional<AgentId> sender_agent_id;
  std::optional<std::string> correlation_id;
  std::uint8_t correlation_hop = 0;
  std::optional<DeliveryId> reply_to_delivery_id;
  std::optional<std::uint64_t> context_included_at_ms;
  std::uint8_t unsent_retries = 0;
  std::uint64_t retry_after = 0;  // whole seconds since the epoch
  bool operator==(const Delivery&) const = default;
};

// The effect of a launch intent, written externally tagged ({"Dispatch": 12}).
struct DispatchEffect {
  DeliveryId delivery_id = 0;
  bool operator==(const DispatchEffect&) const = default;
};
struct LaunchWorkerEffect {
  std::uint64_t template_id = 0;
  GroupId group_id = 0;
  std::string display_name;
  std::optional<TaskId> task_id;
  bool operator==(const LaunchWorkerEffect&) const = default;
};
struct NeedsAttentionEffect {
  std::optional<AgentId> manager_id;
  std::string message;
  bool operator==(const NeedsAttentionEffect&) const = default;
};
using CommandEffect = std::variant<DispatchEffect, LaunchWorkerEffect, NeedsAttentionEffect>;

struct LaunchIntent {
  std::optional<std::string> initial_prompt;
  std::uint64_t id = 0;
  CommandEffect effect;
  DeliveryState state = DeliveryState::Queued;
  std::optional<std::string> error;
  std::optional<AgentId> agent_id;
  bool assignment_complete = false;
  bool room_manager = false;
  std::optional<AgentId> requested_by;
  std::uint64_t expected_manager_revision = 0;
  std::string reasoning_effort;
  bool operator==(const LaunchIntent&) const = default;
};

// --- events, audit, outcomes -----------------------------------------------------------

struct PendingManagerEvent {
  std::uint64_t id = 0;
  AgentId manager_id = 0;
  std::string summary;
  bool acknowledged = false;
  std::optional<ManagerTriggerKind> trigger_kind;
  std::optional<std::uint64_t> subject_id;
  std::optional<std::uint64_t> subject_revision;
  std::uint32_t occurrence_count = 0;
  std::optional<std::uint64_t> first_triggered_at_ms;
  std::optional<std::uint64_t> last_triggered_at_ms;
  std::optional<std::string> wake_blocked_reason;
  std::optional<DeliveryId> delivery_id;
  std::optional<DeliveryId> control_delivery_id;
  bool operator==(const PendingManagerEvent&) const = default;
};

struct AuditRecord {
  std::uint64_t sequence = 0;
  std::string actor;
  std::string action;
  std::string detail;
  bool operator==(const AuditRecord&) const = default;
};

struct CommandOutcome {
  AgentId manager_id = 0;
  std::string decision_id;
  std::string command_id;
  std::string canonical_payload;  // the command's compact text, compared on replay
  bool success = false;
  std::string message;
  bool operator==(const CommandOutcome&) const = default;
};

struct QuarantinedReference {
  std::string kind;
  std::uint64_t id = 0;
  std::string reason;
  bool operator==(const QuarantinedReference&) const = default;
};

// --- receipts --------------------------------------------------------------------------

struct ToolReceipt {
  std::string namespace_;  // "namespace" in JSON
  std::string call_id;
  AgentId actor_id = 0;
  std::string canonical_digest;
  ReceiptClass class_ = ReceiptClass::Applied;  // "class" in JSON
  std::optional<std::string> body;  // none when it did not fit the body budget
  std::uint64_t total_bytes = 0;
  std::string digest;
  bool operator==(const ToolReceipt&) const = default;
};

// What is left of a receipt evicted from the receipt queue.
struct ReceiptTombstone {
  std::string namespace_;
  std::string call_id;
  AgentId actor_id = 0;
  std::string canonical_digest;
  ReceiptClass class_ = ReceiptClass::Applied;
  std::string digest;
  bool operator==(const ReceiptTombstone&) const = default;
};

// A call-ID namespace, identified by its text and its actor.
struct ReceiptNamespace {
  std::string namespace_;
  AgentId actor_id = 0;
  bool retired = false;
  std::string provider_session_digest;  // empty when bound to no provider session
  bool operator==(const ReceiptNamespace&) const = default;
};

struct PayloadDiagnostic {
  std::string gate;
  std::uint64_t limit = 0;
  std::uint64_t actual = 0;
  std::string dominant_field;
  std::uint64_t dominant_bytes = 0;
  std::string request_id;
  std::string digest;
  bool operator==(const PayloadDiagnostic&) const = default;
};

// --- the remote command ledger ---------------------------------------------------------

// The state of a remote command and of its ledger entry.
enum class CommandState : std::uint8_t { Accepted, Executing, Queued, Completed, Refused, Failed, Uncertain };

// --- handoffs --------------------------------------------------------------------------

struct HandoffReceipt {
  TaskId task_id = 0;
  std::uint64_t revision = 0;  // the task revision at which the handoff was recorded
  std::optional<store::LinkRule> rule;  // none when several routes matched
  HandoffState state = HandoffState::Waiting;
  std::string detail;
  std::optional<TaskId> successor;
  bool operator==(const HandoffReceipt&) const = default;
};

// The last seen revision, state and attempt of a task, written [revision, state, attempt].
using HandoffCursor = std::tuple<std::uint64_t, ManagedTaskState, std::uint32_t>;

struct HandoffJournal {
  bool initialized = false;
  std::map<TaskId, HandoffCursor> cursors;
  std::vector<HandoffReceipt> receipts;  // oldest first
  bool operator==(const HandoffJournal&) const = default;
};

}  // namespace kestrane::manager
