// The host command executor: one action of a viewer (or of a local caller that wants the
// same rules, such as the campus) applied to this host's state for the admitted
// workspace. Each command passes its storage gate, finds the admitted workspace, compares
// its revision token with the workspace's current digest, checks its own rules and saves
// the whole settings document; a refusal leaves everything as it was, and a failed save
// is undone (refused) or, for the room layout, undone and reported uncertain. The answer
// is a `DispatchResult`; local callers show a result that was not applied in the status
// line and drop an applied one.
//
// Carried out here: the workspace, room and collaboration commands, connection
// registrations, the plan, task and manager commands (host_plan_commands.cpp), the agent
// commands (host_agent_commands.cpp), the provider session commands
// (host_provider_commands.cpp) and the terminal commands (host_terminal_commands.cpp). The
// actions of the manager state and connection operations are carried
// out by host administration through the manager's ledger and the connection host; they,
// and the operations this host has no handler for, are refused with kNoDispatcher and
// change nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace_actions.h"
#include "manager/formats/snapshot.h"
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
inline DispatchResult refused(std::string_view text) { return {DispatchKind::Refused, std::string(text)}; }
inline DispatchResult uncertain(std::string_view text) { return {DispatchKind::Uncertain, std::string(text)}; }
inline DispatchResult applied(std::string_view text) { return {DispatchKind::Applied, std::string(text)}; }

namespace host_text {
inline constexpr std::string_view kSettingsGate = "Host settings storage is unavailable";
inline constexpr std::string_view kRoomGate = "Host settings storage is not writable";
inline constexpr std::string_view kWorkspaceGone = "Workspace no longer exists";
inline constexpr std::string_view kWorkspaceUnavailable = "Workspace is no longer available";
inline constexpr std::string_view kRolesStale = "Workspace changed; refresh before changing roles";
inline constexpr std::string_view kPlacementStale =
    "Workspace changed; refresh before placing the agent";
inline constexpr std::string_view kGraphStale =
    "Workspace changed; reload the collaboration graph before saving";
inline constexpr std::string_view kSettingsStale = "Workspace settings changed; refresh before saving";
inline constexpr std::string_view kDeleteStale = "Workspace changed; refresh before deleting it";
inline constexpr std::string_view kRoomsStale =
    "Workspace configuration changed; refresh before changing rooms";
inline constexpr std::string_view kAgentMoved =
    "Agent moved to another room; refresh before placing it";
inline constexpr std::string_view kRolesSaved = "Agent roles saved; permissions unchanged";
inline constexpr std::string_view kPositionSaved = "Agent position saved";
inline constexpr std::string_view kGraphSaved =
    "Specialties and collaboration links saved; permissions unchanged";
inline constexpr std::string_view kWorkspaceRule = "Choose a unique workspace name and project folder";
inline constexpr std::string_view kWorkspaceSaved = "Host workspace settings saved";
inline constexpr std::string_view kWorkspaceDeleted =
    "Host removed the workspace registration; its files remain on disk";
inline constexpr std::string_view kRoomGone = "Room no longer exists";
inline constexpr std::string_view kRoomNameRule = "Choose a unique room name (1–100 bytes)";
inline constexpr std::string_view kDeskRange = "Each room keeps 1–128 desks";
inline constexpr std::string_view kInvalidFrame = "Invalid room frame";
inline constexpr std::string_view kRoomOccupied =
    "Move or stop occupied and reserved agents before deleting the room";
inline constexpr std::string_view kRoomCreated = "Host room created";
inline constexpr std::string_view kRoomsSaved = "Host room configuration saved";
inline constexpr std::string_view kRoomDeleted = "Host room deleted";
inline constexpr std::string_view kInvalidConnection = "Invalid connection metadata";
inline constexpr std::string_view kConnectionElsewhere = "Connection metadata is outside this workspace";
inline constexpr std::string_view kGrantElsewhere = "Connection agent grant is outside this workspace";
inline constexpr std::string_view kConnectionRegistered =
    "Host registered disconnected connection metadata; persistence and lifecycle outcomes appear in "
    "the connection view";
inline constexpr std::string_view kNoDispatcher = "Operation does not have an external dispatcher";
inline constexpr std::string_view kPlanGate = "Host workspace storage is not writable";
inline constexpr std::string_view kStorageGate = "Host storage is not writable";
inline constexpr std::string_view kAppendRevision = "Append requires a revision";
inline constexpr std::string_view kPlanDeleteStale = "Plan changed; refresh before deleting";
inline constexpr std::string_view kPlanSaved = "Host plan saved at revision ";
inline constexpr std::string_view kPlanDeleted = "Host plan deleted";
inline constexpr std::string_view kNotPlanCommand = "This command does not need an external plan operation";
inline constexpr std::string_view kPlanContentStale =
    "Plan content changed on the host; refresh before changing links or lifecycle";
inline constexpr std::string_view kTaskOutside = "Task is outside the admitted workspace";
inline constexpr std::string_view kPlanOutside = "Plan is outside the admitted workspace";
inline constexpr std::string_view kPlanLinked = "Host linked the current plan revision to the task";
inline constexpr std::string_view kRecoveryStale = "Recovery record changed; refresh before recovering the plan";
inline constexpr std::string_view kRecovered = "Host completed plan recovery";
}  // namespace host_text

// The terminal commands' texts (host_terminal_commands.cpp).
namespace host_text {
inline constexpr std::string_view kStorageUnavailable = "Host storage is unavailable";
inline constexpr std::string_view kConfigurationStale = "Workspace configuration changed";
inline constexpr std::string_view kTerminalQueued =
    "Host terminal launch queued; process creation and errors are observed separately";
inline constexpr std::string_view kTerminalOutside = "Terminal is outside this workspace or no longer active";
inline constexpr std::string_view kTerminalAccepted =
    "Terminal operation accepted by the host; process output is observed separately";
inline constexpr std::string_view kTerminalRestarted = "Host terminal restarted with its saved launch configuration";
inline constexpr std::string_view kTerminalRemoved = "Stopped terminal removed from host campus";
inline constexpr std::string_view kTerminalMetadataStale = "Terminal name or room changed; refresh before editing";
inline constexpr std::string_view kDestinationGone = "Destination room no longer exists";
inline constexpr std::string_view kNoDeskForTerminal = "Add a desk before moving this terminal";
inline constexpr std::string_view kTerminalMetadataSaved = "Host updated terminal name and room";
inline constexpr std::string_view kTerminalSettingsStale = "Saved terminal settings changed";
inline constexpr std::string_view kTerminalSettingsForgotten =
    "Host forgot saved terminal settings; running processes are unchanged";
}  // namespace host_text

// The revision digest of a workspace: SHA-256 of its compact JSON text, 64
// lowercase hexadecimal digits.
std::string fingerprint_workspace(const store::Workspace& workspace);

// The digest of the workspace as it stands, recomputed only when the workspace
// differs from the one last digested under its id (by value, so no edit can be
// missed). The reference holds until the next call. UI thread only.
const std::string& cached_workspace_fingerprint(const store::Workspace& workspace);

// What the workspace commands read beside the settings: the manager's agent records
// (membership and room of each agent, the lookup the ledger's target check makes; a kept
// agent the manager has not recorded counts by its saved profile) and the occupancy of each room of the admitted workspace (terminals, start-ups and
// agents placed in it), by room index.
struct WorkspaceFacts {
  const manager::ManagerSnapshot* records = nullptr;
  std::vector<std::size_t> occupancy;
};

// The room of a member of the workspace: the manager's record of the agent (the record
// the ledger's target check reads), else its kept profile of the workspace (a saved agent
// the manager has not recorded, as in a profile copied from another machine). A running
// conversation alone makes no member.
std::optional<store::GroupId> workspace_member_room(const store::Settings& settings,
                                                    const manager::ManagerSnapshot* records,
                                                    store::WorkspaceId workspace, store::AgentId agent);

class StructuredAgent;

// A live agent of the admitted workspace named by a command: its conversation with that
// agent identity and generation, sitting in the admitted workspace, whose agent is a
// member there (workspace_member_room); `running` also asks that it has not stopped.
struct HostConversation {
  std::size_t index = 0;  // its position in the application's conversations
  StructuredAgent* agent = nullptr;
};
std::optional<HostConversation> find_host_conversation(App& app, store::WorkspaceId admitted, store::AgentId agent,
                                                       std::uint64_t generation, bool running);

// Compares the "revision" of the agent's provider document, projected afresh, with the
// command's: none when they are equal, else the refusal (the projection's own error, or
// `stale` when the revision differs or is not a text).
std::optional<DispatchResult> check_provider_revision(App& app, store::WorkspaceId admitted, store::AgentId agent,
                                                      std::string_view expected, std::string_view stale);

// The workspace, room layout and collaboration commands on plain state: specialties,
// placement, graph, workspace settings, and room renames, desk counts, frames and tidying.
// Any other action is refused with kNoDispatcher.
DispatchResult execute_workspace_command(store::Settings& settings, const Storage& storage,
                                         const WorkspaceFacts& facts, store::WorkspaceId admitted,
                                         const actions::Action& action);

// Executes one command for the workspace with identity `admitted`. The plan and task
// commands, whose plan file work waits for the plans worker, are started only through
// start_host_command; given here they are refused with kNoDispatcher.
DispatchResult execute_host_command(App& app, store::WorkspaceId admitted,
                                    const actions::Action& action);

// The plan, task and manager commands: plan writes, appends and deletions, plan links
// and lifecycle, task fields moved into plans and back, existing plans linked to tasks,
// plans left behind by an interrupted field move. What needs no plan file is checked and
// refused in the call; the file work then runs on the plans worker, and its change of
// the manager state goes through the save gate in a later frame, which hands the result
// to `settle`.
using SettleHostCommand = std::function<void(DispatchResult)>;
bool is_plan_command(const actions::Action& action);
// The result now, or none when `settle` gets it later (also when the worker ends first:
// uncertain, since a file may have been written).
std::optional<DispatchResult> start_plan_command(App& app, store::WorkspaceId admitted,
                                                 const actions::Action& action, SettleHostCommand settle);

// The provider session commands (host_provider_commands.cpp): session set-up, provider
// settings, interrupt and stop, answers to pending provider requests, and a worker
// template from a running agent. Each compares the revision of the agent's provider
// document (host_agent_documents.h) and the agent's incarnation first.
bool is_provider_command(const actions::Action& action);
DispatchResult execute_provider_command(App& app, store::WorkspaceId admitted, const actions::Action& action);

// The terminal commands: a terminal started at a desk, the operations on one terminal of
// the admitted workspace (input, size, stop, restart, removal, activity line, name and
// room) and the forgetting of saved terminal settings.
bool is_terminal_command(const actions::Action& action);
DispatchResult execute_terminal_command(App& app, store::WorkspaceId admitted, const actions::Action& action);

// Any command: the plan commands as above, every other one at once.
std::optional<DispatchResult> start_host_command(App& app, store::WorkspaceId admitted,
                                                 const actions::Action& action, SettleHostCommand settle);

}  // namespace kestrane::app
