/*
 * Changes rooms, desk counts and workspaces in a settings document held in memory, and keeps its
 * session history. Rooms are named by id in some calls and by position in others, while stored
 * records point at workspaces and rooms by position, so a removal has to renumber whatever came
 * after it. The structural edits pass a lambda to one helper, which runs it on a copy and swaps
 * that copy in once it validates. Handing out ids and recording sessions change the document
 * directly.
 */
#include "store/operations.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <set>
#include <utility>

#include "store/validation.h"
#include "text/case.h"
#include "text/refusal.h"
#include "text/white_space.h"

namespace kestrane::store {
namespace {

constexpr std::string_view kWorkspaceMissing = "Workspace does not exist";
constexpr std::string_view kRoomGone = "Room no longer exists";
constexpr std::string_view kRoomMissing = "Room does not exist";

// Edits a copy and keeps it only when the whole document still validates.
template <typename Edit>
std::expected<void, std::string> guarded_edit(Settings& settings, Edit&& edit) {
  // The lambda must work on the copy it is given. References taken from the old document before
  // the call should not be used after a success, because the assignment below replaces what they
  // point into.
  Settings edited = settings;
  edit(edited);
  if (auto valid = validate_settings(edited); !valid) return std::unexpected(valid.error());
  settings = std::move(edited);
  return {};
}

// Removing saved agents must not leave tasks pointing at them: validation
// would then refuse every later save. The task keeps its assignee's name.
void unassign_removed_agents(Settings& s, const std::set<AgentId>& removed) {
  if (removed.empty()) return;
  for (Task& t : s.tasks) {
    if (t.assignee_id && removed.contains(*t.assignee_id)) t.assignee_id.reset();
  }
}

// Returns the size of the id list when the id is absent, so callers compare against that size
// before using the result as an index.
std::size_t room_position(const Workspace& w, GroupId room) {
  return static_cast<std::size_t>(std::find(w.group_ids.begin(), w.group_ids.end(), room) -
                                  w.group_ids.begin());
}

}  // namespace

std::uint64_t next_identity(Settings& settings) {
  // A counter of 0 hands out 1 and is left at 2; a counter of 7 hands out 7 and is left at 8.
  const std::uint64_t v = settings.next_identity == 0 ? 1 : settings.next_identity;
  settings.next_identity = v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
  return v;
}

std::expected<std::size_t, std::string> add_room(Settings& settings, std::size_t workspace,
                                                 std::string_view name) {
  const std::string_view trimmed = text::trim_white_space(name);
  // The limit counts bytes after trimming, so surrounding blanks cost nothing but a non-ASCII
  // character uses several.
  if (trimmed.empty() || trimmed.size() > kMaxNameBytes)
    return text::refusal("Enter a room name up to 100 bytes");
  if (workspace >= settings.workspaces.size()) return text::refusal(kWorkspaceMissing);
  const Workspace& w = settings.workspaces[workspace];
  if (w.groups.size() >= kMaxRoomsPerWorkspace) return text::refusal("Each workspace supports up to 64 rooms");
  // Only ASCII letters are folded: "Lab" clashes with "LAB", while names that differ in the case
  // of an accented letter count as different.
  for (const auto& existing : w.groups) {
    if (text::equals_ignore_ascii_case(existing, trimmed))
      return text::refusal("A room with that name already exists");
  }
  std::size_t index = 0;
  auto done = guarded_edit(settings, [&](Settings& s) {
    // The id is drawn from the copy's counter, so a refused edit uses none up.
    const GroupId id = next_identity(s);
    Workspace& ws = s.workspaces[workspace];
    // Names, ids and desk counts are parallel lists indexed by room position, so all three must
    // grow together.
    ws.groups.emplace_back(trimmed);
    ws.group_ids.push_back(id);
    ws.seats.push_back(kNewRoomDesks);
    index = ws.groups.size() - 1;
  });
  if (!done) return std::unexpected(done.error());
  return index;
}

std::expected<void, std::string> remove_room(Settings& settings, std::size_t workspace,
                                             GroupId room) {
  if (workspace >= settings.workspaces.size()) return text::refusal(kWorkspaceMissing);
  const Workspace& w = settings.workspaces[workspace];
  if (w.groups.size() <= 1) return text::refusal("Keep at least one room in each workspace");
  const std::size_t removed = room_position(w, room);
  if (removed == w.group_ids.size()) return text::refusal(kRoomGone);

  return guarded_edit(settings, [&](Settings& s) {
    Workspace& ws = s.workspaces[workspace];
    auto erase_at = [removed](auto& column) {
      // The bounds test covers a list shorter than the id list, where erasing at this position
      // would be undefined behaviour.
      if (removed < column.size()) column.erase(column.begin() + static_cast<std::ptrdiff_t>(removed));
    };
    erase_at(ws.groups);
    erase_at(ws.group_ids);
    erase_at(ws.seats);

    // Frames are keyed by room position, so the map is rebuilt. Removing room 1 from frames at 0,
    // 1 and 2 keeps 0, drops 1 and moves 2 to 1.
    std::map<std::size_t, RoomFrame> frames;
    for (const auto& [index, frame] : ws.room_frames) {
      if (index < removed) frames.emplace(index, frame);
      if (index > removed) frames.emplace(index - 1, frame);
    }
    ws.room_frames = std::move(frames);

    // Erasing comes before shifting: otherwise profiles of the next room would already carry the
    // removed position and be deleted too.
    std::erase_if(s.profiles, [&](const LaunchProfile& p) {
      return p.workspace == workspace && p.group == removed;
    });
    for (LaunchProfile& p : s.profiles) {
      if (p.workspace == workspace && p.group > removed) --p.group;
    }

    // Agent ids are collected while their conversations are erased, since tasks refer to agents by
    // id and are cleaned up last.
    std::set<AgentId> gone;
    std::erase_if(s.conversations, [&](const ConversationProfile& c) {
      const bool in_room = c.workspace == workspace && c.group == removed;
      if (in_room) gone.insert(c.agent_id);
      return in_room;
    });
    for (ConversationProfile& c : s.conversations) {
      if (c.workspace == workspace && c.group > removed) {
        --c.group;
        // The id list has already lost the removed room, so the lowered position picks the id of
        // the same room as before.
        if (c.group < ws.group_ids.size()) c.group_id = ws.group_ids[c.group];
      }
    }
    unassign_removed_agents(s, gone);
  });
}

std::expected<std::size_t, std::string> set_room_desk_count(Settings& settings,
                                                            std::size_t workspace, GroupId room,
                                                            std::size_t desks,
                                                            std::size_t minimum) {
  if (desks < kMinDesksPerRoom || desks > kMaxDesksPerRoom) return text::refusal("Each room keeps 1–128 desks");
  // The caller supplies the minimum, the desks already needed; a minimum of 0 never refuses here.
  if (desks < minimum)
    return text::refusal(fmt::format(
        "This room needs at least {} desks for occupied or reserved agents", minimum));
  if (workspace >= settings.workspaces.size()) return text::refusal(kWorkspaceMissing);
  const Workspace& w = settings.workspaces[workspace];
  const std::size_t index = room_position(w, room);
  if (index == w.group_ids.size()) return text::refusal(kRoomGone);
  auto done = guarded_edit(settings, [&](Settings& s) {
    auto& seats = s.workspaces[workspace].seats;
    // A document whose desk list is short fails validation anyway; growing the
    // list here keeps the edit in bounds.
    if (seats.size() <= index) seats.resize(index + 1, kNewRoomDesks);
    seats[index] = desks;
  });
  if (!done) return std::unexpected(done.error());
  return index;
}

std::expected<bool, std::string> ensure_room_desks(Settings& settings, std::size_t workspace,
                                                   std::size_t room, std::size_t minimum) {
  if (workspace >= settings.workspaces.size()) return text::refusal(kWorkspaceMissing);
  const Workspace& w = settings.workspaces[workspace];
  if (room >= w.seats.size()) return text::refusal(kRoomMissing);
  // Enough desks means returning before any copy or validation is made. The count is never lowered
  // here.
  if (w.seats[room] >= minimum) return false;
  if (room >= w.group_ids.size()) return text::refusal(kRoomMissing);
  // The minimum is passed as both the new count and the floor, so a value above the per-room limit
  // is refused there.
  auto done = set_room_desk_count(settings, workspace, w.group_ids[room], minimum, minimum);
  if (!done) return std::unexpected(done.error());
  return true;
}

std::expected<void, std::string> remove_workspace(Settings& settings, std::size_t workspace) {
  if (settings.workspaces.size() < 2) return text::refusal("Keep at least one workspace");
  if (workspace >= settings.workspaces.size()) return text::refusal(kWorkspaceMissing);

  return guarded_edit(settings, [&](Settings& s) {
    // The id is read before the erase, because the remote binding is keyed by id and the position
    // will then belong to another workspace.
    const WorkspaceId id = s.workspaces[workspace].id;
    s.workspaces.erase(s.workspaces.begin() + static_cast<std::ptrdiff_t>(workspace));
    s.remote_workspace_bindings.erase(id);

    // Drops records of the removed workspace, then renumbers later ones. Removing workspace 1 of
    // three deletes records at 1 and turns those at 2 into 1.
    auto shift = [workspace](auto& records) {
      std::erase_if(records, [&](const auto& r) { return r.workspace == workspace; });
      for (auto& r : records) {
        if (r.workspace > workspace) --r.workspace;
      }
    };
    // This must run before the shift, while conversations still carry their old positions. The ids
    // are needed for tasks in the remaining workspaces that were assigned to a removed agent.
    std::set<AgentId> gone;
    for (const auto& c : s.conversations) {
      if (c.workspace == workspace) gone.insert(c.agent_id);
    }
    shift(s.profiles);
    shift(s.conversations);
    shift(s.tasks);
    unassign_removed_agents(s, gone);
  });
}

bool record_provider_session(Settings& settings, ProviderSessionRecord record) {
  auto& history = settings.session_history;
  for (auto& stored : history) {
    if (!same_provider_session(stored, record)) continue;
    // An identical record reports no change, which spares the caller a needless save.
    if (stored.label == record.label && stored.workspace_id == record.workspace_id &&
        stored.model == record.model && stored.reasoning_effort == record.reasoning_effort &&
        stored.rollout_path == record.rollout_path)
      return false;
    // An update keeps its place in the list, so it does not make the session count as newer when
    // the oldest is dropped.
    stored = std::move(record);
    return true;
  }
  // Fullness is measured before the append: with 64 entries the list briefly holds 65, then loses
  // its front one, the oldest added.
  const bool full = history.size() >= kMaxSessionHistory;
  history.push_back(std::move(record));
  if (full) history.erase(history.begin());
  return true;
}

}  // namespace kestrane::store
