/*
 * Applies a viewer's or local caller's action to the settings and live state of one admitted
 * workspace, and answers with a DispatchResult. execute_host_command routes the action: room
 * creation, room deletion and workspace deletion need the whole App and are handled first,
 * terminal, provider, connection and agent commands go to their own executors, and the rest reach
 * execute_workspace_command, which works on plain settings and facts. Workspace edits pass admit,
 * which yields an index, then change the workspace in place after copying it, and end in
 * save_workspace_or. That function either writes at once and restores the copy on failure, or
 * queues a deferred save whose undo touches just the parts the command changed. The digest cache
 * behind admit is static state shared by successive calls.
 */
#include "app/host_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "app/app.h"
#include "app/connections_host.h"
#include "app/conversations.h"
#include "app/host_agent_commands.h"
#include "app/host_agent_documents.h"
#include "app/manager_host.h"
#include "app/overloaded.h"
#include "app/record_lookups.h"
#include "app/room_release.h"
#include "app/workspace_windows.h"
#include "connections/store.h"
#include "json/digest.h"
#include "remote/host_administration.h"
#include "store/settings_file.h"
#include "store/settings_json.h"
#include "store/validation.h"
#include "text/case.h"
#include "text/white_space.h"

namespace kestrane::app {
namespace {

std::optional<store::GroupId> member_room(const store::Settings& settings, const WorkspaceFacts& facts,
                                          store::WorkspaceId workspace, store::AgentId agent) {
  return workspace_member_room(settings, facts.records, workspace, agent);
}

// Only ASCII letters are folded, so "Lab" equals "LAB" while names that differ in the case of an
// accented letter stay distinct. The sizes are compared first because std::equal reads as many
// characters from `b` as `a` has.
bool same_ascii_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return text::ascii_lower(x) == text::ascii_lower(y);
         });
}

// One part of a workspace that a command changed: what it held before and after.
template <class T>
struct ChangedPart {
  T before, after;
};

template <class T>
std::optional<ChangedPart<T>> changed_part(const T& before, const T& after) {
  // None for equal values is what lets an undo skip a part the command never touched.
  if (before == after) return std::nullopt;
  return ChangedPart<T>{before, after};
}

// Puts the part back only while it holds the command's value.
template <class T>
void put_back_part(T& current, const std::optional<ChangedPart<T>>& part) {
  // If a command renamed "A" to "B" and someone has since typed "C", the current value is no
  // longer "B", so "C" stays; had it still been "B", "A" would return.
  if (part && current == part->after) current = part->before;
}

// Turns absence into an empty optional, so that a missing entry can be compared like a value.
template <class K, class V>
std::optional<V> entry_of(const std::map<K, V>& entries, const K& key) {
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

// Compares two maps key by key, with an empty optional for a missing entry. From {1:x, 2:y} to
// {2:z, 3:w} it gives 1: x to none, 2: y to z, and 3: none to w.
template <class K, class V>
std::map<K, ChangedPart<std::optional<V>>> changed_entries(const std::map<K, V>& before, const std::map<K, V>& after) {
  std::map<K, ChangedPart<std::optional<V>>> changed;
  // This pass finds removed and altered entries: a removed key gives an empty `now`, which differs
  // from any value.
  for (const auto& [key, value] : before)
    if (auto now = entry_of(after, key); now != value) changed.emplace(key, ChangedPart<std::optional<V>>{value, now});
  // Added keys are invisible to the first pass, which walks only the old map.
  for (const auto& [key, value] : after)
    if (!before.contains(key)) changed.emplace(key, ChangedPart<std::optional<V>>{std::nullopt, value});
  return changed;
}

template <class K, class V>
void put_back_entry(std::map<K, V>& entries, const K& key, const ChangedPart<std::optional<V>>& part) {
  // Absence counts as a value here: when the command erased the entry, it is put back only while
  // the key is still missing, and an entry set since then is kept.
  if (entry_of(entries, key) != part.after) return;
  // No earlier value means the command added the entry, so undoing it is an erase, not the storing
  // of a default value.
  if (part.before) entries[key] = *part.before;
  else entries.erase(key);
}

// What one command changed in a workspace, part by part: the rooms' parts by the room's
// identity, the graph's by agent. The commands undone this way add and remove no room.
struct WorkspaceCommandChange {
  struct Room {
    store::GroupId id = 0;
    std::optional<ChangedPart<std::string>> name;
    std::optional<ChangedPart<std::size_t>> seats;
    // Two levels of optional: the outer one says whether the frame changed, the inner ones whether
    // the room had a frame before and after. Tidying a framed room gives a change from a frame to
    // none.
    std::optional<ChangedPart<std::optional<store::RoomFrame>>> frame;
  };
  store::WorkspaceId workspace = 0;
  std::optional<ChangedPart<std::string>> name, directory;
  std::vector<Room> rooms;
  std::map<store::AgentId, ChangedPart<std::optional<store::SpecialtySet>>> specialties;
  std::map<store::AgentId, ChangedPart<std::optional<store::Placement>>> positions;
  // Links and rules are lists without keys, so each is compared and put back whole. One later edit
  // to the links therefore keeps the entire current list from being undone, whereas specialties
  // and positions are judged agent by agent.
  std::optional<ChangedPart<std::vector<store::Link>>> links;
  std::optional<ChangedPart<std::vector<store::LinkRule>>> rules;
};

// Records the differences between two states of the same workspace. Names, seats and frames of
// rooms are stored by position, so each room is first matched by its id: a room at position 1
// before and 0 after has its frame under key 1 compared with the one under key 0.
WorkspaceCommandChange workspace_command_change(const store::Workspace& before, const store::Workspace& after) {
  WorkspaceCommandChange change;
  change.workspace = before.id;
  change.name = changed_part(before.name, after.name);
  change.directory = changed_part(before.directory, after.directory);
  for (std::size_t i = 0; i < before.group_ids.size(); ++i) {
    const auto j = room_id_position(after, before.group_ids[i]);
    // A room missing afterwards has no counterpart to compare, and the undo could not find it by
    // id either.
    if (!j) continue;
    WorkspaceCommandChange::Room room{before.group_ids[i], {}, {}, {}};
    // The names and seats are separate lists from the ids, so each position is checked against
    // both lists before it is read.
    if (i < before.groups.size() && *j < after.groups.size()) room.name = changed_part(before.groups[i], after.groups[*j]);
    if (i < before.seats.size() && *j < after.seats.size()) room.seats = changed_part(before.seats[i], after.seats[*j]);
    room.frame = changed_part(entry_of(before.room_frames, i), entry_of(after.room_frames, *j));
    // Rooms without a difference are left out, so the undo looks up just the rooms the command
    // touched.
    if (room.name || room.seats || room.frame) change.rooms.push_back(std::move(room));
  }
  change.specialties = changed_entries(before.collaboration.specialties, after.collaboration.specialties);
  change.positions = changed_entries(before.collaboration.positions, after.collaboration.positions);
  change.links = changed_part(before.collaboration.links, after.collaboration.links);
  change.rules = changed_part(before.collaboration.rules, after.collaboration.rules);
  return change;
}

// Takes back one command's change of a workspace after its write failed, frames after the
// change: only the parts it changed, and each only while it still holds the command's
// value. Putting back the whole workspace as it was would also take back what changed in
// it since (a command of a later write, the host user's own edit saved at once), and the
// next write would then leave that out of the file.
std::function<void(store::Settings&)> undo_workspace(const store::Workspace& before, const store::Workspace& after) {
  // The closure owns the change by value, because it may run after `before` and `after` are gone.
  // It holds ids rather than indexes or references, since the settings it is given later may have
  // gained, lost or reordered workspaces.
  return [change = workspace_command_change(before, after)](store::Settings& settings) {
    for (store::Workspace& w : settings.workspaces) {
      if (w.id != change.workspace) continue;
      put_back_part(w.name, change.name);
      put_back_part(w.directory, change.directory);
      for (const WorkspaceCommandChange::Room& room : change.rooms) {
        // The position is looked up again at undo time; a room deleted in the meantime is passed
        // over and the others are still put back.
        const auto at = room_id_position(w, room.id);
        if (!at) continue;
        if (*at < w.groups.size()) put_back_part(w.groups[*at], room.name);
        if (*at < w.seats.size()) put_back_part(w.seats[*at], room.seats);
        // The frame is keyed by the room's present position, not by the one it had when the
        // command ran.
        if (room.frame) put_back_entry(w.room_frames, *at, *room.frame);
      }
      for (const auto& [agent, part] : change.specialties) put_back_entry(w.collaboration.specialties, agent, part);
      for (const auto& [agent, part] : change.positions) put_back_entry(w.collaboration.positions, agent, part);
      put_back_part(w.collaboration.links, change.links);
      put_back_part(w.collaboration.rules, change.rules);
    }
  };
}

// What a change adds to the document's file text: the workspace is an entry of the
// document's list of workspaces.
std::size_t workspace_growth(const store::Workspace& before, const store::Workspace& after) {
  // Shrinking counts as no growth, and the test before the subtraction keeps the unsigned result
  // from wrapping: 1200 to 1260 bytes gives 60, 1260 to 1200 gives 0.
  const std::size_t was = store::indented_bytes_at(before, 2), is = store::indented_bytes_at(after, 2);
  return is > was ? is - was : 0;
}

// Validates and saves the document with the workspace at `index` changed; on failure the
// workspace goes back to `before` and the result says why (`failed` is the kind of a
// failed save).
// Off the frame (`storage.defers()`) the change is checked as the save would check it,
// on its own workspace and against the file's limit with what the workspace grew by, so
// that a refusal is this command's alone; then it is handed over with an undo that puts
// back what it changed, by identity, since the write ends frames later.
DispatchResult save_workspace_or(store::Settings& settings, const Storage& storage, std::size_t index,
                                 store::Workspace before, DispatchKind failed, std::string_view done) {
  // In this branch `applied` means accepted for a later write. Every refusal below puts the
  // workspace back itself, since nothing has been queued yet that could undo it.
  if (storage.defers()) {
    if (auto valid = store::validate_workspace_record(settings, index); !valid) {
      settings.workspaces[index] = std::move(before);
      return refused(valid.error());
    }
    // Measured while the settings still hold the changed workspace; after the restore below there
    // would be no difference left to measure.
    const std::size_t grows = workspace_growth(before, settings.workspaces[index]);
    if (!storage.fits(grows)) {
      // Refused, not uncertain: nothing was written.
      settings.workspaces[index] = std::move(before);
      return refused("Could not save settings: " + std::string(store::kSettingsTooLarge));
    }
    // The undo is built from both states while both still exist. Whether a failed write counts as
    // uncertain travels along as a flag, because this call will have returned long before the
    // write ends.
    DeferredSave save{undo_workspace(before, settings.workspaces[index]), failed == DispatchKind::Uncertain, true};
    save.grows = grows;
    storage.deferred->push_back(std::move(save));
    return applied(done);
  }
  // The immediate path checks the whole document, since the whole document is what gets written;
  // the deferred path above checks the one workspace.
  if (auto valid = store::validate_settings(settings); !valid) {
    settings.workspaces[index] = std::move(before);
    return refused(valid.error());
  }
  // With storage that does not save, the change stays in memory and is still reported as applied.
  if (storage.saves()) {
    if (auto saved = storage.save(settings); !saved) {
      // No frame has passed since the copy was taken, so putting the whole workspace back cannot
      // lose anyone else's edit here.
      settings.workspaces[index] = std::move(before);
      return {failed, "Could not save settings: " + saved.error()};
    }
  }
  return applied(done);
}

bool valid_frame(const store::RoomFrame& frame) {
  // The finiteness test is needed beside the range test, because NaN compares false with every
  // limit and would pass as a position. Exactly 100000 in either direction is still accepted.
  for (float v : frame)
    if (!std::isfinite(v) || std::fabs(v) > 100000.0f) return false;
  // The third and fourth numbers must be above zero, while the first two may be zero or negative.
  return frame[2] > 0.0f && frame[3] > 0.0f;
}

// Rename, desk count, frame and tidying of the rooms: the whole document is copied first;
// a failed save puts it back, and since a save that failed may still have reached the
// disk, the result is uncertain.
DispatchResult room_layout(store::Settings& settings, const Storage& storage, const WorkspaceFacts& facts,
                           std::size_t index, const actions::RoomAction& action) {
  store::Workspace& w = settings.workspaces[index];
  std::optional<std::size_t> room;
  const bool tidy = std::holds_alternative<actions::room::Tidy>(action);
  // Tidying concerns all rooms and names none, so `room` stays empty for it; the handlers that
  // dereference `room` run only after the lookup succeeded.
  if (!tidy) {
    const store::GroupId group = std::visit(
        [](const auto& a) -> store::GroupId {
          // The lookup compiles for every kind of room action: one without a `group` member yields
          // 0, which is then looked up like any other id.
          if constexpr (requires { a.group; }) return a.group;
          else return 0;
        },
        action);
    room = room_id_position(w, group);
    if (!room) return refused(host_text::kRoomGone);
  }
  // Only this workspace changes: its copy is what a failed save puts back.
  store::Workspace before = w;
  // Each handler either returns a refusal before it writes to `w`, or changes `w` and returns
  // none. A handler that refused after writing would leave the change behind, because the early
  // return below does not restore `before`.
  std::optional<DispatchResult> refusal = std::visit(
      Overloaded{
          [&](const actions::room::Rename& a) -> std::optional<DispatchResult> {
            // Trimming comes before the length and uniqueness tests, so a name of blanks counts as
            // empty and surrounding blanks cannot make a duplicate look unique. The limit is in
            // bytes, so text outside ASCII reaches it with fewer characters.
            const std::string_view name = text::trim_white_space(a.name);
            if (name.empty() || name.size() > 100) return refused(host_text::kRoomNameRule);
            // The room itself is skipped, which allows a change of case alone, such as "Lab" to
            // "LAB".
            for (std::size_t i = 0; i < w.groups.size(); ++i)
              if (i != *room && same_ascii_folded(w.groups[i], name)) return refused(host_text::kRoomNameRule);
            w.groups[*room] = std::string(name);
            return std::nullopt;
          },
          [&](const actions::room::Seats& a) -> std::optional<DispatchResult> {
            if (a.count < 1 || a.count > store::kMaxDesksPerRoom) return refused(host_text::kDeskRange);
            // A room for which the facts hold no occupancy counts as empty.
            const std::size_t occupied = *room < facts.occupancy.size() ? facts.occupancy[*room] : 0;
            // With 3 places occupied or reserved, a count of 2 is refused and 3 is accepted.
            if (a.count < occupied)
              return refused("This room needs at least " + std::to_string(occupied) +
                             " desks for occupied or reserved agents");
            if (*room >= w.seats.size()) return refused(host_text::kRoomGone);
            w.seats[*room] = static_cast<std::size_t>(a.count);
            return std::nullopt;
          },
          [&](const actions::room::Place& a) -> std::optional<DispatchResult> {
            if (!valid_frame(a.frame)) return refused(host_text::kInvalidFrame);
            // Frames are keyed by the room's position in the workspace, not by its id; a room
            // without a frame gets its first one here.
            w.room_frames[*room] = a.frame;
            return std::nullopt;
          },
          [&](const actions::room::Tidy&) -> std::optional<DispatchResult> {
            // Drops the stored frames of all rooms in this workspace; names and desk counts stay.
            w.room_frames.clear();
            return std::nullopt;
          },
          [&](const auto&) -> std::optional<DispatchResult> { return refused(host_text::kNoDispatcher); },
      },
      action);
  if (refusal) return *refusal;
  return save_workspace_or(settings, storage, index, std::move(before), DispatchKind::Uncertain, host_text::kRoomsSaved);
}

DispatchResult workspace_settings(store::Settings& settings, const Storage& storage, std::size_t index,
                                  const actions::WorkspaceSettings& a) {
  const std::string_view name = text::trim_white_space(a.name);
  const std::string_view directory = text::trim_white_space(a.directory);
  if (name.empty() || name.size() > 100 || directory.empty()) return refused(host_text::kWorkspaceRule);
  // Names must be unique among the host's workspaces apart from ASCII case. The folder only has to
  // be non-empty, and two workspaces may name the same one.
  for (std::size_t i = 0; i < settings.workspaces.size(); ++i)
    if (i != index && same_ascii_folded(settings.workspaces[i].name, name)) return refused(host_text::kWorkspaceRule);
  store::Workspace before = settings.workspaces[index];
  settings.workspaces[index].name = std::string(name);
  settings.workspaces[index].directory = std::string(directory);
  // Unlike the room commands, a failed save is reported as refused.
  return save_workspace_or(settings, storage, index, std::move(before), DispatchKind::Refused,
                           host_text::kWorkspaceSaved);
}

// The gate, the admitted workspace and its digest, with each command's own texts; the
// workspace's index when all three hold.
struct Admission {
  std::string_view gate, missing, stale;
};
// Maps the type of an action to its refusal texts at compile time. An empty result marks an action
// that does not go through this admission, which execute_workspace_command turns into a refusal.
std::optional<Admission> admission_of(const actions::Action& action) {
  using namespace host_text;
  return std::visit(
      [](const auto& a) -> std::optional<Admission> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, actions::AgentSpecialties>) return Admission{kSettingsGate, kWorkspaceGone, kRolesStale};
        else if constexpr (std::is_same_v<A, actions::AgentPlacement>)
          return Admission{kSettingsGate, kWorkspaceGone, kPlacementStale};
        else if constexpr (std::is_same_v<A, actions::Collaboration>) return Admission{kSettingsGate, kWorkspaceGone, kGraphStale};
        else if constexpr (std::is_same_v<A, actions::WorkspaceSettings>)
          return Admission{kSettingsGate, kWorkspaceGone, kSettingsStale};
        else if constexpr (std::is_same_v<A, actions::DeleteWorkspace>) return Admission{kSettingsGate, kWorkspaceGone, kDeleteStale};
        else if constexpr (std::is_same_v<A, actions::Room>) return Admission{kRoomGate, kWorkspaceUnavailable, kRoomsStale};
        else return std::nullopt;
      },
      action);
}

// The view points into the action, so it must not outlive it. An action with no revision, or one
// that is not text, gives an empty view, which never equals a digest and so ends as stale.
std::string_view expected_revision(const actions::Action& action) {
  return std::visit(
      [](const auto& a) -> std::string_view {
        if constexpr (requires { a.expected_revision; }) {
          if constexpr (std::is_convertible_v<decltype(a.expected_revision), std::string_view>)
            return a.expected_revision;
        }
        return {};
      },
      action);
}

std::expected<std::size_t, DispatchResult> admit(const store::Settings& settings, const Storage& storage,
                                                 store::WorkspaceId admitted, const actions::Action& action,
                                                 const Admission& texts) {
  // The order decides which text the caller sees: storage first, then existence, then staleness.
  // The digest can only be taken once the workspace has been found.
  if (!storage.saving_enabled) return std::unexpected(refused(texts.gate));
  const auto index = workspace_position(settings, admitted);
  if (!index) return std::unexpected(refused(texts.missing));
  // The digest covers the whole workspace, so a change to any part of it makes an older revision
  // stale, even if the command concerns another part.
  if (cached_workspace_fingerprint(settings.workspaces[*index]) != expected_revision(action))
    return std::unexpected(refused(texts.stale));
  // The index holds only as long as the list of workspaces does not change, so callers use it
  // within the same command.
  return *index;
}

}  // namespace

std::optional<store::GroupId> workspace_member_room(const store::Settings& settings,
                                                    const manager::ManagerSnapshot* records,
                                                    store::WorkspaceId workspace, store::AgentId agent) {
  // The manager's record wins over the kept profile: if the record says room 4 and the profile
  // room 2, the answer is 4. Without records, or without a record for this agent, the profiles
  // decide.
  if (records)
    if (const manager::AgentRecord* record = manager::find_workspace_agent(*records, workspace, agent))
      return record->group_id;
  // Id 0 never matches, so a profile that carries no agent identity cannot make a member.
  for (const store::ConversationProfile& kept : settings.conversations)
    if (kept.agent_id == agent && kept.agent_id != 0 && kept.workspace_id == workspace) return kept.group_id;
  return std::nullopt;
}

std::optional<HostConversation> find_host_conversation(App& app, store::WorkspaceId admitted, store::AgentId agent,
                                                       std::uint64_t generation, bool running) {
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    StructuredAgent* c = as_structured(app.conversations[i].get());
    // The generation must match as well as the agent, so a command meant for an earlier run of the
    // agent does not reach its successor.
    if (!c || c->agent_id() != agent || c->conversation().generation != generation) continue;
    // The conversation stores a workspace index, while the command carries an id; the index is
    // checked against the list before its id is compared.
    if (c->workspace() >= app.settings.workspaces.size() || app.settings.workspaces[c->workspace()].id != admitted)
      continue;
    if (running && c->stopped()) continue;
    // Membership depends only on the workspace and the agent, so no later conversation could pass
    // and the search ends here.
    if (!workspace_member_room(app.settings, &manager_runtime(app).snapshot, admitted, agent)) return std::nullopt;
    // Both the position and the pointer refer to the live list, so they are for use at once and
    // not for keeping across changes to it.
    return HostConversation{i, c};
  }
  return std::nullopt;
}

std::optional<DispatchResult> check_provider_revision(App& app, store::WorkspaceId admitted, store::AgentId agent,
                                                      std::string_view expected, std::string_view stale) {
  auto revision = host_provider_revision(app, admitted, agent);
  if (!revision) return refused(revision.error());
  // An empty revision is stale even when the command's is empty too; equality alone would let two
  // missing revisions match.
  if (revision->empty() || *revision != expected) return refused(stale);
  return std::nullopt;
}

std::string fingerprint_workspace(const store::Workspace& workspace) {
  return json::revision_digest(workspace);
}

const std::string& cached_workspace_fingerprint(const store::Workspace& workspace) {
  // One entry per workspace, so that a frame digesting several of them (the campus of one,
  // the card of an agent of another, a frame of viewer commands to many workspaces) does
  // not recompute each every frame. The bound holds every workspace a frame of viewer
  // commands may name; beyond it the least recently used goes, never the whole cache (a
  // frame naming more workspaces than the bound would otherwise digest each every time).
  struct Digested {
    // A full copy, compared by value on each call: that costs less than digesting again and needs
    // no change notice from the code that edits workspaces.
    store::Workspace workspace;
    std::string digest;
    std::uint64_t used = 0;
  };
  static constexpr std::size_t kBound = 2 * remote::kHostRequestsPerFrame;
  static std::map<store::WorkspaceId, Digested> cache;
  static std::uint64_t clock = 0;
  auto it = cache.find(workspace.id);
  if (it == cache.end()) {
    // Room is made only when a new id comes in, so the cache never exceeds the bound. With last
    // uses 7, 9 and 12, the entry used at 7 goes.
    if (cache.size() >= kBound)
      cache.erase(std::min_element(cache.begin(), cache.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
    it = cache.emplace(workspace.id, Digested{workspace, fingerprint_workspace(workspace)}).first;
  } else if (!(it->second.workspace == workspace)) {
    // The copy and the digest are replaced together; a new copy beside the old digest would make
    // later calls return the old digest as current.
    it->second.workspace = workspace;
    it->second.digest = fingerprint_workspace(workspace);
  }
  // Hits count as use too, which is what makes the eviction least recently used rather than oldest
  // first.
  it->second.used = ++clock;
  return it->second.digest;
}

DispatchResult execute_workspace_command(store::Settings& settings, const Storage& storage,
                                         const WorkspaceFacts& facts, store::WorkspaceId admitted,
                                         const actions::Action& action) {
  const std::optional<Admission> texts = admission_of(action);
  // Workspace deletion has admission texts but needs the App, so it is turned away before
  // admission, as are room creation and deletion below. execute_host_command handles these three
  // itself.
  if (!texts || std::holds_alternative<actions::DeleteWorkspace>(action)) return refused(host_text::kNoDispatcher);
  if (const auto* room = std::get_if<actions::Room>(&action);
      room && (std::holds_alternative<actions::room::Create>(room->action) ||
               std::holds_alternative<actions::room::Delete>(room->action)))
    return refused(host_text::kNoDispatcher);
  auto index = admit(settings, storage, admitted, action, *texts);
  if (!index) return index.error();
  store::Workspace& workspace = settings.workspaces[*index];
  return std::visit(
      Overloaded{
          [&](const actions::AgentSpecialties& a) {
            store::Workspace before = workspace;
            const store::SpecialtySet roles(a.roles.begin(), a.roles.end());
            if (auto set = store::set_agent_specialties(workspace.collaboration, a.agent, roles,
                                                        member_room(settings, facts, admitted, a.agent).has_value());
                !set)
              return refused(set.error());
            return save_workspace_or(settings, storage, *index, std::move(before), DispatchKind::Refused,
                                     host_text::kRolesSaved);
          },
          [&](const actions::AgentPlacement& a) {
            // The placement counts as in the room only if the room exists in this workspace and is
            // the agent's current one. For an agent that is no member, the empty optional equals
            // no group.
            const bool in_room = room_id_position(workspace, a.group) && member_room(settings, facts, admitted, a.agent) == a.group;
            store::Workspace before = workspace;
            if (auto set = store::set_agent_placement(workspace.collaboration, a.agent,
                                                      store::Placement{a.group, a.x, a.y}, in_room);
                !set)
              return refused(set.error());
            return save_workspace_or(settings, storage, *index, std::move(before), DispatchKind::Refused,
                                     host_text::kPositionSaved);
          },
          [&](const actions::Collaboration& a) {
            // Members are the union of the manager's agents and the kept profiles of this
            // workspace, so a graph may name a saved agent that the manager has not recorded.
            std::set<store::AgentId> members;
            if (facts.records)
              for (const manager::AgentRecord& agent : facts.records->agents)
                if (agent.workspace_id == admitted) members.insert(agent.id);
            for (const store::ConversationProfile& kept : settings.conversations)
              if (kept.agent_id != 0 && kept.workspace_id == admitted) members.insert(kept.agent_id);
            if (auto valid = store::validate_collaboration_graph(a.graph, {&members, std::nullopt}); !valid)
              return refused(valid.error());
            // Only a position that is new or moved must name the agent's room now.
            for (const auto& [agent, placement] : a.graph.positions) {
              const auto& current = workspace.collaboration.positions;
              // If an agent has moved from room 2 to room 5, its stored position still names room
              // 2. Sent back unchanged, that position does not block an edit of a link elsewhere;
              // with new coordinates in room 2 it is refused.
              if (auto it = current.find(agent); it != current.end() && it->second == placement) continue;
              if (member_room(settings, facts, admitted, agent) != placement.group) return refused(host_text::kAgentMoved);
            }
            // Copied only after all checks, so the refusals above have nothing to restore.
            store::Workspace before = workspace;
            // The graph is replaced as a whole: specialties, positions, links and rules missing
            // from the command's graph are dropped.
            workspace.collaboration = a.graph;
            return save_workspace_or(settings, storage, *index, std::move(before), DispatchKind::Refused,
                                     host_text::kGraphSaved);
          },
          [&](const actions::WorkspaceSettings& a) { return workspace_settings(settings, storage, *index, a); },
          [&](const actions::Room& a) { return room_layout(settings, storage, facts, *index, a.action); },
          [](const auto&) { return refused(host_text::kNoDispatcher); },
      },
      action);
}

namespace {

WorkspaceFacts app_workspace_facts(const App& app, std::optional<std::size_t> index) {
  WorkspaceFacts facts;
  // A pointer into the application's manager state, not a copy, so the facts are for the current
  // command only.
  facts.records = &manager_runtime(app).snapshot;
  // Without a workspace there are no rooms to count; execute_workspace_command then refuses during
  // admission, before occupancy is read.
  if (!index) return facts;
  // Gathered once and used for every room, so all the counts describe the same moment.
  const LivePlaces live = app_live_places(app);
  const ManagerFacts manager = app_manager_facts(app);
  for (std::size_t room = 0; room < app.settings.workspaces[*index].groups.size(); ++room)
    facts.occupancy.push_back(room_occupancy(live, manager, *index, room));
  return facts;
}

// Expects a creation or a deletion: std::get below throws for any other room action, and
// execute_host_command passes only these two.
DispatchResult create_or_delete_room(App& app, std::size_t index, const actions::RoomAction& action) {
  if (const auto* create = std::get_if<actions::room::Create>(&action)) {
    auto made = create_room(app.settings, app_storage(app), index, create->name);
    if (!made) return refused(made.error());
    return applied(host_text::kRoomCreated);
  }
  const auto& del = std::get<actions::room::Delete>(action);
  const auto room = room_id_position(app.settings.workspaces[index], del.group);
  if (!room) return refused(host_text::kRoomGone);
  // Both the occupancy and the manager's hold on the room are checked before anything is deleted,
  // so either refusal leaves the room as it was.
  if (room_occupancy(app_live_places(app), app_manager_facts(app), index, *room) != 0)
    return refused(host_text::kRoomOccupied);
  if (auto held = check_room_manager_released(app, index, *room)) return refused(*held);
  delete_room_from_app(app, index, *room);
  // The deletion reports through the status line; the room still listed means it failed.
  const auto& ids = app.settings.workspaces[index].group_ids;
  // Searched by id, because positions may have shifted with the deletion.
  if (std::find(ids.begin(), ids.end(), del.group) != ids.end()) return refused(app.status);
  return applied(host_text::kRoomDeleted);
}

// The metadata is parsed here for the checks alone; add_connection receives the command's own
// config.
DispatchResult register_connection(App& app, store::WorkspaceId admitted, const actions::RegisterConnection& a) {
  auto config = connections::read_connection_config(a.config);
  if (!config) return refused(host_text::kInvalidConnection);
  if (config->workspace_id != admitted) return refused(host_text::kConnectionElsewhere);
  const manager::ManagerSnapshot& records = manager_runtime(app).snapshot;
  // Denied agents are checked like allowed ones. Both must be in the manager's records, so a kept
  // profile is not enough here, unlike in workspace_member_room.
  for (const auto* agents : {&config->allowed_agents, &config->denied_agents})
    for (store::AgentId agent : *agents)
      if (!manager::find_workspace_agent(records, admitted, agent)) return refused(host_text::kGrantElsewhere);
  if (auto failed = add_connection(app, a.config, true)) return refused(*failed);
  return applied(host_text::kConnectionRegistered);
}

}  // namespace

DispatchResult execute_host_command(App& app, store::WorkspaceId admitted, const actions::Action& action) {
  const Storage storage = app_storage(app);
  if (const auto* room = std::get_if<actions::Room>(&action);
      room && (std::holds_alternative<actions::room::Create>(room->action) ||
               std::holds_alternative<actions::room::Delete>(room->action))) {
    // Dereferencing is sound because admission_of has texts for every room action, and likewise
    // for the workspace deletion below.
    auto index = admit(app.settings, storage, admitted, action, *admission_of(action));
    if (!index) return index.error();
    return create_or_delete_room(app, *index, room->action);
  }
  if (std::holds_alternative<actions::DeleteWorkspace>(action)) {
    auto index = admit(app.settings, storage, admitted, action, *admission_of(action));
    if (!index) return index.error();
    if (auto failed = delete_workspace_from_app(app, *index)) return refused(*failed);
    return applied(host_text::kWorkspaceDeleted);
  }
  if (is_terminal_command(action)) return execute_terminal_command(app, admitted, action);
  if (is_provider_command(action)) return execute_provider_command(app, admitted, action);
  if (const auto* connection = std::get_if<actions::RegisterConnection>(&action))
    return register_connection(app, admitted, *connection);
  if (is_agent_command(action)) return execute_agent_command(app, admitted, action);
  // The position may be empty here; the facts then carry no occupancy, and the admission inside
  // does its own lookup and gives the refusal.
  return execute_workspace_command(app.settings, storage, app_workspace_facts(app, workspace_position(app.settings, admitted)),
                                   admitted, action);
}

}  // namespace kestrane::app
