// An agent's status and role as every view shows them: the campus and its cards, the hover
// card, the manager window and the workspace projection a host sends to its viewers, who
// read it back. One word table of each, headless and below all of them, so that a viewer's
// window reads the projection with the words the host wrote.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/content.h"
#include "json/record.h"

namespace kestrane::store {

enum class AgentStatus : std::uint8_t {
  Ready, Connecting, Working, Complete, Approval, Error, Quota, Paused, Offline, Terminal,
};
inline constexpr std::size_t kAgentStatusCount = 10;

// "Ready", "Turn finished", "Needs approval"...; empty for Terminal (no card text).
std::string_view status_card_text(AgentStatus s);
// The JSON names: "Ready", "Complete", "Approval", "Error", "Quota", "Terminal"...
std::string_view status_to_json(AgentStatus s);
// Reads a JSON string naming the status, or an object with a single key naming it (its
// value null). Names are case-sensitive; an unknown one fails with the JSON reader's
// "unknown variant" error listing the ten names.
std::expected<AgentStatus, std::string> status_from_json(const json::Value& value);
// The same from JSON text (the error carries its position).
std::expected<AgentStatus, std::string> status_from_json_text(std::string_view text);

enum class AgentRole : std::uint8_t { Worker, GroupManager, WorkspaceManager };
std::string_view role_card_text(AgentRole r);  // "Worker", "Group manager", "Workspace manager"
std::string_view role_to_json(AgentRole r);    // "Worker", "GroupManager", "WorkspaceManager"

}  // namespace kestrane::store

template <>
struct kestrane::json::Enum<kestrane::store::AgentStatus> {
  static constexpr std::array<std::string_view, 10> names{"Ready", "Connecting", "Working", "Complete", "Approval",
                                                          "Error", "Quota",      "Paused",  "Offline",  "Terminal"};
};

template <>
struct kestrane::json::Enum<kestrane::store::AgentRole> {
  static constexpr std::array<std::string_view, 3> names{"Worker", "GroupManager", "WorkspaceManager"};
};
