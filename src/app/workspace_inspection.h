// A manager's workspace inspection: admission on the UI thread, the worker
// thread "workspace-inspection" that builds the inspection snapshot and serves its view,
// and the check at collection that the caller is still the same session with the same
// manager authority.
//
// The worker owns everything it reads: the runtime's immutable view of the manager
// snapshot at the admitted revision (a shared, never changed copy), the workspace's
// folder, name, capability list and configuration, the plan tasks and the arguments. Its
// one message (the reply or an error text) travels on a channel of capacity one; a
// worker that ends without sending closes the channel.
//
// UI thread only, except the worker's body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "console/conversation.h"
#include "json/content.h"
#include "manager/records/commands.h"
#include "manager/formats/snapshot.h"
#include "manager/tools/tool_receipts.h"
#include "platform/channel.h"

namespace kestrane::app {

inline constexpr std::size_t kMaxPendingInspections = 2;
inline constexpr std::string_view kTwoInspectionsRunning =
    "Two workspace inspections are already running; retry shortly";
inline constexpr std::string_view kInspectionNoManagerRole = "This agent has no manager role";
inline constexpr std::string_view kInspectionWorkerStopped = "Workspace inspection worker stopped";
inline constexpr std::string_view kInspectionCallerChanged = "Inspection caller session or manager authority changed";

using InspectionChannel = platform::Channel<manager::ToolReply>;

// An admitted inspection: what the collection checks and the worker's receiving end.
struct AdmittedInspection {
  manager::ManagerScope scope;
  std::shared_ptr<InspectionChannel> result;
  std::string session_id;
  store::AgentId agent = 0;
  std::uint64_t generation = 0;
  store::WorkspaceId workspace = 0;
};

// The provider capability entry of one conversation, with the
// manager's record of its agent from the live snapshot.
json::Value provider_capability_entry(const Conversation& conversation, const manager::ManagerSnapshot& snapshot);

// Admission: the checks in their order (`pending` is how many inspections are pending),
// then the copies and the worker. The admitted inspection, or the refusal text.
std::expected<AdmittedInspection, std::string> start_workspace_inspection(App& app, std::size_t pending,
                                                                          std::size_t conversation,
                                                                          const manager::ToolCall& call);

// The worker's message if one arrived (or the worker stopped without one); none while
// it is still running.
std::optional<manager::ToolReply> poll_inspection(const AdmittedInspection& inspection);

// Collection's check: the position of the conversation that still has the inspection's
// agent, generation, session and workspace (none when it is gone or changed), and whether
// the manager authority is unchanged too.
struct InspectionCaller {
  std::optional<std::size_t> conversation;
  bool authority = false;
};
InspectionCaller check_inspection_caller(const App& app, const AdmittedInspection& inspection);

}  // namespace kestrane::app
