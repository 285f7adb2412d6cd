// The handlers of the agents' manager-state tools, over the manager snapshot: worker
// reports (kestrane_report), structured messages (kestrane_message), the manager tools
// (kestrane_task, kestrane_manager, kestrane_launch and a manager's kestrane_message),
// the reviewer authority of a review, and the collaboration edits of kestrane_collaboration
// on a copy of the workspace's graph.
//
// Each changing handler runs inside one save-gated change of the runtime (the caller's
// save_gated_mutation or a gated member of manager/gated.h): a refusal leaves the
// snapshot to be restored by the gate. Replies are JSON objects, keys in ascending byte
// order. Pure functions of their arguments; UI thread in practice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.h"
#include "manager/engine/engine.h"
#include "manager/records/commands.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"
#include "manager/tools/tool_receipts.h"
#include "store/graph.h"

namespace kestrane::manager {

// --- reports ---------------------------------------------------------------------------

// The revision of a review's feedback: fnv_digest_hex of its rationale.
std::string review_feedback_revision(std::string_view rationale);

// A read_feedback report answered from the snapshot: one UTF-8-safe page of the task's
// last rejected review.
Outcome<json::Value> read_review_feedback(const ManagerSnapshot& snapshot, AgentId caller,
                                          const ReadFeedbackReport& report);

// One report applied to the snapshot (read_feedback only reads it); the reply.
Outcome<json::Value> apply_worker_report(ManagerSnapshot& snapshot, AgentId caller, const WorkerReport& report,
                                         std::uint64_t now_ms);

// --- messages --------------------------------------------------------------------------

// The live agents of the workspace the sender may message: the managers over it and the
// reviewers of its tasks, and its partners on collaborate links whose roles are held, in
// snapshot order, never the sender; empty when the sender is not a live agent there.
std::vector<AgentId> message_recipients_of(const ManagerSnapshot& snapshot, WorkspaceId workspace, AgentId sender,
                                           const store::Graph* graph);

// The one recipient named `name` among them, or the refusal the sender hears.
Outcome<AgentId> choose_message_recipient(const ManagerSnapshot& snapshot, WorkspaceId workspace, AgentId sender,
                                          const store::Graph* graph, std::string_view name);

// A manager's recipient: the one active agent of the workspace of that name.
Outcome<AgentId> choose_manager_message_recipient(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                                  std::string_view name);

struct MessageSend {
  AgentId sender = 0;
  AgentId recipient = 0;
  std::string text;
  std::string correlation_id;
  std::optional<DeliveryId> reply_to_delivery_id;
};

// Applies the send_message command and describes the delivery it made; the reply.
Outcome<json::Value> send_structured_message(ManagerSnapshot& snapshot, const MessageSend& send,
                                             std::uint64_t now_ms);

// --- recorded outcomes -----------------------------------------------------------------

inline constexpr std::string_view kConflictingOutcome = "Conflicting replay of a Kestrane tool call";

// The reply recorded for the receipt ID by an earlier call of the caller (the oldest such
// outcome): its message parsed, or the conflict text when its payload differs; none when
// no outcome has that decision ID.
std::optional<ToolReply> recorded_outcome_reply(const ManagerSnapshot& snapshot, AgentId caller,
                                                std::string_view receipt_id, std::string_view canonical_request);

// Stores the applied receipt of the reply and its command outcome (the runtime's bound);
// false with the refusal when the receipt could not be stored.
Outcome<void> record_applied_call(ManagerSnapshot& snapshot, AgentId caller, std::string_view namespace_text,
                                  std::string_view call_id, std::string_view canonical_request,
                                  std::string_view receipt_id, const json::Value& reply, bool with_outcome);

// --- manager tools ---------------------------------------------------------------------

// The provider a launch names when it names none.
inline constexpr std::string_view kDefaultLaunchProvider = "codex";

// The arguments of kestrane_launch as the tool reader reads them (tools::Launch), with the
// defaults of members a call leaves out.
struct LaunchArguments {
  std::string provider = std::string(kDefaultLaunchProvider);
  std::string name = "Worker";
  std::string group;
  std::string model;
  std::uint64_t count = 1;
  std::string task;
  bool room_manager = false;
  std::uint64_t expected_manager_revision = 0;
  std::string reasoning_effort;
};

// The arguments of kestrane_message as the tool reader reads them (tools::Message).
struct MessageArguments {
  std::string agent;
  std::string text;
  std::optional<std::string> correlation_id;
  std::optional<DeliveryId> reply_to_delivery_id;
};

struct ManagerToolContext {
  std::string receipt_id;
  std::string canonical_request;
  ToolCall call;
  std::optional<LaunchArguments> launch;
  std::optional<MessageArguments> message;  // a manager's kestrane_message
  WorkspaceId workspace = 0;
  AgentId caller = 0;
  bool allow_edits = false;
  std::string namespace_;
};

// kestrane_task, kestrane_message (a manager's), kestrane_manager or kestrane_launch, with
// its receipt and outcome on success; "Unknown Kestrane manager tool" for any other name.
Outcome<json::Value> execute_manager_tool_call(ManagerSnapshot& snapshot, const ManagerToolContext& context,
                                               std::uint64_t now_ms);

// The Group scope of the task the caller was assigned to review, for its kestrane_task
// review_result; none otherwise.
std::optional<ManagerScope> resolve_reviewer_authority(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                                       AgentId caller, std::string_view tool,
                                                       const json::Value& arguments);

// --- collaboration ---------------------------------------------------------------------

// The one live agent of that name in the scope, or the refusal.
Outcome<AgentId> resolve_scoped_agent(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                      const ManagerScope& scope, std::string_view name);

// The edit applied to `graph` (a copy of the workspace's); the result object.
Outcome<json::Value> apply_collaboration_request(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                                 const ManagerScope& scope, store::Graph& graph,
                                                 const CollaborationRequest& request);

// The expected revision the request carries.
const std::string& collaboration_expected_revision(const CollaborationRequest& request);

}  // namespace kestrane::manager
