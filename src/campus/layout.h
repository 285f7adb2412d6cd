// Where the rooms and desks of a workspace sit on the campus, in world units.
// Everything here is pure geometry, recomputed each frame from the workspace's
// rooms, desk counts, saved room frames and saved desk positions, so a rename
// or a new agent shows at once.
//
// A band kTopBand high at the top of the world stays free of rooms (the
// workspace manager's card floats over it): frames are shifted down by it when
// laid out and the shift is taken off again when a frame is saved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/interact.h"

namespace kestrane::campus {

// x, y, width, height of a saved room frame (world units, without the top
// band).
using RoomFrame = std::array<float, 4>;
using RoomFrames = std::map<std::size_t, RoomFrame>;

inline constexpr float kTopBand = 210.0f;
inline constexpr float kRoomBaseHeight = 296.0f;
inline constexpr float kDeskRowHeight = 176.0f;
inline constexpr float kDeskHeight = 160.0f;
inline constexpr float kMinRoomWidth = 300.0f;
inline constexpr float kMaxRoomWidth = 2000.0f;
inline constexpr float kMaxRoomHeight = 25000.0f;
// Desks start below the manager slot (which ends 232 below the room's top) and
// end clear of the "Add agent" strip along the room's bottom (its button runs
// from 58 to 14 above the bottom), so no desk covers the button.
inline constexpr float kDeskGridTop = 240.0f;
inline constexpr float kAddAgentStrip = 64.0f;

// A desk's place in its room's free area: 0..65535 on each axis across the room
// left over by the desk's size.
struct DeskPosition {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const DeskPosition&) const = default;
};

// floor((width − 100) / 160) clamped to 1..12.
std::size_t desk_columns(float room_width);

// 296 + 176 × ceil(desks / columns) for a room of the width holding that many
// desks.
float room_min_height(float room_width, std::size_t desks);

// What the layout needs of one room.
struct RoomFacts {
  std::size_t cards = 0;             // occupants drawn in the room
  std::optional<std::size_t> seats;  // configured desk count, when the workspace has one
};

// The rect of every room, shifted down by the top band: the default arrangement
// (rows of two, a lone last room centred) with saved frames replacing it
// (raised to the room's minimum height). Frames of rooms that do not exist are
// ignored.
std::vector<ImRect> layout_rooms(std::span<const RoomFacts> rooms, const RoomFrames& frames);
// The same written over `rects` (its storage reused).
void layout_rooms_into(std::vector<ImRect>& rects, std::span<const RoomFacts> rooms, const RoomFrames& frames);

// The component-wise maximum of (1000, 400) and every room's bottom-right plus
// (28, 28).
ImVec2 world_extent(std::span<const ImRect> rooms);

// The room's "Add agent" button: 176 × 44 centred 36 above its bottom.
ImRect add_agent_button_rect(const ImRect& room);

// The manager slot of a room (208 × 192, centred across it, 40 below its top).
ImRect manager_slot(const ImRect& room);

// Where desks may go: the room less 12 on the sides, 64 at the top and the
// "Add agent" strip at the bottom.
ImRect desk_free_area(const ImRect& room);

// The world rect of one desk. `card_index` counts in the room's sorted cards
// (room manager first); `room_has_manager` says whether that first card is a
// room manager. A kind 1 card sits in the manager slot; others take the grid,
// or their saved position kept clear of the manager slot.
ImRect desk_rect(const ImRect& room, std::size_t columns, std::size_t card_index,
                 bool room_has_manager, std::uint8_t kind, std::optional<DeskPosition> position);

// The position of a desk of `desk_size` whose top-left is `top_left`, clamped
// to the room.
DeskPosition desk_position_at(const ImRect& room, ImVec2 desk_size, ImVec2 top_left);

// The room moved by d: x at least 0, y at least the top band, size kept.
ImRect moved_room(const ImRect& room, ImVec2 d);
// The room resized by d: width 300..2000, height from its minimum to 25000,
// top-left kept.
ImRect resized_room(const ImRect& room, ImVec2 d, const RoomFacts& facts);
// The frame saved for a laid-out rect (the top band taken off).
RoomFrame frame_of(const ImRect& rect);

// A text of more than `max_chars` characters cut to max_chars − 1 and "…".
std::string shorten_text(std::string_view text, std::size_t max_chars);
// The character budget of a text of `size` in `width`: max(width / (size ×
// 0.62), 3).
std::size_t text_budget(float width, float size);

}  // namespace kestrane::campus
