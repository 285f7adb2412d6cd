// The local inspectors of the main window: the chat inspector of the selected structured
// agent (the agent inspector framed with the controls only the main window has: resuming
// paused queued work, removing a stopped agent, the saved account-switch handoff), the
// terminal inspector of the selected terminal, and the frame's steps around them (the
// rename hand-over, the pending terminal move, the requested restart and desk removal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/workspace_actions.h"
#include "inspector/form_style.h"
#include "store/settings.h"
#include "ui/interact.h"

namespace kestrane::app {

class App;

using inspector::kExistingProviderLogin;
inline constexpr const char* kAgentPaused =
    "Agent paused. Send a prompt or enable queued work to continue. Restart does not replay previous work.";
inline constexpr const char* kSavedHandoff = "Saved account-switch handoff";
inline constexpr const char* kEnableQueuedWork = "Enable queued work for this agent";
inline constexpr const char* kRemoveStoppedAgent = "Remove stopped agent from campus";

// The agent's manager role as the inspector sees it: kind 2 when it holds the workspace
// manager role of its own workspace, 1 when it holds the manager role of the room it sits
// in, 0 otherwise; and whether it holds any workspace-scope role.
struct InspectorRole {
  int kind = 0;
  bool workspace_manager = false;
  bool operator==(const InspectorRole&) const = default;
};
InspectorRole inspector_role(const ManagerFacts& manager, store::WorkspaceId workspace,
                             std::optional<store::GroupId> room, store::AgentId agent);
// The robot figure a manager's card shows: 2 for a workspace manager, 1 for a room
// manager, 0 (chosen from the name) otherwise.
std::uint8_t manager_robot_variant(int role_kind);

// The name of the agent's account when it still exists, else "Existing provider login".
std::string_view inspector_account_label(const store::Settings& settings, std::optional<store::AccountId> account);
// The saved accounts of a provider as (id, name), in saved order.
std::vector<std::pair<std::uint64_t, std::string>> provider_accounts(const store::Settings& settings,
                                                                     store::ProviderKind provider);
// The same written over `out` (its names keep their storage).
void provider_accounts_into(const store::Settings& settings, store::ProviderKind provider,
                            std::vector<std::pair<std::uint64_t, std::string>>& out);

// Draws the chat inspector's body for conversation `index` and applies what it asked for;
// returns whether the user asked to remove the stopped agent.
bool show_chat_inspector(App& app, std::size_t index);

// Takes a stopped agent off the campus: its saved records are refreshed first (when this
// run saves), then the conversation is disposed of (ending its provider process) and the
// indices into the conversations are moved.
void remove_stopped_agent(App& app, std::size_t index);

// The frame's local inspectors, in order, along the right of the central area.
void show_local_inspectors(App& app, const ImRect& central_area);
// How much of the central area's width the local inspectors take in this frame (0 while
// none is shown); the pages keep to the rest.
float local_inspectors_width(const App& app, const ImRect& central_area);

}  // namespace kestrane::app
