// Automatic handoffs: work moves along the handoff routes of a workspace's collaboration
// graph when a task reaches an outcome. A result submitted by the assignee goes to a
// reviewer, an accepted result starts the next stage at the destination, requested
// changes go back to the assignee, and a blocked task is put before a manager. Task
// transitions are noticed through a journal of per-task cursors; every transition that
// matches a route becomes a durable receipt, dispatched once its destination and a
// manager responsible for it are available. What cannot be done automatically is
// escalated: the receipt says why, the audit log records it and a manager hears of it.
//
// A dispatch acts as the responsible manager's agent through the manager command path,
// so every check of a manager's own decisions applies to automatic work. Changes only
// the snapshot; the runtime runs it on a working copy and keeps or drops the whole run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"
#include "store/graph.h"

namespace kestrane::manager {

inline constexpr std::size_t kHandoffRunBatch = 32;
inline constexpr std::size_t kHandoffChainLimit = 16;
inline constexpr std::uint16_t kDefaultHandoffAttempts = 3;

// An open workspace and its collaboration graph.
using WorkspaceGraph = std::pair<WorkspaceId, store::Graph>;

// Whether a run has anything to do: the journal is new, a task's cursor moved, or a
// waiting receipt can be acted on now.
bool automatic_handoffs_pending(const ManagerSnapshot& snapshot, std::span<const WorkspaceGraph> workspaces);

// What a successful run reports besides its changes: escalations whose manager could not
// be told (the escalation itself is recorded).
struct HandoffRunReport {
  std::vector<std::string> notices;
  bool operator==(const HandoffRunReport&) const = default;
};

// Records transitions and dispatches waiting receipts. On failure the caller discards
// the whole run.
Outcome<HandoffRunReport> run_automatic_handoffs(ManagerSnapshot& snapshot, std::span<const WorkspaceGraph> workspaces,
                                                 std::uint64_t now_ms);

// The trigger a task's current state yields, if any.
std::optional<store::RuleTrigger> transition_trigger(const ManagedTask& task);

// The routes, in order, that the transition of the task takes: its trigger, a handoff
// link of the graph whose roles are held, from the task's agent in the trigger's role.
std::vector<store::LinkRule> matching_handoff_routes(std::span<const store::LinkRule> routes, const store::Graph& graph,
                                                     store::RuleTrigger trigger, const ManagedTask& task);

// Copies of the tasks whose cursor is missing or differs, in task order.
std::vector<ManagedTask> tasks_with_changed_cursor(const ManagerSnapshot& snapshot);

// The oldest 32 waiting receipts that a run can act on now, in journal order: receipts
// that can only keep waiting (their workspace is not open, their destination is missing,
// no scoped manager or an unavailable destination) are passed over, so they never hold
// back newer ones.
std::vector<std::size_t> waiting_handoff_receipts(const ManagerSnapshot& snapshot,
                                                  std::span<const WorkspaceGraph> workspaces);

// The destination can take work now: ready, no dispatch hold, and observed or active.
bool destination_available(std::span<const AgentRecord> agents, AgentId agent);

// Escalates a receipt: its state and detail, an audit record, and an event for the
// task's workspace manager (else its room manager). The escalation stays recorded when
// the event cannot be queued; that failure's text is returned for the run to report.
Outcome<void> escalate_handoff(ManagerSnapshot& snapshot, std::size_t receipt, const ManagedTask& task,
                               std::string_view detail, std::uint64_t now_ms);

// Carries out one route for one task as the scoped manager: a review request, a
// correction or a next-stage task; the next-stage task's id. A failure may leave partial
// changes, which the caller undoes.
Outcome<std::optional<TaskId>> dispatch_handoff(ManagerSnapshot& snapshot, AgentId manager, const ManagedTask& task,
                                                const store::LinkRule& rule, std::uint64_t now_ms);

}  // namespace kestrane::manager
