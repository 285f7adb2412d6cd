// The save-gated operations: every change of manager state that a view, an agent tool or
// host administration makes is one call here, one save_gated_mutation (manager/runtime.h)
// around its own step. While the runtime does not accept changes each refuses with
// "Wait for saving, or resolve the manager storage error" and runs nothing; otherwise its
// step, receipt and outcome are kept together or undone together (a validation or size
// refusal undoes them too). What a step did outside the snapshot (a plan file written, a
// message sent) stays done.
//
// Also here: the dispatch cycle's two reconciliations, which change the live snapshot
// directly under the same condition.
//
// UI thread only; no operation calls another.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.h"
#include "manager/engine/engine.h"
#include "manager/engine/handoffs.h"
#include "manager/engine/observations.h"
#include "manager/engine/workspace_actions.h"
#include "manager/records/commands.h"
#include "manager/runtime/runtime.h"
#include "plans/plans.h"
#include "plans/records.h"

namespace kestrane::manager {

// How long a failed automatic handoff run waits before it is tried again.
inline constexpr std::uint64_t kHandoffRetrySeconds = 60;

// --- tool calls --------------------------------------------------------------------

// Who made a tool call and how it is known again on a retry.
struct ToolCallIdentity {
  AgentId actor = 0;
  std::string namespace_;
  std::string call_id;
  std::string canonical_payload;  // the call's canonical text, digested into the receipt
};

// Stores the durable receipt of a call: "Receipt namespace capacity reached" when its
// namespace is new and no room can be made.
Outcome<void> append_tool_receipt(ManagerSnapshot& snapshot, const ToolCallIdentity& call, ReceiptClass class_,
                                  std::string_view body);
// Pushes the call's outcome (success, the body as message) and keeps the newest 2000.
void push_tool_outcome(ManagerSnapshot& snapshot, const ToolCallIdentity& call, std::string_view decision_id,
                       std::string_view body);

// What the plan tool read of an implementation plan for a declare_steps report.
struct PlanObservation {
  WorkspaceId workspace_id = 0;
  std::string name;
  std::string title;
  std::string content_revision;
};

// The report tool's own application of a report (declare_steps, update_step, submit) to
// the snapshot; its JSON answer or the engine's refusal.
using ApplyWorkerReport = std::function<Outcome<json::Value>(ManagerSnapshot&, AgentId, const WorkerReport&)>;

// Pins the implementation plan (for declare_steps with a plan: observed, linked as
// required implementation_spec, the report's revision moved to the linked task's), then
// applies the report, then stores the receipt ("applied") and the outcome. The answer.
Outcome<json::Value> worker_report_gated(ManagerRuntime& runtime, const ToolCallIdentity& call,
                                         std::string_view decision_id, WorkerReport report,
                                         const std::optional<PlanObservation>& plan,
                                         const ApplyWorkerReport& apply_worker_report);

// Records the receipt ("applied") and outcome of a call whose effect was made before it.
Outcome<void> collaboration_request_gated(ManagerRuntime& runtime, const ToolCallIdentity& call,
                                          std::string_view decision_id, std::string_view body);
Outcome<void> agent_control_gated(ManagerRuntime& runtime, const ToolCallIdentity& call,
                                  std::string_view decision_id, std::string_view body);
// Moves the agent's record to the room the settings moved it to, with the receipt.
Outcome<void> move_agent_gated(ManagerRuntime& runtime, AgentId agent, GroupId room, const ToolCallIdentity& call,
                               std::string_view body);
// Only the receipt ("applied"): plan tool and task-field calls.
Outcome<void> store_tool_receipt_gated(ManagerRuntime& runtime, const ToolCallIdentity& call, std::string_view body);
// Puts back a whole snapshot held from before a change whose durable receipt could not be
// stored. Dropped while a commit is in flight (nothing changes); otherwise it becomes the
// live snapshot when it validates. It was never written, so it is marked for saving: the
// last saved snapshot stays what the writer last acknowledged.
void replace_manager_snapshot_gated(ManagerRuntime& runtime, ManagerSnapshot snapshot);
// Runs a launch, task or manager tool call, which writes its own receipt in the change.
Outcome<json::Value> run_manager_tool_gated(ManagerRuntime& runtime,
                                            const std::function<Outcome<json::Value>(ManagerSnapshot&)>& call);
// The receipt of a bridge call whose outcome the bridge reported.
Outcome<void> bridge_outcome_gated(ManagerRuntime& runtime, const ToolCallIdentity& call, ReceiptClass class_,
                                   std::string_view body);

// --- views and the dispatch cycle ----------------------------------------------------

// route_user_instruction: "event-{id}" or "delivery-{id}".
Outcome<std::string> send_user_instruction_gated(ManagerRuntime& runtime, AgentId target, std::string_view text);
// The same from the manager panel; the identifier is dropped.
Outcome<void> send_panel_message_gated(ManagerRuntime& runtime, AgentId target, std::string_view text);
// The manager-side part of a workspace action of the manager panel. A size refusal is
// kept as the runtime's gate message, which the next success clears.
Outcome<void> workspace_manager_action_gated(ManagerRuntime& runtime, WorkspaceId workspace,
                                             const actions::Action& action, std::uint64_t now_seconds);

struct LaunchSetupFailure {
  std::optional<AgentId> requested_by;
  std::uint64_t launch_id = 0;
  std::string detail;
};
// Marks each launch done with "Provider setup failed; initial prompt not sent: {detail}"
// and tells its requesting manager.
Outcome<void> record_launch_setup_failure_gated(ManagerRuntime& runtime, std::span<const LaunchSetupFailure> failures);

// At most once a second, when something is due: runs the automatic handoffs. A failed run
// is undone, shown as the runtime's notice "Automatic handoff: {error}" and tried again
// 60 seconds later; it stops nothing else.
void automatic_handoffs_gated(ManagerRuntime& runtime, std::uint64_t now_seconds,
                              std::span<const WorkspaceGraph> workspaces);
// Whether automatic_handoffs_gated would look at its workspaces at `now_seconds`: the
// dispatch cycle gathers them only then.
bool automatic_handoff_check_due(const ManagerRuntime& runtime, std::uint64_t now_seconds);

// --- tasks and plans ---------------------------------------------------------------

// Removes the workspace's finished, unreferenced tasks and settled deliveries.
Outcome<void> archive_completed_work_gated(ManagerRuntime& runtime, WorkspaceId workspace);
// Applies a command as the actor (the user: none); the engine's message.
Outcome<std::string> apply_manager_command_gated(ManagerRuntime& runtime, ManagerActor actor, ManagerCommand command);
// Links the plan, as the plans worker read it (plans::plan_revision_if_present), to the
// task under the role as the user; the click's frame reads no plan.
Outcome<void> link_read_plan_to_task_gated(ManagerRuntime& runtime, WorkspaceId workspace, TaskId task,
                                           std::uint64_t expected_task_revision,
                                           const Outcome<std::optional<plans::PlanSummary>>& observed,
                                           plans::PlanLinkRole role, plans::PlanLinkRequirement requirement);
// Applies a plan link or plan lifecycle command as the user, recording first the title and
// content revision the plans worker read of the plan it names (none: a link removal, which
// reads no plan); the engine's message.
Outcome<std::string> apply_observed_plan_command_gated(ManagerRuntime& runtime, WorkspaceId workspace,
                                                       const ManagerCommand& command,
                                                       const std::optional<plans::PlanDocument>& observed);
// Records a plan file's title and content revision in the plan index.
Outcome<void> record_plan_metadata_gated(ManagerRuntime& runtime, WorkspaceId workspace, std::string_view name,
                                         std::string_view title, std::string_view content_revision);
// Marks a deleted plan's metadata orphaned (also when it has none).
Outcome<void> update_plan_index_gated(ManagerRuntime& runtime, WorkspaceId workspace, std::string_view name);

// --- host administration -----------------------------------------------------------

// The remote command ledger's gated steps are sync/remote_gated.h's.

struct WorkerTemplateRequest {
  WorkspaceId workspace_id = 0;
  GroupId group_id = 0;
  std::string name;
  store::ProviderKind provider = store::ProviderKind::Codex;
  std::string model;
  bool allow_edits = false;
};
Outcome<std::uint64_t> create_worker_template_gated(ManagerRuntime& runtime, const WorkerTemplateRequest& request);
// The Managers page's "Save template from agent": the template as above; a size refusal
// is kept as the runtime's gate message, which the next success clears.
Outcome<std::uint64_t> save_template_from_agent_gated(ManagerRuntime& runtime, const WorkerTemplateRequest& request);
// apply_manager_command inside a gated step, without a copy of its own: a refusal undoes
// the whole change from the gate's copy. The snapshot is still checked after the command,
// so a command that would leave it invalid is refused with the same text as before.
Outcome<CommandSuccess> apply_in_gate(ManagerSnapshot& snapshot, ManagerActor actor, const ManagerCommand& command,
                                      std::uint64_t now_ms);

// --- the dispatch cycle's reconciliations --------------------------------------------

// Replaces the room list when it changed; a room manager whose room is gone needs
// attention.
void reconcile_manager_rooms(ManagerRuntime& runtime, std::span<const GroupRecord> rooms);

// Every frame: the held agents; then, while changes are accepted, ended work for live
// records without an observation, dropped records nothing refers to, and each
// observation recorded. A refused observation is skipped and shown as the notice.
// A pass that changed nothing is remembered (runtime.h): while the snapshot's revision,
// the observations (but for their time) and the known agents stay the same, the next
// passes would change nothing either and are skipped.
void reconcile_manager_agents(ManagerRuntime& runtime, std::span<const AgentObservation> observations,
                              const std::set<AgentId>& known_agents);

}  // namespace kestrane::manager
