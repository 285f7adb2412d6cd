/*
 * Changes workspaces and rooms in the saved settings, and answers questions about how full or busy
 * they are. Edits are made on a copy of the settings, which then passes through one shared step
 * that checks it, saves it if asked and puts it in place, so a refusal at any point leaves the
 * caller's settings as they were. Live terminals, conversations and launches, and the manager's
 * facts, come in as arguments; they decide whether an edit is allowed. Positions in these lists
 * are plain indexes, so after a removal the caller also has to apply the functions here that move
 * a selection and the live items' rooms to the new numbering.
 */
#include "app/workspace_actions.h"

#include <algorithm>
#include <utility>

#include "store/operations.h"
#include "store/validation.h"
#include "text/case.h"
#include "text/refusal.h"
#include "text/white_space.h"

namespace kestrane::app {

bool manager_state_settled(const ManagerFacts& manager) { return manager.state_settled; }

bool delivery_in_flight_to(const ManagerFacts& manager, store::AgentId agent) {
  return std::find(manager.deliveries_in_flight.begin(), manager.deliveries_in_flight.end(), agent) !=
         manager.deliveries_in_flight.end();
}

namespace {

using store::Settings;

// Puts an edited copy in place of `settings`: validated first, then saved when `save` is
// set; a refusal or a failed save leaves `settings` untouched.
std::expected<void, std::string> commit(Settings& settings, Settings edited,
                                        const Storage& storage, bool save,
                                        std::string_view failure_prefix) {
  // Checks the whole document, not just the edited part, so an edit can also be refused for a rule
  // the caller did not test itself.
  if (auto valid = store::validate_settings(edited); !valid) return text::refusal(valid.error());
  if (save) {
    if (auto saved = storage.save(edited); !saved)
      return std::unexpected(std::string(failure_prefix) + saved.error());
  }
  // Comes last on purpose: once the settings are replaced there is no old copy to go back to if
  // the save fails. Without `save` the edit lives in memory only.
  settings = std::move(edited);
  return {};
}

// True for a role that is not tied to a room, in whichever workspace: the role's workspace is not
// compared. Room counts use this to leave such agents out.
bool holds_workspace_role(const ManagerFacts& manager, store::AgentId agent) {
  return std::any_of(manager.roles.begin(), manager.roles.end(), [&](const ManagerRole& r) {
    return !r.group && r.agent_id == agent;
  });
}

// Compares without regard to ASCII case, so "Ops" and "ops" clash. `except` is the position of the
// item being renamed: without it, saving an item under its own name, or changing only its case,
// would be refused as a duplicate.
bool name_taken(const std::vector<std::string>& names, std::string_view name,
                std::optional<std::size_t> except) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (except && *except == i) continue;
    if (text::equals_ignore_ascii_case(names[i], name)) return true;
  }
  return false;
}

std::vector<std::string> workspace_names(const Settings& settings) {
  std::vector<std::string> names;
  for (const auto& w : settings.workspaces) names.push_back(w.name);
  return names;
}

// Expects a name already trimmed, so one made of white space arrives empty and fails. The limit
// counts bytes, not characters: a name with accented letters in UTF-8 reaches it sooner.
bool valid_name_length(std::string_view trimmed) {
  return !trimmed.empty() && trimmed.size() <= store::kMaxNameBytes;
}

// Lets a room edit through when saving is on, or in a self-check run even though saving is off.
std::expected<void, std::string> room_changes_allowed(const Storage& storage) {
  if (storage.saving_enabled || storage.self_check) return {};
  return text::refusal(action_text::kRoomChangesUnavailable);
}

bool room_exists(const Settings& settings, std::size_t workspace, std::size_t room) {
  // The workspace test has to stand first, since the second half indexes with it.
  return workspace < settings.workspaces.size() &&
         room < settings.workspaces[workspace].groups.size();
}

}  // namespace

// ---- Counts and lookups ---------------------------------------------------------------

std::vector<store::AgentId> workspace_manager_agent_ids(const ManagerFacts& manager,
                                                        const Settings& settings,
                                                        std::size_t workspace) {
  // Roles tied to a room are left out, and an unknown workspace gives an empty list. The match is
  // by the workspace's identity, because roles do not carry its index.
  std::vector<store::AgentId> ids;
  if (workspace >= settings.workspaces.size()) return ids;
  const store::WorkspaceId id = settings.workspaces[workspace].id;
  for (const auto& role : manager.roles)
    if (!role.group && role.workspace_id == id) ids.push_back(role.agent_id);
  return ids;
}

// Counts the desks in use. Terminals count whether or not they still run, and a launch holds its
// desk before its terminal exists. Agents with a workspace-wide role take no desk: two terminals,
// one launch and two conversations, one of them such an agent's, make 4.
std::size_t room_occupancy(const LivePlaces& live, const ManagerFacts& manager,
                           std::size_t workspace, std::size_t room) {
  std::size_t n = 0;
  for (const auto& t : live.terminals)
    if (t.workspace == workspace && t.room == room) ++n;
  for (const auto& l : live.launches)
    if (l.workspace == workspace && l.room == room) ++n;
  for (const auto& c : live.conversations)
    if (c.workspace == workspace && c.room == room && !holds_workspace_role(manager, c.agent_id))
      ++n;
  return n;
}

// Counts what the settings place in the room, whether or not it is open now; `room_occupancy`
// counts the live items instead.
std::size_t saved_room_references(const Settings& settings, std::size_t workspace,
                                  std::size_t room) {
  std::size_t n = 0;
  for (const auto& p : settings.profiles)
    if (p.workspace == workspace && p.group == room) ++n;
  for (const auto& c : settings.conversations)
    if (c.workspace == workspace && c.group == room) ++n;
  return n;
}

std::vector<bool> room_free_desk_flags(const Settings& settings, const LivePlaces& live,
                                       const ManagerFacts& manager, std::size_t workspace) {
  std::vector<bool> flags;
  if (workspace >= settings.workspaces.size()) return flags;
  const auto& w = settings.workspaces[workspace];
  for (std::size_t i = 0; i < w.groups.size(); ++i) {
    // `seats` may be shorter than `groups`. A room without an entry has 0 desks, and since no
    // count is below 0 its flag is false.
    const std::size_t desks = i < w.seats.size() ? w.seats[i] : 0;
    flags.push_back(room_occupancy(live, manager, workspace, i) < desks);
  }
  return flags;
}

// Unlike the desk count, this looks at activity: a stopped terminal or an ended conversation does
// not make the workspace busy, while a launch does by merely being listed.
bool workspace_busy(const LivePlaces& live, std::size_t workspace) {
  for (const auto& t : live.terminals)
    if (t.workspace == workspace && t.running) return true;
  for (const auto& c : live.conversations)
    if (c.workspace == workspace && !c.ended) return true;
  for (const auto& l : live.launches)
    if (l.workspace == workspace) return true;
  return false;
}

// ---- Workspaces -----------------------------------------------------------------------

std::expected<std::size_t, std::string> create_workspace(Settings& settings,
                                                         const Storage& storage,
                                                         std::string_view name,
                                                         std::string_view folder) {
  const std::string_view trimmed = text::trim_white_space(name);
  if (!valid_name_length(trimmed)) return text::refusal(action_text::kWorkspaceName);
  if (name_taken(workspace_names(settings), trimmed, std::nullopt))
    return text::refusal(action_text::kWorkspaceTaken);
  const std::string_view directory = text::trim_white_space(folder);
  if (directory.empty()) return text::refusal(action_text::kChooseFolder);

  // Identities are drawn from the copy, so a create that is refused or cannot be saved uses up
  // none in the real settings.
  Settings edited = settings;
  store::Workspace w;
  w.id = store::next_identity(edited);
  w.name = std::string(trimmed);
  w.directory = std::string(directory);
  // `groups`, `group_ids` and `seats` are parallel lists, matched by room index. Each room must
  // add one entry to all three, or later rooms would be paired with the wrong identity or desk
  // count.
  for (const auto& room : kNewWorkspaceRooms) {
    w.groups.emplace_back(room.name);
    w.group_ids.push_back(store::next_identity(edited));
    w.seats.push_back(room.desks);
  }
  edited.workspaces.push_back(std::move(w));
  // Read before the copy is moved into `commit`; a moved-from list could not be relied on for its
  // size.
  const std::size_t index = edited.workspaces.size() - 1;
  auto done = commit(settings, std::move(edited), storage, storage.saves(),
                     "Could not create workspace: ");
  if (!done) return std::unexpected(done.error());
  return index;
}

std::expected<void, std::string> update_workspace(Settings& settings, const Storage& storage,
                                                  std::size_t workspace, std::string_view name,
                                                  std::string_view folder) {
  if (workspace >= settings.workspaces.size()) return text::refusal(action_text::kWorkspaceGone);
  const std::string_view trimmed = text::trim_white_space(name);
  const std::string_view directory = text::trim_white_space(folder);
  // One message covers all the rules: name length, missing folder and a name used by another
  // workspace. Passing `workspace` as the exception lets the folder change while the name stays.
  if (!valid_name_length(trimmed) || directory.empty() ||
      name_taken(workspace_names(settings), trimmed, workspace))
    return text::refusal(action_text::kWorkspaceSettingsRule);
  Settings edited = settings;
  edited.workspaces[workspace].name = std::string(trimmed);
  edited.workspaces[workspace].directory = std::string(directory);
  return commit(settings, std::move(edited), storage, storage.saves(),
                "Could not save workspace: ");
}

std::expected<void, std::string> delete_workspace(Settings& settings, const Storage& storage,
                                                  const LivePlaces& live,
                                                  const ManagerFacts& manager,
                                                  std::size_t workspace) {
  // An index past the end skips these guards and goes on to `store::remove_workspace`, whose error
  // is passed back.
  if (workspace < settings.workspaces.size()) {
    const store::WorkspaceId id = settings.workspaces[workspace].id;
    auto in = [id](const std::vector<store::WorkspaceId>& ids) {
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    // Any role in this workspace blocks the deletion, including those tied to a single room, which
    // `holds_workspace_role` passes over.
    const bool roles = std::any_of(manager.roles.begin(), manager.roles.end(),
                                   [id](const ManagerRole& r) { return r.workspace_id == id; });
    // The unsettled launch intents are a bare count with no workspace attached, so a single one
    // holds back the deletion of every workspace.
    if (roles || in(manager.worker_templates) || in(manager.unsettled_tasks) ||
        in(manager.unsettled_deliveries) || manager.unsettled_launch_intents > 0)
      return text::refusal(action_text::kManagerWork);
    if (workspace_busy(live, workspace)) return text::refusal(action_text::kProcessesRunning);
  }
  Settings edited = settings;
  if (auto removed = store::remove_workspace(edited, workspace); !removed)
    return std::unexpected(removed.error());
  return commit(settings, std::move(edited), storage, storage.saves_always(),
                "Could not delete workspace: ");
}

// The two owner lists must describe the terminals and conversations as they were before the
// removal, one workspace index per item, because the old positions are looked up in them.
Selection selection_after_workspace_removal(const Selection& before, std::size_t removed,
                                            std::span<const std::size_t> terminal_workspaces,
                                            std::span<const std::size_t> conversation_workspaces,
                                            std::size_t workspaces_left) {
  // A position into a list that loses the removed workspace's items: kept (moved down by
  // the removed items before it) when it names an item of another workspace.
  auto shifted = [removed](std::optional<std::size_t> position,
                           std::span<const std::size_t> owners) -> std::optional<std::size_t> {
    if (!position || *position >= owners.size() || owners[*position] == removed)
      return std::nullopt;
    // Example: with owners 0, 1, 2, 1, 2 and workspace 1 removed, position 4 has two removed items
    // before it and becomes 2, the same item in the shortened list 0, 2, 2.
    const auto before_it = owners.begin() + static_cast<std::ptrdiff_t>(*position);
    return *position - static_cast<std::size_t>(std::count(owners.begin(), before_it, removed));
  };
  Selection after = before;
  after.terminal = shifted(before.terminal, terminal_workspaces);
  after.agent = shifted(before.agent, conversation_workspaces);
  after.task_target = shifted(before.task_target, conversation_workspaces);
  // When the shown workspace goes, its index stays and now names the one that followed it; if it
  // was the last, the index steps back. Removing 2 of three leaves two, so min(2, 1) selects 1.
  // The task target is dropped here even if its conversation belongs to another workspace.
  if (before.workspace == removed) {
    after.room = 0;
    after.task_target.reset();
    after.workspace = workspaces_left == 0 ? 0 : std::min(before.workspace, workspaces_left - 1);
  } else if (before.workspace > removed) {
    // The same workspace stays selected under its new index, so its room is kept.
    after.workspace = before.workspace - 1;
  }
  return after;
}

// ---- Rooms ----------------------------------------------------------------------------

std::expected<std::size_t, std::string> create_room(Settings& settings, const Storage& storage,
                                                    std::size_t workspace,
                                                    std::string_view name) {
  Settings edited = settings;
  // The workspace index and the name go to `store::add_room` as given; its error is what the user
  // gets for a bad one.
  auto index = store::add_room(edited, workspace, name);
  if (!index) return std::unexpected(index.error());
  auto done =
      commit(settings, std::move(edited), storage, storage.saves(), "Could not create room: ");
  if (!done) return std::unexpected(done.error());
  return *index;
}

std::expected<void, RoomRefusal> delete_room(Settings& settings, const Storage& storage,
                                             const LivePlaces& live,
                                             const ManagerFacts& manager,
                                             const std::optional<std::string>& manager_refusal,
                                             std::size_t workspace, std::size_t room) {
  // Agents with a workspace-wide role are not counted, so a room holding only such a manager may
  // be deleted. That is why its saved conversation is moved further down.
  if (room_occupancy(live, manager, workspace, room) != 0)
    return std::unexpected(RoomRefusal{std::string(action_text::kRoomOccupied)});
  // The `true` sets this refusal apart: the other refusals here leave that value out.
  if (manager_refusal) return std::unexpected(RoomRefusal{*manager_refusal, true});
  // The identity list is checked too, because the removal below reads `group_ids[room]`.
  if (!room_exists(settings, workspace, room) ||
      room >= settings.workspaces[workspace].group_ids.size())
    return std::unexpected(RoomRefusal{std::string(action_text::kRoomGone)});

  Settings edited = settings;
  const std::vector<store::AgentId> managers =
      workspace_manager_agent_ids(manager, settings, workspace);
  store::Workspace& w = edited.workspaces[workspace];
  // This index follows the numbering before the removal: deleting room 0 sends managers to room 1,
  // deleting any other sends them to room 0. If the room is the only one, 1 is past the end and
  // nothing is moved.
  const std::size_t first_remaining = room == 0 ? 1 : 0;
  if (first_remaining < w.groups.size() && first_remaining < w.group_ids.size()) {
    for (auto& saved : edited.conversations) {
      if (saved.workspace != workspace || saved.group != room) continue;
      if (std::find(managers.begin(), managers.end(), saved.agent_id) == managers.end()) continue;
      // Index and identity are set together so they name the same room, and before
      // `store::remove_room` runs, while `first_remaining` still fits the list.
      saved.group = first_remaining;
      saved.group_id = w.group_ids[first_remaining];
    }
  }
  if (auto removed = store::remove_room(edited, workspace, w.group_ids[room]); !removed)
    return std::unexpected(RoomRefusal{removed.error()});
  auto done =
      commit(settings, std::move(edited), storage, storage.saves(), "Could not delete room: ");
  if (!done) return std::unexpected(RoomRefusal{done.error()});
  return {};
}

// Example with room 1 removed: 0 stays 0, 2 becomes 1, and 1 itself goes to 0. With room 0
// removed, both 0 and 1 give 0, the former room 1, which is where `delete_room` puts saved
// managers.
std::size_t room_after_removal(std::size_t room, std::size_t removed) {
  if (room == removed) return 0;
  return room > removed ? room - 1 : room;
}

// `delete_room` only reads the live items, so this belongs after a successful deletion, and once:
// a second run would shift them again, taking room 3 to 2 and then to 1.
void shift_rooms_after_removal(LivePlaces& live, std::size_t workspace, std::size_t removed) {
  auto shift = [&](auto& items) {
    for (auto& item : items)
      if (item.workspace == workspace) item.room = room_after_removal(item.room, removed);
  };
  shift(live.terminals);
  shift(live.conversations);
  shift(live.launches);
}

std::expected<void, std::string> set_desk_count(Settings& settings, const Storage& storage,
                                                const LivePlaces& live,
                                                const ManagerFacts& manager,
                                                std::size_t workspace, std::size_t room,
                                                std::size_t desks) {
  if (!room_exists(settings, workspace, room) ||
      room >= settings.workspaces[workspace].group_ids.size())
    return text::refusal(action_text::kRoomGone);
  // Live occupancy is counted here and handed over, since the settings alone do not tell how many
  // desks are in use.
  const std::size_t occupied = room_occupancy(live, manager, workspace, room);
  Settings edited = settings;
  const store::GroupId id = edited.workspaces[workspace].group_ids[room];
  if (auto set = store::set_room_desk_count(edited, workspace, id, desks, occupied); !set)
    return std::unexpected(set.error());
  return commit(settings, std::move(edited), storage, storage.saves(),
                "Could not save desk count: ");
}

std::expected<void, std::string> rename_room(Settings& settings, const Storage& storage,
                                             std::size_t workspace, std::size_t room,
                                             std::string_view name) {
  if (auto allowed = room_changes_allowed(storage); !allowed) return allowed;
  if (!room_exists(settings, workspace, room)) return text::refusal(action_text::kRoomGone);
  const std::string_view trimmed = text::trim_white_space(name);
  // Room names need to differ only within their own workspace, and the room's present name does
  // not count against it.
  if (!valid_name_length(trimmed) ||
      name_taken(settings.workspaces[workspace].groups, trimmed, room))
    return text::refusal(action_text::kRoomNameRule);
  Settings edited = settings;
  edited.workspaces[workspace].groups[room] = std::string(trimmed);
  return commit(settings, std::move(edited), storage, storage.saves(),
                "Could not save workspace: ");
}

std::expected<void, std::string> place_room(Settings& settings, const Storage& storage,
                                            std::size_t workspace, std::size_t room,
                                            const store::RoomFrame& frame) {
  if (auto allowed = room_changes_allowed(storage); !allowed) return allowed;
  if (!room_exists(settings, workspace, room)) return text::refusal(action_text::kRoomGone);
  Settings edited = settings;
  // The frame's values are not looked at here; the validation in `commit` is what can still refuse
  // them.
  edited.workspaces[workspace].room_frames[room] = frame;
  return commit(settings, std::move(edited), storage, storage.saves(),
                "Could not save workspace: ");
}

// Forgets the placement of every room in the workspace, and does so without asking
// `room_changes_allowed`.
std::expected<void, std::string> reset_arrangement(Settings& settings, const Storage& storage,
                                                   std::size_t workspace) {
  if (workspace >= settings.workspaces.size()) return text::refusal(action_text::kWorkspaceGone);
  Settings edited = settings;
  edited.workspaces[workspace].room_frames.clear();
  return commit(settings, std::move(edited), storage, storage.saves(),
                "Could not reset arrangement: ");
}

// The same reset for callers that must also respect the room change rule, which is tested first.
std::expected<void, std::string> reset_room_arrangement(Settings& settings,
                                                        const Storage& storage,
                                                        std::size_t workspace) {
  if (auto allowed = room_changes_allowed(storage); !allowed) return allowed;
  return reset_arrangement(settings, storage, workspace);
}

std::expected<bool, std::string> move_terminal_room(Settings& settings, const Storage& storage,
                                                    const LivePlaces& live,
                                                    const ManagerFacts& manager,
                                                    std::size_t workspace,
                                                    std::string_view terminal_name,
                                                    std::size_t from_room, std::size_t to_room) {
  if (!room_exists(settings, workspace, to_room)) return text::refusal(action_text::kRoomGone);
  // A move within the same room skips the desk test, because the terminal already holds one of the
  // desks there: in a full room with 4 of 4 taken it would be refused its own place.
  if (to_room != from_room) {
    const auto& w = settings.workspaces[workspace];
    const std::size_t desks = to_room < w.seats.size() ? w.seats[to_room] : 0;
    if (room_occupancy(live, manager, workspace, to_room) >= desks)
      return text::refusal(action_text::kNoFreeDesk);
  }
  Settings edited = settings;
  auto profile = std::find_if(edited.profiles.begin(), edited.profiles.end(),
                              [&](const store::LaunchProfile& p) {
                                return p.workspace == workspace && p.name == terminal_name;
                              });
  // False is not a refusal: the move is allowed, but no saved terminal of that name exists in the
  // workspace, so nothing was changed or saved. In either case the live terminal's room is left to
  // the caller.
  if (profile == edited.profiles.end()) return false;
  profile->group = to_room;
  auto done =
      commit(settings, std::move(edited), storage, storage.saves(), "Could not save workspace: ");
  if (!done) return std::unexpected(done.error());
  return true;
}

}  // namespace kestrane::app
