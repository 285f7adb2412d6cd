// The user's actions on the shape of the workspaces: creating, renaming and deleting
// workspaces; adding, renaming, placing, resizing and deleting rooms; moving a terminal's
// saved place; and the counts the room dialogs show. Every action is a pure function of
// the settings document, a description of what is live (placed terminals, conversations
// and start-ups) and the manager's facts, plus a save function.
//
// Every action follows the same rule so that memory never differs from the file: all
// refusable checks run first, the change is made on a copy, the copy is validated and
// saved (when this run saves), and only then does the copy replace `settings`. A refusal
// or a failed save leaves `settings` exactly as it was and returns one sentence; a failed
// save's sentence begins "Could not".
//
// Nothing here draws; the dialogs (ui/room_dialogs.h, workspace_dialogs.h) call these.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/settings.h"
#include "store/settings_file.h"

namespace kestrane::app {

// Writes the whole document; on failure the file is left as it was.
using SaveFunction = std::function<std::expected<void, std::string>(const store::Settings&)>;

// A save handed over to be written off the frame (app/settings_saves.h): how to undo its
// change, and how a write that did not succeed reads.
struct DeferredSave {
  std::function<void(store::Settings&)> undo;  // empty: the change is kept when the write fails
  bool failure_uncertain = false;  // a failed write may still have reached the disk
  bool invalid_refused = false;    // a refused document reads as the validation's text alone
  std::string_view failure_prefix = "Could not save settings: ";  // before a failed write's error
  std::size_t grows = 0;  // bytes the change adds to the document's file text
};

// Whether and how this run saves.
struct Storage {
  SaveFunction save;           // empty: nothing can be saved
  bool saving_enabled = false; // false after a failed load: the file must stay untouched
  bool self_check = false;     // a self-check run keeps most changes in memory only
  // Set while a viewer's command runs: the host commands' saves are handed over here
  // instead of written, and count as done until their write reports.
  std::vector<DeferredSave>* deferred = nullptr;
  // Then also the size of the document's file text with the changes that joined a batch
  // before this command (app/settings_saves.h).
  std::size_t deferred_bytes = 0;

  bool defers() const { return deferred && saves(); }
  // Off the frame: whether a change growing the document by `grows` bytes, after what
  // this command's earlier changes add, keeps it within the file's limit.
  bool fits(std::size_t grows) const {
    std::size_t bytes = deferred_bytes + grows;
    if (deferred)
      for (const DeferredSave& save : *deferred) bytes += save.grows;
    return bytes <= store::kMaxSettingsBytes;
  }

  // Most actions save only outside a self-check run.
  bool saves() const { return saving_enabled && !self_check && static_cast<bool>(save); }
  // Deleting a workspace saves whenever saving is enabled.
  bool saves_always() const { return saving_enabled && static_cast<bool>(save); }
};

// What sits at the desks right now. The window application fills these from its
// terminals, conversations and pending terminal start-ups.
struct LiveTerminal {
  std::size_t workspace = 0;
  std::size_t room = 0;
  bool running = true;  // an exited terminal keeps its desk until it is removed
};
struct LiveConversation {
  std::size_t workspace = 0;
  std::size_t room = 0;
  store::AgentId agent_id = 0;
  bool ended = false;  // its provider process has ended
};
struct LiveLaunch {  // a terminal start-up that has not reported yet
  std::size_t workspace = 0;
  std::size_t room = 0;
};
struct LivePlaces {
  std::vector<LiveTerminal> terminals;
  std::vector<LiveConversation> conversations;
  std::vector<LiveLaunch> launches;
};

// A manager role: the agent it names and its scope (the whole workspace, or one room).
struct ManagerRole {
  store::AgentId agent_id = 0;
  store::WorkspaceId workspace_id = 0;
  std::optional<store::GroupId> group;  // absent: workspace scope
};

// The manager's facts that the workspace actions consult.
struct ManagerFacts {
  std::vector<ManagerRole> roles;
  std::vector<store::WorkspaceId> worker_templates;      // workspace of each template
  std::vector<store::WorkspaceId> unsettled_tasks;       // workspace of each such task
  std::vector<store::WorkspaceId> unsettled_deliveries;  // workspace of each such delivery
  std::size_t unsettled_launch_intents = 0;              // launch intents carry no workspace
  // No manager change awaits persistence, no write is queued or running and the manager's
  // storage is not in its error state.
  bool state_settled = true;
  // The target agent of each delivery being dispatched, sent, accepted or cancelled.
  std::vector<store::AgentId> deliveries_in_flight;
};

// The two questions an account switch asks the manager first.
bool manager_state_settled(const ManagerFacts& manager);
bool delivery_in_flight_to(const ManagerFacts& manager, store::AgentId agent);

// The rooms and desks a new workspace starts with.
struct DefaultRoom {
  std::string_view name;
  std::size_t desks;
};
inline constexpr std::array<DefaultRoom, 3> kNewWorkspaceRooms = {
    {{"Build", 4}, {"Review", 4}, {"Research", 6}}};

namespace action_text {
inline constexpr std::string_view kWorkspaceName = "Enter a workspace name up to 100 bytes";
inline constexpr std::string_view kWorkspaceTaken = "A workspace with that name already exists";
inline constexpr std::string_view kChooseFolder = "Choose a project folder";
inline constexpr std::string_view kWorkspaceSettingsRule =
    "Choose a unique workspace name (1–100 bytes) and project folder";
inline constexpr std::string_view kRoomOccupied =
    "Move or stop every occupied or reserved agent before deleting this room.";
inline constexpr std::string_view kRoomGone = "Room no longer exists";
inline constexpr std::string_view kManagerWork =
    "Remove manager roles/templates and resolve pending tasks, deliveries, or launches before "
    "deleting this workspace.";
inline constexpr std::string_view kProcessesRunning =
    "Stop every process in this workspace before deleting it.";
inline constexpr std::string_view kRoomChangesUnavailable =
    "Room changes unavailable: local settings storage needs repair.";
inline constexpr std::string_view kRoomNameRule = "Choose a unique room name (1–100 bytes).";
inline constexpr std::string_view kNoFreeDesk = "Add a desk before moving an agent into this room";
inline constexpr std::string_view kWorkspaceGone = "Workspace no longer exists";
}  // namespace action_text

// ---- Counts and lookups ---------------------------------------------------------------

// The agents of the manager roles scoped to the whole workspace at `workspace`, in role
// order. Such agents sit in the manager seat and hold no desk.
std::vector<store::AgentId> workspace_manager_agent_ids(const ManagerFacts& manager,
                                                        const store::Settings& settings,
                                                        std::size_t workspace);

// Terminals placed in the room (running or exited), terminal start-ups aimed at it, and
// conversations placed in it whose agent holds no workspace-scoped manager role.
std::size_t room_occupancy(const LivePlaces& live, const ManagerFacts& manager,
                           std::size_t workspace, std::size_t room);

// Launch profiles and saved agents whose workspace and room are these.
std::size_t saved_room_references(const store::Settings& settings, std::size_t workspace,
                                  std::size_t room);

// One flag per room of the workspace: occupancy below its desk count.
std::vector<bool> room_free_desk_flags(const store::Settings& settings, const LivePlaces& live,
                                       const ManagerFacts& manager, std::size_t workspace);

// A workspace is busy while one of its terminals runs, one of its conversations has not
// ended, or a terminal start-up for it is under way.
bool workspace_busy(const LivePlaces& live, std::size_t workspace);

// ---- Workspaces -----------------------------------------------------------------------

// Appends a workspace named `name` (trimmed) in `folder` (trimmed) with the three default
// rooms; the workspace and then each room take consecutive identities. Returns the new
// workspace's index. The document's own limits (128 workspaces, the identity counter) are
// checked before anything is added, also when this run does not save.
std::expected<std::size_t, std::string> create_workspace(store::Settings& settings,
                                                         const Storage& storage,
                                                         std::string_view name,
                                                         std::string_view folder);

// Sets the name and folder of a workspace (both trimmed). The workspace itself does not
// count as taking its own name, so changing only the case of its letters is accepted.
std::expected<void, std::string> update_workspace(store::Settings& settings,
                                                  const Storage& storage,
                                                  std::size_t workspace, std::string_view name,
                                                  std::string_view folder);

// Removes a workspace with its bindings, launch profiles, saved agents and tasks. Refused
// while manager work or a process of the workspace remains. Saves whenever saving is
// enabled, also during a self-check run.
std::expected<void, std::string> delete_workspace(store::Settings& settings,
                                                  const Storage& storage,
                                                  const LivePlaces& live,
                                                  const ManagerFacts& manager,
                                                  std::size_t workspace);

// What the window selects; positions into its lists.
struct Selection {
  std::size_t workspace = 0;
  std::size_t room = 0;
  std::optional<std::size_t> terminal;
  std::optional<std::size_t> agent;        // position in the conversations
  std::optional<std::size_t> task_target;  // position in the conversations
};

// The selection once the workspace at `removed` is gone (its terminals and conversations
// are taken out of the lists). `terminal_workspaces` and `conversation_workspaces` are the
// workspaces of the lists before the removal; `workspaces_left` counts what remains.
Selection selection_after_workspace_removal(const Selection& before, std::size_t removed,
                                            std::span<const std::size_t> terminal_workspaces,
                                            std::span<const std::size_t> conversation_workspaces,
                                            std::size_t workspaces_left);

// ---- Rooms ----------------------------------------------------------------------------

// Adds a room with 4 desks; returns its index.
std::expected<std::size_t, std::string> create_room(store::Settings& settings,
                                                    const Storage& storage,
                                                    std::size_t workspace,
                                                    std::string_view name);

struct RoomRefusal {
  std::string text;
  bool show_manager_page = false;  // the manager page lets the user release the room
};

// Deletes a room. `manager_refusal` is the manager's refusal to let the room go, if any.
// Saved agents of the workspace managers seated in the room move to the first remaining
// room; every other saved reference to the room is removed with it.
std::expected<void, RoomRefusal> delete_room(store::Settings& settings, const Storage& storage,
                                             const LivePlaces& live,
                                             const ManagerFacts& manager,
                                             const std::optional<std::string>& manager_refusal,
                                             std::size_t workspace, std::size_t room);

// The room index of a live item once room `removed` of its workspace is gone: the removed
// room's items go to room 0, later rooms move down one.
std::size_t room_after_removal(std::size_t room, std::size_t removed);
// Applies room_after_removal to every live item of the workspace.
void shift_rooms_after_removal(LivePlaces& live, std::size_t workspace, std::size_t removed);

// Sets the desk count of a room (1 to 128, never below its occupancy). Not gated by the
// storage state: with saving off the change stays in memory.
std::expected<void, std::string> set_desk_count(store::Settings& settings,
                                                const Storage& storage, const LivePlaces& live,
                                                const ManagerFacts& manager,
                                                std::size_t workspace, std::size_t room,
                                                std::size_t desks);

// The campus's room changes. Each is made only while saving is enabled or a self-check
// run is active (otherwise the local storage needs repair first).
std::expected<void, std::string> rename_room(store::Settings& settings, const Storage& storage,
                                             std::size_t workspace, std::size_t room,
                                             std::string_view name);
std::expected<void, std::string> place_room(store::Settings& settings, const Storage& storage,
                                            std::size_t workspace, std::size_t room,
                                            const store::RoomFrame& frame);
std::expected<void, std::string> reset_room_arrangement(store::Settings& settings,
                                                        const Storage& storage,
                                                        std::size_t workspace);

// The workspace menu's "Reset arrangement": not gated; the campus refits either way.
std::expected<void, std::string> reset_arrangement(store::Settings& settings,
                                                   const Storage& storage,
                                                   std::size_t workspace);

// A terminal chosen for another room: re-checks that the room has a free desk, then
// points the terminal's launch profile (the first of the workspace with its name) at the
// room and saves. Returns whether a profile was changed. The caller moves the live
// terminal only after a success.
std::expected<bool, std::string> move_terminal_room(store::Settings& settings,
                                                    const Storage& storage,
                                                    const LivePlaces& live,
                                                    const ManagerFacts& manager,
                                                    std::size_t workspace,
                                                    std::string_view terminal_name,
                                                    std::size_t from_room, std::size_t to_room);

}  // namespace kestrane::app
