/*
 * Computes where rooms, desks and the add-agent button sit in world coordinates, and how dragged
 * rooms and desks are stored. Rooms are first laid out in rows of two, then saved frames replace
 * their default rects, and last everything moves down by kTopBand. Desks are placed from the
 * finished room rect, either on a grid or at a saved position that is kept clear of the manager
 * slot. desk_position_at and frame_of go the opposite way, from a rect back to the stored form.
 * The functions keep no state, so the same input gives the same layout.
 */
#include "campus/layout.h"

#include "text/fit_text.h"
#include "text/utf8.h"

#include <algorithm>
#include <cmath>

namespace kestrane::campus {
namespace {

// Paired rooms span x = 25 to 465 and 535 to 975, a lone one 150 to 850, so both kinds of row are
// centred on x = 500.
constexpr float kPairWidth = 440.0f;
constexpr float kLoneWidth = 700.0f;
constexpr float kFirstRowY = 32.0f;
constexpr float kRowGap = 60.0f;

// Rounds up: 7 desks in 3 columns take (7 + 2) / 3 = 3 rows, and no desks take none. The column
// count must not be zero.
std::size_t desk_rows(std::size_t desks, std::size_t columns) {
  return (desks + columns - 1) / columns;
}

// Overlap with a positive area; touching edges do not count.
bool overlaps(const ImRect& a, const ImRect& b) {
  return a.Min.x < b.Max.x && b.Min.x < a.Max.x && a.Min.y < b.Max.y && b.Min.y < a.Max.y;
}

// The rect moved inside `area` on each axis (to its near edge when it is
// larger).
ImRect clamp_into(const ImRect& r, const ImRect& area) {
  const ImVec2 size = r.GetSize();
  // The outer max is applied last, so a rect larger than the area lines up with its left and top
  // edges.
  const float x = std::max(area.Min.x, std::min(r.Min.x, area.Max.x - size.x));
  const float y = std::max(area.Min.y, std::min(r.Min.y, area.Max.y - size.y));
  return ImRect(ImVec2(x, y), ImVec2(x + size.x, y + size.y));
}

float centre_distance2(const ImRect& a, const ImRect& b) {
  const ImVec2 d = a.GetCenter() - b.GetCenter();
  return d.x * d.x + d.y * d.y;
}

// A positioned desk pushed off the manager slot: right, left or below the slot.
ImRect clear_of_manager_slot(const ImRect& room, const ImRect& desk) {
  ImRect grown = manager_slot(room);
  grown.Expand(6.0f);
  if (!overlaps(desk, grown)) return desk;
  const ImRect bounds(room.Min + ImVec2(12, 12), room.Max - ImVec2(12, kAddAgentStrip));
  const ImVec2 size = desk.GetSize();
  // Clamping can push a candidate back onto the slot, which is why each one is tested for overlap
  // again before it is used.
  auto at = [&](float x, float y) {
    return clamp_into(ImRect(ImVec2(x, y), ImVec2(x + size.x, y + size.y)), bounds);
  };
  const ImRect right = at(grown.Max.x, desk.Min.y);
  const ImRect left = at(grown.Min.x - size.x, desk.Min.y);
  const ImRect below = at(desk.Min.x, grown.Max.y);
  const bool below_clear = !overlaps(below, grown);
  // Below wins over the chosen side only when it is clear and strictly nearer to where the desk
  // was.
  auto prefer_below = [&](const ImRect& chosen) {
    if (below_clear && centre_distance2(below, desk) < centre_distance2(chosen, desk)) return below;
    return chosen;
  };
  if (!overlaps(right, grown)) return prefer_below(right);
  if (!overlaps(left, grown)) return prefer_below(left);
  if (below_clear) return below;
  // No candidate is clear, so the desk keeps its place over the slot.
  return desk;
}

}  // namespace

std::size_t desk_columns(float room_width) {
  // Takes 100 for the side margins and 160 per column: a width of 440 gives 2 columns and 700
  // gives 3, the counts layout_rooms_into uses for paired and lone rooms.
  const float c = std::floor((room_width - 100.0f) / 160.0f);
  // Written as a negation so that NaN also ends up as one column.
  if (!(c >= 1.0f)) return 1;
  return c >= 12.0f ? 12 : static_cast<std::size_t>(c);
}

float room_min_height(float room_width, std::size_t desks) {
  return kRoomBaseHeight +
         kDeskRowHeight * static_cast<float>(desk_rows(desks, desk_columns(room_width)));
}

std::vector<ImRect> layout_rooms(std::span<const RoomFacts> rooms, const RoomFrames& frames) {
  std::vector<ImRect> rects;
  layout_rooms_into(rects, rooms, frames);
  return rects;
}

void layout_rooms_into(std::vector<ImRect>& rects, std::span<const RoomFacts> rooms, const RoomFrames& frames) {
  rects.assign(rooms.size(), ImRect());
  float row_y = kFirstRowY;
  for (std::size_t first = 0; first < rooms.size(); first += 2) {
    const bool lone = first + 1 >= rooms.size();
    const std::size_t columns = lone ? 3 : 2;
    const std::size_t missing_seats = lone ? 6 : 4;
    // Both rooms of a pair get the height of the one that needs more rows. With 4 seats each and 5
    // and 2 cards, they need 3 and 2 rows, so both are built for 3.
    std::size_t rows = 0;
    for (std::size_t i = first; i < std::min(first + 2, rooms.size()); ++i) {
      const std::size_t desks = std::max(rooms[i].cards, rooms[i].seats.value_or(missing_seats));
      rows = std::max(rows, desk_rows(desks, columns));
    }
    const float height = kRoomBaseHeight + kDeskRowHeight * static_cast<float>(rows);
    if (lone) {
      rects[first] = ImRect(ImVec2(150, row_y), ImVec2(150 + kLoneWidth, row_y + height));
    } else {
      rects[first] = ImRect(ImVec2(25, row_y), ImVec2(25 + kPairWidth, row_y + height));
      rects[first + 1] = ImRect(ImVec2(535, row_y), ImVec2(535 + kPairWidth, row_y + height));
    }
    row_y += height + kRowGap;
  }
  // Frames replace rects after the rows are placed, so a framed room still leaves its default spot
  // empty and the others don't move up. Indexes past the last room are skipped.
  for (const auto& [index, frame] : frames) {
    if (index >= rooms.size()) continue;
    const auto [x, y, w, h] = frame;
    const std::size_t desks = std::max(rooms[index].cards, rooms[index].seats.value_or(4));
    // A saved height too small for the room's current desks is extended downwards; the top edge
    // stays put.
    const float bottom = std::max(y + h, y + room_min_height(w, desks));
    rects[index] = ImRect(ImVec2(x, y), ImVec2(x + w, bottom));
  }
  // Frames are stored without the top band, so they have to be in place before this shift.
  // frame_of takes it off again.
  for (ImRect& r : rects) r.Translate(ImVec2(0, kTopBand));
}

ImVec2 world_extent(std::span<const ImRect> rooms) {
  // The world is at least 1000 by 400, even with no rooms, and otherwise ends 28 beyond the
  // furthest room edges.
  ImVec2 extent(1000, 400);
  for (const ImRect& r : rooms) {
    extent.x = std::max(extent.x, r.Max.x + 28.0f);
    extent.y = std::max(extent.y, r.Max.y + 28.0f);
  }
  return extent;
}

ImRect add_agent_button_rect(const ImRect& room) {
  const ImVec2 c(room.GetCenter().x, room.Max.y - 36.0f);
  return ImRect(c - ImVec2(88, 22), c + ImVec2(88, 22));
}

ImRect manager_slot(const ImRect& room) {
  const float cx = room.GetCenter().x;
  return ImRect(ImVec2(cx - 104, room.Min.y + 40), ImVec2(cx + 104, room.Min.y + 232));
}

ImRect desk_free_area(const ImRect& room) {
  return ImRect(ImVec2(room.Min.x + 12, room.Min.y + 64),
                ImVec2(room.Max.x - 12, room.Max.y - kAddAgentStrip));
}

ImRect desk_rect(const ImRect& room, std::size_t columns, std::size_t card_index,
                 bool room_has_manager, std::uint8_t kind, std::optional<DeskPosition> position) {
  // A desk of this kind ignores the columns and any saved position. It sits inside manager_slot,
  // 12 in from each side.
  if (kind == 1) {
    const float cx = room.GetCenter().x;
    return ImRect(ImVec2(cx - 92, room.Min.y + 54), ImVec2(cx + 92, room.Min.y + 214));
  }
  columns = std::max<std::size_t>(columns, 1);
  // The manager takes no grid cell, so the cards after the first move up by one: in 3 columns,
  // card 3 gets index 2, the last cell of the first row.
  const std::size_t index = room_has_manager && card_index > 0 ? card_index - 1 : card_index;
  const float column_width = (room.GetWidth() - 100.0f) / static_cast<float>(columns);
  const float col = static_cast<float>(index % columns);
  const float row = static_cast<float>(index / columns);
  const ImVec2 grid_min(room.Min.x + 50 + column_width * col,
                        room.Min.y + kDeskGridTop + kDeskRowHeight * row);
  const ImVec2 size(column_width - 20, kDeskHeight);
  if (!position) return ImRect(grid_min, grid_min + size);
  const ImRect area = desk_free_area(room);
  // Zero when the desk is larger than the area, which pins it to the near edge.
  const ImVec2 free(std::max(area.GetWidth() - size.x, 0.0f),
                    std::max(area.GetHeight() - size.y, 0.0f));
  // A position is a share of the free travel, not a distance: 0 is the near edge and 65535 the far
  // one. The desk thus keeps its relative place when the room is resized.
  const ImVec2 top_left(area.Min.x + position->x / 65535.0f * free.x,
                        area.Min.y + position->y / 65535.0f * free.y);
  return clear_of_manager_slot(room, ImRect(top_left, top_left + size));
}

DeskPosition desk_position_at(const ImRect& room, ImVec2 desk_size, ImVec2 top_left) {
  const ImRect area = desk_free_area(room);
  auto axis = [](float p, float start, float free) -> std::uint16_t {
    if (!(free > 0.0f)) return 0;
    const float t = std::clamp((p - start) / free, 0.0f, 1.0f);
    // std::clamp lets NaN through, and lround has no defined result for it.
    if (std::isnan(t)) return 0;
    return static_cast<std::uint16_t>(std::lround(t * 65535.0f));
  };
  return {axis(top_left.x, area.Min.x, area.GetWidth() - desk_size.x),
          axis(top_left.y, area.Min.y, area.GetHeight() - desk_size.y)};
}

ImRect moved_room(const ImRect& room, ImVec2 d) {
  const ImVec2 size = room.GetSize();
  // Rooms stop at the left edge and below the top band; to the right and downwards there is no
  // limit.
  const ImVec2 min(std::max(room.Min.x + d.x, 0.0f), std::max(room.Min.y + d.y, kTopBand));
  return ImRect(min, min + size);
}

ImRect resized_room(const ImRect& room, ImVec2 d, const RoomFacts& facts) {
  // Width is settled first because the minimum height depends on it: going from 700 to 440 wide
  // drops from 3 columns to 2, so 6 desks need 3 rows instead of 2. The maximum is applied last on
  // both axes and wins over the minimum.
  const float width = std::min(std::max(room.GetWidth() + d.x, kMinRoomWidth), kMaxRoomWidth);
  const std::size_t desks = std::max(facts.cards, facts.seats.value_or(4));
  const float height =
      std::min(std::max(room.GetHeight() + d.y, room_min_height(width, desks)), kMaxRoomHeight);
  return ImRect(room.Min, room.Min + ImVec2(width, height));
}

RoomFrame frame_of(const ImRect& rect) {
  return {rect.Min.x, rect.Min.y - kTopBand, rect.GetWidth(), rect.GetHeight()};
}

std::string shorten_text(std::string_view text, std::size_t max_chars) {
  // Measured in characters, "…" counting as one.
  return text::fit_text(
      text, static_cast<float>(max_chars),
      [](std::string_view piece) { return static_cast<float>(text::utf8_chars(piece)); }, text::CutSpaces::Keep);
}

std::size_t text_budget(float width, float size) {
  // Estimates a character as 0.62 of the font size wide: 100 wide at size 12 gives 13 characters.
  // The result is never below 3.
  const float n = width / (size * 0.62f);
  if (!(n > 3.0f)) return 3;
  return static_cast<std::size_t>(n);
}

}  // namespace kestrane::campus
