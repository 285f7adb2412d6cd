// The shared vocabulary of the agents that sit in rooms: the card statuses and roles with
// their card texts and JSON names, the occupant numbers that let one integer name a
// terminal, a conversation or a saved agent at a desk, the cards of saved agents and the
// order of cards on the campus, maps keyed by agent id, and the test for an agent's request for help with a task.
//
// Headless: the campus, the manager window and the host projection draw or send these.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/workspace_actions.h"
#include "json/content.h"
#include "store/agent_words.h"
#include "store/settings.h"

namespace kestrane::app {

// ---- Statuses and roles ---------------------------------------------------------------

// The statuses and roles themselves, their card texts and JSON names, are the store's
// (one table, which the viewer's window reads too).
using Status = store::AgentStatus;
using Role = store::AgentRole;
inline constexpr std::size_t kStatusCount = store::kAgentStatusCount;
using store::role_card_text;
using store::role_to_json;
using store::status_card_text;
using store::status_from_json;
using store::status_from_json_text;
using store::status_to_json;

// ---- Occupant numbers -----------------------------------------------------------------

inline constexpr std::uint64_t kFirstConversationOccupant = 64;
inline constexpr std::uint64_t kFirstSavedOccupant = 100000;

enum class OccupantKind : std::uint8_t { Terminal, Conversation, SavedAgent };
struct Occupant {
  OccupantKind kind = OccupantKind::Terminal;
  std::size_t index = 0;  // position in the terminals, conversations or saved agents
  bool operator==(const Occupant&) const = default;
};

// 0–63 a terminal, 64–99,999 a conversation (number − 64), from 100,000 a saved agent
// (number − 100,000).
Occupant occupant_from_number(std::uint64_t number);
// The number of a conversation at `index`, or none when it would leave the conversation
// range; likewise for terminals (below 64) and saved agents.
std::optional<std::uint64_t> occupant_number(Occupant occupant);

// A conversation as the lookups here see it.
struct ConversationFacts {
  std::string name;
  store::AgentId agent_id = 0;
};

// What a desk's occupant number refers to when it names an agent.
struct OccupantReference {
  std::string name;
  std::string room;
  store::AgentId agent_id = 0;
  std::uint64_t occupant = 0;
  store::GroupId group_id = 0;
  bool operator==(const OccupantReference&) const = default;
};

// For a number naming a conversation or a saved agent: its name, the name and identity of
// room `room` of workspace `workspace`, its agent id and the number. A terminal number, a
// position past its list or a room outside the workspace gives nothing.
std::optional<OccupantReference> occupant_agent_reference(
    std::span<const ConversationFacts> conversations, const store::Settings& settings,
    std::size_t workspace, std::size_t room, std::uint64_t occupant);

// ---- Cards ----------------------------------------------------------------------------

struct AgentCard {
  std::uint64_t id = 0;  // occupant number
  std::string name;
  std::string status;
  std::string bubble;
  std::string model_provider;
  std::string model;
  std::string provider;
  std::vector<std::string> task_lines;
  std::size_t additional_tasks = 0;
  std::array<std::uint8_t, 4> color{160, 160, 170, 255};
  bool quota_hit = false;
  Role role = Role::Worker;
  Status state = Status::Offline;
  bool operator==(const AgentCard&) const = default;
};

// The role the first matching manager record gives an agent of the workspace (identity
// `workspace_id`): workspace scope gives WorkspaceManager, group scope GroupManager.
Role saved_agent_role(const ManagerFacts& manager, store::WorkspaceId workspace_id,
                      store::AgentId agent);

// The cards of the saved agents of (workspace, room) whose agent has no running
// conversation, in saved order: "Saved", "Saved · Not running", Offline, grey.
std::vector<AgentCard> saved_agent_cards(const store::Settings& settings,
                                         const ManagerFacts& manager,
                                         std::span<const store::AgentId> running_agents,
                                         std::size_t workspace, std::size_t room);

// The cards the campus draws in a room's grid: without the workspace manager (it has the
// manager seat), group managers first, the rest in their order.
std::vector<AgentCard> campus_room_cards(std::vector<AgentCard> cards);

// A manager task as a card line sees it.
struct CardTask {
  std::uint64_t id = 0;
  std::string state;  // the task state's variant name: "Todo", "AwaitingReview"...
  std::string title;
  std::optional<store::AgentId> assignee;
};
inline constexpr std::size_t kMaxCardTaskLines = 12;
// At most 12 lines "Task #7 · Running\n{title}" ("Review" when the agent is not the
// assignee) and the number of tasks left out.
std::pair<std::vector<std::string>, std::size_t> card_task_lines(std::span<const CardTask> tasks,
                                                                 store::AgentId agent);

// Saved agents to start again at start-up: restore set and start-up not disabled.
std::vector<store::ConversationProfile> restore_candidates(
    std::span<const store::ConversationProfile> saved);

// ---- Positions clear of the manager seat ------------------------------------------------

// A rectangle on the campus, in points.
struct CampusRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  float width() const { return max_x - min_x; }
  float height() const { return max_y - min_y; }
  bool operator==(const CampusRect&) const = default;
};

// Where a room's cards may go: the room shrunk by 12 points left, right and below and by
// 64 points at the top (the room's title strip).
CampusRect room_free_area(const CampusRect& room);
// The workspace manager's seat: 208 × 192 points, centred across the room, 40 points
// below its top.
CampusRect manager_seat_rect(const CampusRect& room);
// Overlap with a positive area (touching edges do not overlap).
bool campus_rects_overlap(const CampusRect& a, const CampusRect& b);
// Shifts the rectangle into the area on each axis by min(0, far edges) + max(0, near
// edges), both from the unshifted rectangle, so one larger than the area gets both.
CampusRect move_inside(const CampusRect& rect, const CampusRect& area);

// A stored card position: 0 to 65535 on each axis across the free area left over by the
// card's size.
struct CardPlacement {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
CampusRect placed_card_rect(const CampusRect& free_area, float width, float height,
                            CardPlacement placement);

// From the candidates (left of, right of, below the seat, each moved inside the free
// area), starting with the first one found clear (`first_clear`): each later one moved
// inside the area and clear of the seat grown by 6 points replaces the choice when its
// centre is strictly nearer the desired rectangle's centre.
CampusRect choose_seat_clear_position(std::span<const CampusRect> candidates,
                                      std::size_t first_clear, const CampusRect& free_area,
                                      const CampusRect& seat, const CampusRect& desired);
// The whole rule for a card with a stored position in a room: the stored rectangle when
// it keeps clear of the seat grown by 6 points, else the nearest clear side of the seat;
// when no side is clear (a narrow or low room) the stored rectangle.
CampusRect seat_clear_position(const CampusRect& room, const CampusRect& desired);

// ---- Agent-keyed maps -----------------------------------------------------------------

// The id a map key names: canonical decimal digits only ("cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in target type",
// "Noncanonical agent map key").
std::expected<store::AgentId, std::string> agent_map_key(std::string_view key);

// A JSON object keyed by agent ids, each value read by `read`. The values are read first
// (the first value error ends the read), then the keys in ascending order of their text;
// no partial map is returned.
template <class T>
std::expected<std::map<store::AgentId, T>, std::string> read_agent_keyed_map(
    const json::Value& value,
    const std::function<std::expected<T, std::string>(const json::Value&)>& read);

// The JSON reader's type error for a map given something else.
std::string agent_map_type_error(const json::Value& value);

template <class T>
std::expected<std::map<store::AgentId, T>, std::string> read_agent_keyed_map(
    const json::Value& value,
    const std::function<std::expected<T, std::string>(const json::Value&)>& read) {
  if (!value.is_object()) return std::unexpected(agent_map_type_error(value));
  std::vector<std::pair<std::string, T>> entries;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto v = read(it.value());
    if (!v) return std::unexpected(v.error());
    entries.emplace_back(it.key(), std::move(*v));
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<store::AgentId, T> out;
  for (auto& [key, v] : entries) {
    auto id = agent_map_key(key);
    if (!id) return std::unexpected(id.error());
    out.emplace(*id, std::move(v));
  }
  return out;
}

// ---- Help requests --------------------------------------------------------------------

struct WorkspaceTaskRef {
  store::WorkspaceId workspace_id = 0;
  std::uint64_t id = 0;
};

// True for kind "request_help" and a text "Task {n}: ..." (n decimal, one optional
// leading "+", within 64 bits) naming a task of that workspace.
bool is_task_help_request(std::string_view kind, std::string_view text,
                          store::WorkspaceId workspace_id,
                          std::span<const WorkspaceTaskRef> tasks);

}  // namespace kestrane::app
