// The agents' plan tool `kestrane_plan`: its argument checks, its file operations (list,
// read a page, write against a revision, append against a revision) with their JSON
// answers, the lifecycle answers (status, links) from the plan index and the tasks, and
// the compact plans summary that inspections give agents.
//
// This module is callable on its own: it takes the calling conversation's facts (its
// workspace folder and identity, whether it may edit) and the tool's argument value, and
// returns the answer value or a failure text for the agent. The bridge that delivers tool
// calls from agents and keeps their durable receipts is another subsystem's.
//
// Answer objects are JSON values, so their keys are written in ascending byte order.
// Everything here runs on the UI thread except list_plans_summary, which an inspection
// worker may also run over its own copy of the index and tasks, and a "list" call, which
// the plans worker runs with a context that holds the folder only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/content.h"
#include "plans/index_gate.h"
#include "plans/plan_tasks.h"
#include "plans/plans.h"
#include "plans/records.h"

namespace kestrane::plans {

inline constexpr std::size_t kMaxToolContentBytes = 8192;
inline constexpr std::size_t kDefaultReadLimit = 32768;
inline constexpr std::size_t kMaxExpectedRevisionBytes = 32;
inline constexpr std::size_t kSummaryPlans = 16;

// The tool's description in the agent tool catalogue.
std::string plan_tool_description();

// Nothing when the arguments fit their operation; otherwise the first failed rule's text.
std::optional<std::string> check_plan_tool_arguments(const Plan& plan);

// The file side: list, read, write and append in the workspace's plans folder.
Outcome<json::Value> execute_plan_tool_operation(std::string_view workspace_dir, bool may_edit,
                                                 const Plan& plan);

// What the tool needs of the calling conversation and the window's state.
struct PlanToolContext {
  // The conversation's workspace; none when it no longer exists.
  std::optional<std::string> workspace_dir;
  WorkspaceId workspace_id = 0;
  bool allow_edits = false;  // the user let this conversation edit the workspace
  PlanIndexGate* store = nullptr;
  std::span<const PlanTask> tasks;
  // Makes the plans page list the folder again on its next frame.
  std::function<void()> relist;
};

// The entry of `kestrane_plan`: the answer value, or the failure text for the agent.
Outcome<json::Value> run_plan_tool(const PlanToolContext& context, const json::Value& arguments);

// Whether the call is a "list": it reads every plan of the folder (up to 200 of 256 KiB),
// so the window has the plans worker run it (with a context of the folder alone) rather
// than read 50 MB in one frame.
bool lists_plans(const json::Value& arguments);

// For each of the first `limit` entries: name, bytes, updated, status and metadata
// revision from the index (null without metadata) and the number of linking tasks.
json::Value plans_summary_json(std::span<const PlanFileEntry> entries, std::size_t limit,
                               const PlanIndex& index, std::span<const PlanTask> tasks,
                               WorkspaceId workspace);

// The summary object of a workspace's plans folder (names and sizes only), or
// {"error", "folder"} when the folder cannot be listed.
json::Value list_plans_summary(const PlanIndex& index, std::span<const PlanTask> tasks,
                               WorkspaceId workspace, std::string_view workspace_dir);

// {"error": "Workspace no longer exists", "folder": "plans"}.
json::Value missing_workspace_summary();

}  // namespace kestrane::plans
