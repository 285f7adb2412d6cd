// What agents and the user ask of the manager, as plain data: the manager command (twelve
// variants tagged "op"), the worker report of the report tool (tagged "operation"), the
// collaboration request of the collaboration tool (tagged "operation"), the role request
// of the manager tool, and a manager agent's control decision with its commands.
//
// Member order is the declared order of each variant's fields: the order in which they
// are written, of the elements of the array form and of the names listed when a key is
// refused. Reading checks form only (presence, JSON type, numeric range); lengths, counts,
// revisions and authority are checked when a command is applied.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "manager/records/records.h"
#include "manager/records/words.h"
#include "plans/records.h"
#include "store/graph.h"

namespace kestrane::manager {

// --- the manager command ---------------------------------------------------------------

struct CreateTaskCommand {
  std::string title;
  std::string description;
  std::string acceptance_criteria;
  GroupId group_id = 0;
  std::optional<AgentId> reviewer_id;
  std::optional<TaskId> parent_task_id;
  std::optional<std::uint64_t> expected_parent_revision;
  std::vector<TaskId> dependencies;
  bool operator==(const CreateTaskCommand&) const = default;
};
struct AssignTaskCommand {
  TaskId task_id = 0;
  std::uint64_t expected_task_revision = 0;
  AgentId agent_id = 0;
  bool operator==(const AssignTaskCommand&) const = default;
};
struct LaunchWorkerCommand {
  std::uint64_t template_id = 0;
  GroupId group_id = 0;
  std::string display_name;
  std::optional<TaskId> task_id;
  bool operator==(const LaunchWorkerCommand&) const = default;
};
struct SendMessageCommand {
  AgentId target_agent_id = 0;
  std::optional<TaskId> related_task_id;
  std::string text;
  std::string causal_chain_id;
  std::uint8_t hop_count = 0;
  std::optional<DeliveryId> reply_to_delivery_id;  // may also be left off an array's end
  bool operator==(const SendMessageCommand&) const = default;
};
struct SubmitResultCommand {
  TaskId task_id = 0;
  std::uint32_t attempt = 0;
  std::uint64_t expected_task_revision = 0;
  std::string summary;
  std::vector<EvidenceReference> evidence;
  bool operator==(const SubmitResultCommand&) const = default;
};
struct ReviewResultCommand {
  TaskId task_id = 0;
  std::uint64_t expected_task_revision = 0;
  bool accept = false;
  std::string rationale;
  bool operator==(const ReviewResultCommand&) const = default;
};
struct RequestHelpCommand {
  TaskId task_id = 0;
  std::string reason;
  bool operator==(const RequestHelpCommand&) const = default;
};
// `recorded_at` (whole seconds since the epoch) is replaced by the current time when an
// agent sends the command through its manager tool.
struct CancelTaskCommand {
  TaskId task_id = 0;
  std::uint64_t expected_task_revision = 0;
  std::string reason;
  std::uint64_t recorded_at = 0;
  bool operator==(const CancelTaskCommand&) const = default;
};
struct AmendTaskCommand {
  TaskId task_id = 0;
  std::uint64_t expected_task_revision = 0;
  std::optional<std::string> description;          // none keeps the description
  std::optional<std::string> acceptance_criteria;  // none keeps the criteria
  std::string reason;
  std::uint64_t recorded_at = 0;
  bool operator==(const AmendTaskCommand&) const = default;
};
struct TaskLifecycleCommand {
  TaskLifecycleAction action = TaskLifecycleAction::Reopen;
  TaskId task_id = 0;
  std::uint64_t expected_task_revision = 0;
  std::string reason;
  std::uint64_t recorded_at = 0;
  bool operator==(const TaskLifecycleCommand&) const = default;
};
struct PlanLinkCommand {
  PlanLinkAction action = PlanLinkAction::Add;
  TaskId task_id = 0;
  std::uint64_t expected_task_revision = 0;
  std::string name;
  plans::PlanLinkRole role = plans::PlanLinkRole::ImplementationSpec;
  std::optional<plans::PlanLinkRequirement> requirement;
  std::string expected_content_revision;
  std::uint64_t expected_metadata_revision = 0;
  std::uint64_t recorded_at = 0;
  bool operator==(const PlanLinkCommand&) const = default;
};
struct PlanStatusCommand {
  plans::PlanStatusAction action = plans::PlanStatusAction::Complete;
  WorkspaceId workspace_id = 0;
  std::string name;
  std::string expected_content_revision;
  std::uint64_t expected_metadata_revision = 0;
  std::string note;
  std::string reason;
  std::vector<plans::PlanWaiver> waivers;
  std::optional<GroupId> owner_group_id;
  std::uint64_t recorded_at = 0;
  bool operator==(const PlanStatusCommand&) const = default;
};

// In the variant order of the "op" words, which a numeric tag also selects.
using ManagerCommand =
    std::variant<CreateTaskCommand, AssignTaskCommand, LaunchWorkerCommand, SendMessageCommand,
                 SubmitResultCommand, ReviewResultCommand, RequestHelpCommand, CancelTaskCommand,
                 AmendTaskCommand, TaskLifecycleCommand, PlanLinkCommand, PlanStatusCommand>;

// --- the worker report -----------------------------------------------------------------

struct WorkerReportStep {
  std::string label;
  bool operator==(const WorkerReportStep&) const = default;
};
struct WorkerImplementationPlan {
  std::string name;
  std::optional<std::string> expected_revision;
  bool operator==(const WorkerImplementationPlan&) const = default;
};
struct WorkerReportEvidence {
  std::string label;
  std::string reference;
  bool operator==(const WorkerReportEvidence&) const = default;
};

struct DeclareStepsReport {
  TaskId task_id = 0;
  std::uint32_t attempt = 0;
  std::uint64_t expected_task_revision = 0;
  std::vector<WorkerReportStep> steps;
  std::optional<WorkerImplementationPlan> implementation_plan;
  bool operator==(const DeclareStepsReport&) const = default;
};
// Without task, attempt or revision the worker's current assignment supplies them.
struct UpdateStepReport {
  std::optional<TaskId> task_id;
  std::optional<std::uint32_t> attempt;
  std::optional<std::uint64_t> expected_task_revision;
  std::uint64_t step_index = 0;
  TaskStepState state = TaskStepState::NotStarted;
  bool operator==(const UpdateStepReport&) const = default;
};
struct SubmitReport {
  TaskId task_id = 0;
  std::uint32_t attempt = 0;
  std::uint64_t expected_task_revision = 0;
  std::string summary;
  std::vector<WorkerReportEvidence> evidence;
  bool operator==(const SubmitReport&) const = default;
};
struct ReadFeedbackReport {
  TaskId task_id = 0;
  std::uint64_t review_task_revision = 0;
  std::string expected_feedback_revision;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
  bool operator==(const ReadFeedbackReport&) const = default;
};
using WorkerReport =
    std::variant<DeclareStepsReport, UpdateStepReport, SubmitReport, ReadFeedbackReport>;

// --- the collaboration request ---------------------------------------------------------

struct SetRolesRequest {
  std::string agent;
  store::SpecialtySet roles;  // a role named twice is held once, in declared order
  std::string expected_revision;
  bool operator==(const SetRolesRequest&) const = default;
};
struct AddLinkRequest {
  std::string from_agent;
  std::string to_agent;
  store::LinkKind kind = store::LinkKind::Collaborate;
  std::optional<store::Specialty> from_role;
  std::optional<store::Specialty> to_role;
  std::string label;
  std::string expected_revision;
  bool operator==(const AddLinkRequest&) const = default;
};
struct RemoveLinkRequest {
  std::string from_agent;
  std::string to_agent;
  store::LinkKind kind = store::LinkKind::Collaborate;
  std::optional<store::Specialty> from_role;
  std::optional<store::Specialty> to_role;
  std::string expected_revision;
  bool operator==(const RemoveLinkRequest&) const = default;
};
using CollaborationRequest = std::variant<SetRolesRequest, AddLinkRequest, RemoveLinkRequest>;

// --- the role request ------------------------------------------------------------------

struct RoleRequest {
  RoleOperation operation = RoleOperation::Assign;
  std::string room;
  std::uint64_t expected_revision = 0;  // 0 when the room has no manager
  std::optional<std::string> agent;
  std::optional<ManagerPolicy> policy;
  bool operator==(const RoleRequest&) const = default;
};

// --- the control decision --------------------------------------------------------------

// One entry of a decision's commands: its own "id" beside the command's keys.
struct DecisionCommand {
  std::string id;
  ManagerCommand command;
  bool operator==(const DecisionCommand&) const = default;
};

struct ControlDecision {
  std::uint32_t version = 0;
  std::string decision_id;
  std::uint64_t role_revision = 0;
  std::string summary;
  std::vector<DecisionCommand> commands;
  DecisionNext next = DecisionNext::Wait;
  bool operator==(const ControlDecision&) const = default;
};

// --- small records the manager's projections carry -------------------------------------

// The saved snapshot's size against its limit.
struct SnapshotGauge {
  std::optional<std::uint64_t> bytes;  // none when unknown
  bool pending = false;                // a newer snapshot waits to be saved
  std::uint64_t limit = 0;
  bool operator==(const SnapshotGauge&) const = default;
};

// A plan file left behind by an interrupted move of a task field.
struct FieldMoveOrphan {
  WorkspaceId workspace_id = 0;
  std::string name;
  TaskId task_id = 0;
  std::uint64_t task_revision = 0;
  TaskField field = TaskField::Description;
  std::string plan_revision;
  std::uint64_t total_bytes = 0;
  std::string excerpt;
  std::uint64_t content_bytes = 0;
  std::string content_digest;
  bool operator==(const FieldMoveOrphan&) const = default;
};

// The summary of a step journal in the report tool's answer (written only).
struct TaskStepProgress {
  std::uint32_t attempt = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t in_progress = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  bool claims_verified = false;
  std::optional<std::uint64_t> first_change_at_ms;
  std::optional<std::uint64_t> last_change_at_ms;
  std::uint64_t reported_changes = 0;
  bool operator==(const TaskStepProgress&) const = default;
};

}  // namespace kestrane::manager
