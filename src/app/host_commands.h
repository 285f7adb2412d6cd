// The host command executor, local form: the workspace commands that change a
// workspace's collaboration graph (an agent's specialties, an agent's desk
// position, the whole graph), carried out with the rules that remote
// administration uses too. Each command passes the settings gate, finds the
// admitted workspace, compares its revision token with the workspace's current
// digest, checks its own rules and saves the whole settings document; a
// refusal or a failed save leaves the workspace as it was, in memory and on
// disk. The answer is a `DispatchResult`; local callers show a result that was
// not applied in the status line and drop an applied one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace_actions.h"
#include "store/settings.h"
#include "actions/action.h"

namespace kestrane::app {

class App;

enum class DispatchKind : std::uint8_t {
  Refused,    // nothing changed, or every change was undone before returning
  Uncertain,  // an effect may exist; the text is the underlying error
  Applied,    // the command took effect; the text says what the host did
};

struct DispatchResult {
  DispatchKind kind = DispatchKind::Refused;
  std::string text;
  bool applied() const { return kind == DispatchKind::Applied; }
  bool operator==(const DispatchResult&) const = default;
};

namespace host_text {
inline constexpr std::string_view kSettingsGate = "Host settings storage is unavailable";
inline constexpr std::string_view kWorkspaceGone = "Workspace no longer exists";
inline constexpr std::string_view kRolesStale = "Workspace changed; refresh before changing roles";
inline constexpr std::string_view kPlacementStale =
    "Workspace changed; refresh before placing the agent";
inline constexpr std::string_view kGraphStale =
    "Workspace changed; reload the collaboration graph before saving";
inline constexpr std::string_view kAgentMoved =
    "Agent moved to another room; refresh before placing it";
inline constexpr std::string_view kRolesSaved = "Agent roles saved; permissions unchanged";
inline constexpr std::string_view kPositionSaved = "Agent position saved";
inline constexpr std::string_view kGraphSaved =
    "Specialties and collaboration links saved; permissions unchanged";
inline constexpr std::string_view kNoDispatcher = "Operation does not have an external dispatcher";
}  // namespace host_text

// The revision digest of a workspace: SHA-256 of its compact JSON text, 64
// lowercase hexadecimal digits.
std::string fingerprint_workspace(const store::Workspace& workspace);

// The digest of the workspace as it stands, recomputed only when the workspace
// differs from the one last digested under its id (by value, so no edit can be
// missed). The reference holds until the next call. UI thread only.
const std::string& cached_workspace_fingerprint(const store::Workspace& workspace);

// One agent of a workspace and the room it is placed in.
struct WorkspaceAgent {
  store::AgentId id = 0;
  store::GroupId room = 0;
  bool operator==(const WorkspaceAgent&) const = default;
};

// The executor on plain state: `agents` are the admitted workspace's agents.
DispatchResult execute_collaboration_command(store::Settings& settings, const Storage& storage,
                                             std::span<const WorkspaceAgent> agents,
                                             store::WorkspaceId admitted,
                                             const actions::Action& action);

// The agents of a workspace as the executor knows them: its running
// conversations in their rooms, then its saved agents that have no running
// conversation, in their saved rooms. Agents without an identity are left out.
std::vector<WorkspaceAgent> workspace_agents(const App& app, store::WorkspaceId workspace);

// Executes one command for the workspace with identity `admitted`.
DispatchResult execute_host_command(App& app, store::WorkspaceId admitted,
                                    const actions::Action& action);

}  // namespace kestrane::app
