// The argument records of the tools that launch, message, move and stop agents, their
// readers (unknown and repeated members refused), and the checks that run before any of
// those tools acts. Every check is a pure function: it passes or returns one fixed text.
//
// Lengths are UTF-8 bytes of the text as given; a text is blank when nothing but Unicode
// white space is left after trimming; names are compared byte for byte.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/content.h"
#include "json/error.h"
#include "manager/records/commands.h"
#include "manager/formats/snapshot.h"
#include "manager/tools/tool_engine.h"
#include "tools/catalogue.h"

namespace kestrane::tools {

// The arguments of kestrane_launch; "room" is read as `group` and "prompt" as `task`.
// The manager's engine takes them as they are read.
using Launch = manager::LaunchArguments;

// The arguments of kestrane_message.
using Message = manager::MessageArguments;

// The arguments of kestrane_move_agent.
struct MoveAgent {
  std::string agent;
  std::string from_room;
  std::string room;
  std::string reason;
};

enum class AgentControlOperation { stop, interrupt };

// The arguments of kestrane_agent.
struct AgentControlRequest {
  AgentControlOperation operation = AgentControlOperation::stop;
  std::string agent;
  std::string reason;
};

// The records of the manager tools. Each reads the call's parsed arguments and gives the
// record or the refusal text the agent receives; none acts.
inline constexpr std::string_view kOneCommandRefusal = "Supply exactly one command object";
// kestrane_task: an object with exactly one member, "command", holding the command.
json::Result<manager::ManagerCommand> read_task_arguments(json::Value arguments);
json::Result<manager::WorkerReport> read_report_arguments(json::Value arguments);
json::Result<manager::CollaborationRequest> read_collaboration_arguments(json::Value arguments);
json::Result<manager::RoleRequest> read_manager_arguments(json::Value arguments);

json::Result<Launch> read_launch_arguments(json::Value arguments);
json::Result<Message> read_message_arguments(json::Value arguments);
json::Result<MoveAgent> read_move_agent_arguments(json::Value arguments);
json::Result<AgentControlRequest> read_agent_control_arguments(json::Value arguments);

inline constexpr std::string_view kLaunchRefusal =
    "Supply a name, existing room, provider model ID (or empty default), 1–15 agents and a task up to 16 KiB";
inline constexpr std::string_view kMessageRefusal =
    "Supply an agent, message up to 16 KiB, and optional correlation ID up to 128 bytes";

// Nothing when the arguments pass; otherwise the refusal text.
std::optional<std::string> validate_launch_arguments(const Launch& launch);
std::optional<std::string> validate_message_arguments(const Message& message);

struct ResolvedMove {
  std::uint64_t agent_id = 0;
  std::uint64_t from_room = 0;
  std::uint64_t to_room = 0;
  bool operator==(const ResolvedMove&) const = default;
};

// The checks of a move, in order, against the live manager snapshot: the caller is a
// running manager of the workspace, the agent names exactly one live agent record there
// (live as in manager::is_live_agent), and so on. The identified agent and rooms, or the
// refusal text.
std::expected<ResolvedMove, std::string> resolve_room_by_name(const MoveAgent& move,
                                                              const manager::ManagerSnapshot& snapshot,
                                                              std::uint64_t caller, std::uint64_t workspace);

// The one room of the workspace with that name, or the refusal text.
std::expected<std::uint64_t, std::string> find_room_id_by_name(std::span<const manager::GroupRecord> rooms,
                                                              std::uint64_t workspace, std::string_view name);

}  // namespace kestrane::tools
