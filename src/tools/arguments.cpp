/*
 * Turns the JSON arguments of the agent tools into typed records, then tests their values. The
 * Record and Enum specialisations describe the accepted keys, and the read functions hand the
 * parsed value to json::read_value or to the manager's own readers. The validate functions then
 * bound the contents of a launch or a message without looking at any other state. A move is
 * checked against a manager snapshot instead, which turns its agent and room names into ids.
 */
#include "tools/arguments.h"

#include <array>

#include "json/record.h"
#include "manager/records/commands_json.h"
#include "manager/formats/status.h"
#include "store/text.h"

namespace kestrane::json {

template <>
struct Record<tools::Launch> {
  using T = tools::Launch;
  static constexpr std::string_view name = "Launch";
  static constexpr Unknown unknown = Unknown::refuse;
  // Each second spelling is listed beside its field's own key.
  static constexpr std::array<std::string_view, 11> accepted{
      "provider", "name", "group", "room", "model", "count", "prompt", "task",
      "room_manager", "expected_manager_revision", "reasoning_effort"};
  // Only group and task lack the defaulted mark, and they are the two with a second spelling.
  // Reading is no proof of a usable launch: an empty provider or name is turned down later, by
  // validate_launch_arguments.
  static constexpr auto fields = Fields{field<&T::provider>("provider", defaulted),
                                            field<&T::name>("name", defaulted),
                                            field<&T::group>("group", alias("room")),
                                            field<&T::model>("model", defaulted),
                                            field<&T::count>("count", defaulted | usize),
                                            field<&T::task>("task", alias("prompt")),
                                            field<&T::room_manager>("room_manager", defaulted),
                                            field<&T::expected_manager_revision>("expected_manager_revision", defaulted),
                                            field<&T::reasoning_effort>("reasoning_effort", defaulted)};
};

template <>
struct Record<tools::Message> {
  using T = tools::Message;
  static constexpr std::string_view name = "Message";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::agent>("agent"), field<&T::text>("text"),
                 field<&T::correlation_id>("correlation_id", optional_defaulted),
                 field<&T::reply_to_delivery_id>("reply_to_delivery_id", optional_defaulted)};
};

template <>
struct Record<tools::MoveAgent> {
  using T = tools::MoveAgent;
  static constexpr std::string_view name = "MoveAgent";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::agent>("agent"), field<&T::from_room>("from_room"),
                                            field<&T::room>("room"), field<&T::reason>("reason")};
};

// The names are matched to the enumerators by position, stop first and interrupt second, so a
// change to either list must be made in both.
template <>
struct Enum<tools::AgentControlOperation> {
  static constexpr std::array<std::string_view, 2> names{"stop", "interrupt"};
};

template <>
struct Record<tools::AgentControlRequest> {
  using T = tools::AgentControlRequest;
  static constexpr std::string_view name = "AgentControlRequest";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::operation>("operation"), field<&T::agent>("agent"), field<&T::reason>("reason")};
};

}  // namespace kestrane::json

namespace kestrane::tools {
namespace {

// The limit is inclusive and counts bytes of the untrimmed text: 40 two-byte characters just fill
// a limit of 80, and blanks at the ends use it up too.
bool filled_within(std::string_view text, std::size_t limit) {
  return !store::is_blank(text) && text.size() <= limit;
}

}  // namespace

json::Result<manager::ManagerCommand> read_task_arguments(json::Value arguments) {
  // The size test refuses a second member beside "command", and the contains test refuses a single
  // member of another name. Past this point the lookup below finds a member that is there.
  if (!arguments.is_object() || arguments.size() != 1 || !arguments.contains("command")) {
    return std::unexpected(json::Error{std::string(kOneCommandRefusal)});
  }
  return manager::read_manager_command_from_json_value(std::move(arguments["command"]));
}
json::Result<manager::WorkerReport> read_report_arguments(json::Value arguments) {
  return manager::read_worker_report(std::move(arguments));
}
json::Result<manager::CollaborationRequest> read_collaboration_arguments(json::Value arguments) {
  return manager::read_collaboration_request(std::move(arguments));
}
json::Result<manager::RoleRequest> read_manager_arguments(json::Value arguments) {
  return manager::read_role_request_from_json_value(std::move(arguments));
}

json::Result<Launch> read_launch_arguments(json::Value arguments) { return json::read_value<Launch>(std::move(arguments)); }
json::Result<Message> read_message_arguments(json::Value arguments) {
  return json::read_value<Message>(std::move(arguments));
}
json::Result<MoveAgent> read_move_agent_arguments(json::Value arguments) {
  return json::read_value<MoveAgent>(std::move(arguments));
}
json::Result<AgentControlRequest> read_agent_control_arguments(json::Value arguments) {
  return json::read_value<AgentControlRequest>(std::move(arguments));
}

std::optional<std::string> validate_launch_arguments(const Launch& launch) {
  const std::string_view p = launch.provider;
  const bool known_provider = p == "codex" || p == "kiro" || p == "cursor" || p == "opencode";
  // An empty model or reasoning_effort passes, since only their upper lengths are tested, while a
  // blank name, group or task fails. A launch that asks for a room manager must start exactly one
  // agent: count 3 with room_manager set is refused, count 1 is accepted. Whether the group exists
  // is not looked up here.
  const bool ok = known_provider && filled_within(launch.name, 80) && !store::is_blank(launch.group) &&
                  launch.model.size() <= 120 && launch.count >= 1 && launch.count <= 15 &&
                  filled_within(launch.task, 16384) && (launch.count == 1 || !launch.room_manager) &&
                  launch.reasoning_effort.size() <= 80;
  if (ok) return std::nullopt;
  return std::string(kLaunchRefusal);
}

std::optional<std::string> validate_message_arguments(const Message& message) {
  bool ok = filled_within(message.agent, 100) && filled_within(message.text, 16384);
  // An absent correlation ID passes; one that is present must hold 1 to 128 bytes, all ASCII.
  if (ok && message.correlation_id) {
    const auto& id = *message.correlation_id;
    ok = !id.empty() && id.size() <= 128;
    // The unsigned type matters: where char is signed, a byte such as 0xC3 would be negative and
    // pass the comparison with 0x80.
    for (unsigned char byte : id) ok = ok && byte < 0x80;
  }
  if (ok) return std::nullopt;
  return std::string(kMessageRefusal);
}

// Counts all matches instead of stopping at the first, so a duplicate name is refused just like an
// unknown one: two rooms called "build" in the workspace give 2 matches and no id. Rooms of that
// name in other workspaces do not count.
std::expected<std::uint64_t, std::string> find_room_id_by_name(std::span<const manager::GroupRecord> rooms,
                                                              std::uint64_t workspace, std::string_view name) {
  std::optional<std::uint64_t> found;
  std::size_t matches = 0;
  for (const auto& room : rooms)
    if (room.workspace_id == workspace && room.display_name == name) {
      found = room.id;
      ++matches;
    }
  if (matches != 1) return std::unexpected(std::string("Room name must identify exactly one room in this workspace"));
  return *found;
}

// The first check that fails decides the text returned, and nothing is changed on any path. The
// pointers kept along the way point into the snapshot and are used only within this call; the
// result carries plain ids.
std::expected<ResolvedMove, std::string> resolve_room_by_name(const MoveAgent& move,
                                                              const manager::ManagerSnapshot& snapshot,
                                                              std::uint64_t caller, std::uint64_t workspace) {
  for (std::string_view text : {std::string_view(move.agent), std::string_view(move.from_room),
                                std::string_view(move.room), std::string_view(move.reason)})
    if (!filled_within(text, 1024))
      return std::unexpected(std::string("Supply agent, from_room, room and a reason (1–1024 bytes each)"));
  const manager::ManagerRecord* role = nullptr;
  // The first running record of the caller in this workspace is the one whose scope limits the
  // move further down.
  for (const auto& manager : snapshot.managers)
    if (manager.agent_id == caller && manager::scope_workspace(manager.scope) == workspace &&
        manager.state == manager::ManagerRunState::Running) {
      role = &manager;
      break;
    }
  if (!role) return std::unexpected(std::string("A running manager in this workspace is required"));
  const manager::AgentRecord* agent = nullptr;
  std::size_t matches = 0;
  // Agents that are not live are skipped, so an old record with the same display name does not
  // make the name ambiguous.
  for (const auto& candidate : snapshot.agents)
    if (manager::is_live_agent(candidate) && candidate.workspace_id == workspace &&
        candidate.display_name == move.agent) {
      agent = &candidate;
      ++matches;
    }
  if (matches != 1)
    return std::unexpected(std::string("Agent must identify exactly one live worker in this workspace"));
  // Any manager record of the agent blocks the move, whatever its state or workspace. This also
  // keeps a caller from moving itself, because the caller has such a record.
  for (const auto& manager : snapshot.managers)
    if (manager.agent_id == agent->id)
      return std::unexpected(std::string("Reassign or remove the agent's manager role before moving it"));
  auto from = find_room_id_by_name(snapshot.groups, workspace, move.from_room);
  if (!from) return std::unexpected(from.error());
  auto to = find_room_id_by_name(snapshot.groups, workspace, move.room);
  if (!to) return std::unexpected(to.error());
  // The from_room given by the caller must still be where the agent is. If it resolves to room 4
  // while the snapshot has the agent in room 7, the caller acted on an outdated view and must look
  // again.
  if (agent->group_id != *from)
    return std::unexpected(std::string("Agent room changed; inspect and retry with its current from_room"));
  // get_if gives null for a scope other than a single room, so such managers skip this test. For a
  // room manager only the source room is tied to its scope; the destination may be another room of
  // the workspace.
  if (const auto* room = std::get_if<manager::GroupScope>(&role->scope); room && room->group_id != *from)
    return std::unexpected(std::string("Room managers may transfer only workers currently in their own room"));
  return ResolvedMove{agent->id, *from, *to};
}

}  // namespace kestrane::tools
