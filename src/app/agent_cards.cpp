/*
 * Turns settings, manager records and conversation facts into what room views need: occupant
 * numbers, cards for agents that are not running, card rectangles clear of the manager seat, agent
 * ids from map keys and the test for task help requests. The functions keep no state between calls
 * and work only on their arguments. A saved agent's card carries a number that
 * occupant_agent_reference later resolves against the same settings list, so numbers and lists
 * must come from the same state. For positions, placed_card_rect turns a stored placement into a
 * rectangle, which seat_clear_position can then move off the seat.
 */
#include "app/agent_cards.h"

#include <algorithm>
#include <charconv>

#include "json/record.h"

namespace kestrane::app {
namespace {

// Describes a JSON value as the record layer's type errors do.
std::string describe(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return json::describe_bool(v.get<bool>());
    // Unsigned and signed integers are read through their own types, so a value above the signed
    // 64-bit maximum is still described by its true number.
    case json::Value::value_t::number_unsigned:
      return json::describe_integer(v.get<std::uint64_t>());
    case json::Value::value_t::number_integer:
      return json::describe_integer(v.get<std::int64_t>());
    case json::Value::value_t::number_float: return json::describe_float(v.get<double>());
    case json::Value::value_t::string: return json::describe_string(v.get<std::string>());
    case json::Value::value_t::array: return "sequence";
    default: return "map";
  }
}

}  // namespace

// ---- Occupant numbers -----------------------------------------------------------------

Occupant occupant_from_number(std::uint64_t number) {
  // The ranges are tested in ascending order, so neither subtraction below can wrap: 63 is
  // terminal 63, 64 is conversation 0, 99,999 is conversation 99,935 and 100,000 is saved agent 0.
  if (number < kFirstConversationOccupant)
    return {OccupantKind::Terminal, static_cast<std::size_t>(number)};
  if (number < kFirstSavedOccupant)
    return {OccupantKind::Conversation,
            static_cast<std::size_t>(number - kFirstConversationOccupant)};
  return {OccupantKind::SavedAgent, static_cast<std::size_t>(number - kFirstSavedOccupant)};
}

std::optional<std::uint64_t> occupant_number(Occupant o) {
  const std::uint64_t i = o.index;
  switch (o.kind) {
    case OccupantKind::Terminal:
      if (i >= kFirstConversationOccupant) return std::nullopt;
      return i;
    case OccupantKind::Conversation:
      // The last index that fits is 99,935, giving 99,999. Index 99,936 would give 100,000, which
      // reads back as saved agent 0, so it is refused.
      if (i >= kFirstSavedOccupant - kFirstConversationOccupant) return std::nullopt;
      return i + kFirstConversationOccupant;
    case OccupantKind::SavedAgent:
      // Tested before adding, because unsigned addition would wrap round to a small number that
      // names a terminal or conversation.
      if (i > UINT64_MAX - kFirstSavedOccupant) return std::nullopt;
      return i + kFirstSavedOccupant;
  }
  return std::nullopt;
}

std::optional<OccupantReference> occupant_agent_reference(
    std::span<const ConversationFacts> conversations, const store::Settings& settings,
    std::size_t workspace, std::size_t room, std::uint64_t occupant) {
  if (workspace >= settings.workspaces.size()) return std::nullopt;
  const auto& w = settings.workspaces[workspace];
  // Names and identities are held in two lists indexed by the same room position, so both lengths
  // are checked before either is read.
  if (room >= w.groups.size() || room >= w.group_ids.size()) return std::nullopt;
  const Occupant o = occupant_from_number(occupant);
  OccupantReference ref;
  if (o.kind == OccupantKind::Terminal) return std::nullopt;
  if (o.kind == OccupantKind::Conversation) {
    if (o.index >= conversations.size()) return std::nullopt;
    ref.name = conversations[o.index].name;
    ref.agent_id = conversations[o.index].agent_id;
  } else {
    if (o.index >= settings.conversations.size()) return std::nullopt;
    ref.name = settings.conversations[o.index].name;
    ref.agent_id = settings.conversations[o.index].agent_id;
  }
  ref.room = w.groups[room];
  ref.occupant = occupant;
  ref.group_id = w.group_ids[room];
  return ref;
}

// ---- Cards ----------------------------------------------------------------------------

Role saved_agent_role(const ManagerFacts& manager, store::WorkspaceId workspace_id,
                      store::AgentId agent) {
  for (const auto& r : manager.roles) {
    // The workspace is compared as well as the agent, so a role held in another workspace has no
    // effect here.
    if (r.agent_id != agent || r.workspace_id != workspace_id) continue;
    return r.group ? Role::GroupManager : Role::WorkspaceManager;
  }
  return Role::Worker;
}

std::vector<AgentCard> saved_agent_cards(const store::Settings& settings,
                                         const ManagerFacts& manager,
                                         std::span<const store::AgentId> running_agents,
                                         std::size_t workspace, std::size_t room) {
  std::vector<AgentCard> cards;
  if (workspace >= settings.workspaces.size()) return cards;
  const store::WorkspaceId workspace_id = settings.workspaces[workspace].id;
  for (std::size_t i = 0; i < settings.conversations.size(); ++i) {
    const auto& saved = settings.conversations[i];
    if (saved.workspace != workspace || saved.group != room) continue;
    // A running agent is left out by its id, whichever room it runs in.
    if (std::find(running_agents.begin(), running_agents.end(), saved.agent_id) !=
        running_agents.end())
      continue;
    AgentCard card;
    // The number comes from the position in the whole saved list, not among this room's cards: if
    // the room's first card is the third saved entry, it gets 100,002. Erasing an earlier entry
    // shifts the numbers after it, so a number must not be kept across such a change.
    card.id = kFirstSavedOccupant + i;
    card.name = saved.name;
    card.status = "Saved";
    card.bubble = "Saved · Not running";
    card.model = saved.runtime.model;
    card.provider = std::string(store::provider_kind_label(saved.provider));
    // Replaces the label before the combined model and provider text is built from it.
    if (saved.provider == store::ProviderKind::Kiro) card.provider = "Kiro CLI";
    card.model_provider = card.model + " · " + card.provider;
    card.role = saved_agent_role(manager, workspace_id, saved.agent_id);
    card.state = Status::Offline;
    cards.push_back(std::move(card));
  }
  return cards;
}

std::vector<AgentCard> campus_room_cards(std::vector<AgentCard> cards) {
  std::erase_if(cards, [](const AgentCard& c) { return c.role == Role::WorkspaceManager; });
  // A stable partition is needed here: a plain one could reorder cards within either group.
  std::stable_partition(cards.begin(), cards.end(),
                        [](const AgentCard& c) { return c.role == Role::GroupManager; });
  return cards;
}

std::pair<std::vector<std::string>, std::size_t> card_task_lines(std::span<const CardTask> tasks,
                                                                 store::AgentId agent) {
  std::vector<std::string> lines;
  const std::size_t shown = std::min(tasks.size(), kMaxCardTaskLines);
  for (std::size_t i = 0; i < shown; ++i) {
    const CardTask& t = tasks[i];
    // A task without an assignee also counts as a review. Tasks are not filtered by agent, so the
    // caller passes only those that belong on this card.
    const char* kind = t.assignee && *t.assignee == agent ? "Task" : "Review";
    lines.push_back(std::string(kind) + " #" + std::to_string(t.id) + " · " + t.state + "\n" +
                    t.title);
  }
  return {std::move(lines), tasks.size() - shown};
}

std::vector<store::ConversationProfile> restore_candidates(
    std::span<const store::ConversationProfile> saved) {
  std::vector<store::ConversationProfile> out;
  for (const auto& p : saved)
    if (p.runtime.restore && !p.runtime.startup_disabled) out.push_back(p);
  return out;
}

// ---- Positions clear of the manager seat ------------------------------------------------

namespace {

constexpr float kFreeSideMargin = 12.0f;
constexpr float kFreeTopMargin = 64.0f;
constexpr float kSeatWidth = 208.0f;
constexpr float kSeatHeight = 192.0f;
constexpr float kSeatTop = 40.0f;
constexpr float kSeatClearance = 6.0f;

CampusRect grown(const CampusRect& r, float by) {
  return {r.min_x - by, r.min_y - by, r.max_x + by, r.max_y + by};
}

CampusRect shifted(const CampusRect& r, float dx, float dy) {
  return {r.min_x + dx, r.min_y + dy, r.max_x + dx, r.max_y + dy};
}

// For a span that fits the area, at most one term is nonzero: 90 to 130 in an area of 0 to 100
// shifts by -30. A longer span can get both: -10 to 130 shifts by -30 + 10 = -20.
float axis_shift(float min, float max, float area_min, float area_max) {
  return std::min(0.0f, area_max - max) + std::max(0.0f, area_min - min);
}

// Left squared because callers only compare distances, and the order is the same without the root.
float squared_centre_distance(const CampusRect& a, const CampusRect& b) {
  const float dx = (a.min_x + a.max_x) * 0.5f - (b.min_x + b.max_x) * 0.5f;
  const float dy = (a.min_y + a.max_y) * 0.5f - (b.min_y + b.max_y) * 0.5f;
  return dx * dx + dy * dy;
}

}  // namespace

// A room smaller than its margins gives a rectangle whose maximum lies below its minimum;
// placed_card_rect copes by clamping the leftover space to zero.
CampusRect room_free_area(const CampusRect& room) {
  return {room.min_x + kFreeSideMargin, room.min_y + kFreeTopMargin,
          room.max_x - kFreeSideMargin, room.max_y - kFreeSideMargin};
}

CampusRect manager_seat_rect(const CampusRect& room) {
  // The seat is not fitted to the room: in a room from 0 to 100 it starts at -54.
  const float left = (room.min_x + room.max_x) * 0.5f - kSeatWidth * 0.5f;
  const float top = room.min_y + kSeatTop;
  return {left, top, left + kSeatWidth, top + kSeatHeight};
}

bool campus_rects_overlap(const CampusRect& a, const CampusRect& b) {
  // Strict comparisons matter to seat_clear_position, which slides a card until its edge meets the
  // grown seat; counting touching edges as overlap would reject those positions.
  return a.min_x < b.max_x && a.max_x > b.min_x && a.min_y < b.max_y && a.max_y > b.min_y;
}

CampusRect move_inside(const CampusRect& r, const CampusRect& area) {
  return shifted(r, axis_shift(r.min_x, r.max_x, area.min_x, area.max_x),
                 axis_shift(r.min_y, r.max_y, area.min_y, area.max_y));
}

CampusRect placed_card_rect(const CampusRect& area, float width, float height,
                            CardPlacement placement) {
  // A card larger than the area has no leftover space, so every placement puts it at the near
  // edge. With 776 points of area and a 100-point card, x = 65535 moves it by the full 676 points
  // and its far edge meets the area's.
  const float room_x = std::max(0.0f, area.width() - width);
  const float room_y = std::max(0.0f, area.height() - height);
  const float x = area.min_x + room_x * static_cast<float>(placement.x) / 65535.0f;
  const float y = area.min_y + room_y * static_cast<float>(placement.y) / 65535.0f;
  return {x, y, x + width, y + height};
}

CampusRect choose_seat_clear_position(std::span<const CampusRect> candidates,
                                      std::size_t first_clear, const CampusRect& free_area,
                                      const CampusRect& seat, const CampusRect& desired) {
  if (first_clear >= candidates.size()) return desired;
  const CampusRect keep_out = grown(seat, kSeatClearance);
  // Taken without a test: the caller must have found this candidate clear and already moved it
  // inside.
  CampusRect choice = candidates[first_clear];
  for (std::size_t i = first_clear + 1; i < candidates.size(); ++i) {
    const CampusRect inside = move_inside(candidates[i], free_area);
    if (campus_rects_overlap(inside, keep_out)) continue;
    // Both distances are measured to the desired rectangle, and a tie keeps the earlier candidate,
    // so left wins over right for a card centred on the seat.
    if (squared_centre_distance(inside, desired) < squared_centre_distance(choice, desired))
      choice = inside;
  }
  return choice;
}

CampusRect seat_clear_position(const CampusRect& room, const CampusRect& desired) {
  const CampusRect area = room_free_area(room);
  const CampusRect seat = manager_seat_rect(room);
  const CampusRect keep_out = grown(seat, kSeatClearance);
  // A stored rectangle that is already clear is returned untouched, even where it reaches outside
  // the free area.
  if (!campus_rects_overlap(desired, keep_out)) return desired;
  // Each candidate moves along one axis by the least distance that clears the grown seat. In a
  // room of 800 by 600 at the origin that seat spans 290 to 510 across and 34 to 238 down. A card
  // at (300, 100) sized 100 by 80 can go 110 left, 210 right or 138 down, so left is chosen.
  const std::array<CampusRect, 3> candidates = {
      move_inside(shifted(desired, keep_out.min_x - desired.max_x, 0), area),  // left
      move_inside(shifted(desired, keep_out.max_x - desired.min_x, 0), area),  // right
      move_inside(shifted(desired, 0, keep_out.max_y - desired.min_y), area),  // below
  };
  // Moving a candidate inside the free area can push it back over the seat, so each is tested
  // again.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (!campus_rects_overlap(candidates[i], keep_out))
      return choose_seat_clear_position(candidates, i, area, seat, desired);
  return desired;
}

// ---- Agent-keyed maps -----------------------------------------------------------------

std::expected<store::AgentId, std::string> agent_map_key(std::string_view key) {
  auto id = json::parse_agent_map_key(key);
  // Only the message of the parser's error is passed on.
  if (!id) return std::unexpected(id.error().message);
  return *id;
}

std::string agent_map_type_error(const json::Value& value) {
  return json::invalid_type(describe(value), "a map");
}

// ---- Help requests --------------------------------------------------------------------

bool is_task_help_request(std::string_view kind, std::string_view text,
                          store::WorkspaceId workspace_id,
                          std::span<const WorkspaceTaskRef> tasks) {
  if (kind != "request_help") return false;
  constexpr std::string_view kPrefix = "Task ";
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  // The sign is dropped by hand because std::from_chars does not accept a leading plus. A second
  // sign leaves no digits and is refused below.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, number);
  // With only digits in the range, the failure left to catch is a number beyond 64 bits, such as
  // 18446744073709551616.
  if (ec != std::errc() || end != text.data() + digits) return false;
  // The colon and space must follow the digits directly: "Task 7: stuck" passes, "Task 7 : stuck"
  // does not. Leading zeros are accepted, so "Task 007: stuck" also names task 7.
  if (!text.substr(digits).starts_with(": ")) return false;
  return std::any_of(tasks.begin(), tasks.end(), [&](const WorkspaceTaskRef& t) {
    return t.workspace_id == workspace_id && t.id == number;
  });
}

}  // namespace kestrane::app
