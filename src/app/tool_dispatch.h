// The agents' own tools: one table declares each of the sixteen (its name, where it runs,
// whether a call only reads, whose authority it acts under, its handler behind its
// argument reader), and execute_kestrane_tool is the one wrapper around the receipt-backed
// ones. It settles, in a fixed order, that the calling session is usable, that its agent
// has a receipt namespace for the session, whether the call only reads, whether it replays
// a known call, with which authority the caller acts, and the call's canonical request and
// receipt ID; then the tool's handler runs, every change of manager state in one
// save-gated change of the runtime (manager/gated.h), its receipt with it. A failure says
// whether it came before any effect (manager/tool_receipts.h's kinds);
// record_bridge_call_outcome leaves the receipt a failed effectful call gets.
//
// The handlers that need the window: reports (the implementation plan read from the
// workspace's plans folder), messages (the collaboration graph of the settings), launches
// (the provider installations), moves (the host's agent update and the seats of the
// settings), stop and interrupt (the provider sessions), collaboration edits (the
// settings document). The manager-state side of each is in manager/tool_engine.h.
// Inspections run on the inspection worker and the application tools on the connection
// host: their rows only name them.
//
// UI thread only: called by the per-frame tool dispatch (app/agent_tools.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "manager/records/commands.h"
#include "manager/runtime/field_moves.h"
#include "manager/tools/tool_receipts.h"
#include "plans/plans.h"
#include "store/settings.h"
#include "tools/catalogue.h"

namespace kestrane::app {

// Refusals of the dispatch steps.
inline constexpr std::string_view kSessionStopped = "Agent session is stopped";
inline constexpr std::string_view kSessionNotReady = "Agent session is not ready";
inline constexpr std::string_view kNamespaceInitializing =
    "Durable receipt namespace is initializing; retry after manager state is saved";
inline constexpr std::string_view kNoManagerRole =
    "This agent has no manager role; only managers can coordinate managed work. Assigned reviewers may submit their "
    "own review_result; otherwise use kestrane_message or kestrane_report.";
inline constexpr std::string_view kManagerPaused = "Manager is paused; resume it before performing actions";
inline constexpr std::string_view kNotAKestraneTool = tools::kNotAKestraneTool;

struct ToolRun;

// Where a tool's calls run.
enum class ToolRoute {
  Engine,       // execute_kestrane_tool, on the UI thread
  Inspection,   // the workspace inspection worker
  Application,  // the application connection host
};

// Whose authority an effectful call acts under.
enum class ToolAuthority {
  Own,        // the caller's own: its plans and reports
  Messaging,  // any agent's; a manager's message acts under its role
  Manager,    // a running manager role, or the review a reviewer was assigned
};

struct AgentTool {
  std::string_view name;
  ToolRoute route;
  bool (*reads_only)(const json::Value& arguments);
  ToolAuthority authority;
  manager::ToolReply (*run)(ToolRun& run);
  // A failed call that only read still leaves a failed receipt, as the tool's effectful
  // calls do (a report's read_feedback).
  bool records_failed_reads = false;
};

// The table, in the catalogue's order, and one row of it by name.
std::span<const AgentTool> agent_tools();
const AgentTool* find_agent_tool(std::string_view name);
// Whether the call may act (and so passes the replay step and leaves a receipt): false for
// a call that only reads and for a name that is no tool.
bool is_effectful_call(const manager::ToolCall& call);

// What the dispatch knows of the calling conversation.
struct ToolCaller {
  store::AgentId agent = 0;
  std::uint64_t generation = 0;
  std::optional<std::size_t> workspace_index;  // none when the conversation's workspace is gone
  store::WorkspaceId workspace = 0;
  bool stopped = false;
  bool allow_edits = false;
  std::optional<std::string> session_id;  // active_session_id
};
ToolCaller tool_caller_of(const App& app, std::size_t conversation);

// The caller's receipt namespace for its provider session, if the runtime made one.
std::optional<std::string> caller_namespace(const App& app, const ToolCaller& caller);

// Why no call of the conversation can run now (no manager state, a stopped or unready
// session, no receipt namespace yet), checked first for every call; none when it can.
std::optional<manager::ToolFailure> caller_obstruction(const App& app, std::size_t conversation);

// A declare_steps report's implementation plan, which the plans worker reads before the
// call runs; none for every other call.
std::optional<manager::WorkerImplementationPlan> implementation_plan_to_read(const manager::ToolCall& call);

// On the plans worker: the implementation plan as found in the workspace folder (its
// revision checked against the expected one), or the refusal the report gets.
manager::Outcome<plans::PlanSummary> check_implementation_plan(std::string_view directory,
                                                               const manager::WorkerImplementationPlan& plan);

// A kestrane_task_field call's plan file work, which the plans worker does between the
// call's checks and its change: a move's new plan written (`done`: its revision), or a
// re-inline's pinned plan read whole and checked against its journal (`done`: the text).
struct TaskFieldPlanWork {
  std::string directory;
  manager::TaskId task = 0;
  std::uint64_t expected_revision = 0;
  manager::TaskField field = manager::TaskField::Description;
  std::optional<manager::FieldMoveWrite> write;          // a move
  std::optional<plans::PlanFieldReference> reference;    // a re-inline
  std::optional<manager::Outcome<std::string>> done;
};
// On the plans worker.
manager::Outcome<std::string> run_task_field_plan_work(const TaskFieldPlanWork& work);

// What the plans worker does for a call, so that no frame reads or writes a plan: a
// declare_steps report's implementation plan, read before the call runs; a task field's
// file work, asked for by the call's first run (which then answers kTaskFieldPlanWork, an
// obstacle nobody hears) and done before its second.
struct CallPlanWork {
  std::optional<manager::Outcome<plans::PlanSummary>> implementation_plan;
  std::optional<TaskFieldPlanWork> task_field;
};
inline constexpr std::string_view kTaskFieldPlanWork = "Task field plan file work is on its way";

// Runs one call of the conversation at `conversation` (a valid index). Without `plan_work`
// the call does its plan file work itself.
manager::ToolReply execute_kestrane_tool(App& app, std::size_t conversation, const manager::ToolCall& call,
                                         CallPlanWork* plan_work = nullptr);

// The failed or uncertain receipt a failed effectful call leaves, stored in a gated change
// whose refusal is ignored.
void record_bridge_call_outcome(App& app, const ToolCaller& caller, const manager::ToolCall& call,
                                const manager::ToolFailure& failure);

// Whether the conversation works under manager coordination: its agent holds a manager
// role or is the assignee of an unfinished task.
bool is_managed_conversation(const App& app, std::size_t conversation);

}  // namespace kestrane::app
