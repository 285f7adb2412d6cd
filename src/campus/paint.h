// The look of the campus: the screen-fixed backdrop, the rooms with their name
// plates and manager slots, the desks with figures, roles and status panels,
// and the workspace manager's card. Positions given in world units are
// multiplied by the camera scale s; the backdrop and the card are in screen
// pixels. Everything paints into the draw list given (clipped by the caller to
// the canvas) and returns nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::campus {

struct DeskCard;

// A label as it fits a box on a desk: whole on one line at `size` when it
// fits; else broken at a space onto two lines when both fit and the box is
// tall enough; else the same at the largest smaller size down to `min_size`;
// only then cut to the box's width and ended with "…". Measured with the
// real font, so a label is never cut while it can be shown.
struct FittedLabel {
  std::vector<std::string> lines;
  float size = 0;
};
FittedLabel fit_label(std::string_view text, ui::FontFamily family, float size, float min_size,
                      ImVec2 box);

// Room accent by room index: cyan, violet, pink in turn.
ui::Color room_accent(std::size_t room);
// The colour of a status code: 0/3 green, 1/2 cyan, 4/6 amber, 5 rose, 7 and
// above muted.
ui::Color status_colour(std::uint8_t code);
// "Ready", "Connecting", ... "Terminal running"; "Offline" past the last code.
std::string_view status_label(std::uint8_t code);
// The card's status text when it has one, else the label of its code.
std::string desk_status_text(const DeskCard& card);
std::string_view desk_status_view(const DeskCard& card);  // the same, held by the card or static
// The workspace manager's tint: the agent palette entry of its name's hash.
ui::Color workspace_manager_tint(std::string_view display_name);

// The grid spacing of the backdrop: min(max(72 s, 18), 190).
float backdrop_grid_spacing(float scale);
void paint_backdrop(ImDrawList* dl, const ImRect& canvas, float scale);

// What a room shows besides its geometry.
struct RoomLook {
  std::string_view name;
  ui::Color accent;
  std::optional<ui::Color> manager_colour;  // the room manager card's colour, when it has one
  bool draw_manager_slot = false;           // the slot is at least 8 pixels wide on screen
  bool draw_controls = true;                // the "•••" button and the grip are big enough to hit
};
// The name plate of a room: 210 s × 34 s centred 3 s below the room's top edge (the bar
// under it not included). In world units with s = 1.
ImRect name_plate(const ImRect& room, float scale);

// Where a room's texts went on screen, for the window's tests.
struct RoomTexts {
  ImRect plate;                   // the name plate and the bar under it
  ImRect title;                   // the room's name in the plate, as laid out (line box)
  bool name_shortened = false;    // the plate shows the name shortened with "…"
  ImRect bar;                     // the accent bar under the plate
  std::optional<ImRect> label;    // the manager label ("ROOM MANAGER", "NO GROUP MANAGER")
  std::optional<ImRect> assign;   // "Assign room manager" in the empty slot
};

// `room` and `slot` are screen rects; `edit_hovered` lights the "•••" button. The manager
// label stands between the plate's bar and the slot, at a smaller size down to the desks'
// least text size where that band is thin; thinner still, an empty slot takes it at its
// top, above "Assign room manager" (both fitted to the slot); otherwise the slot, or the
// manager's desk in it, says what it would.
RoomTexts paint_room(ImDrawList* dl, const ImRect& room, const ImRect& slot, float scale, const RoomLook& look,
                     bool edit_hovered);

// Where a desk's status panel and activity line went on screen, for the window's tests.
struct DeskTexts {
  ImRect panel;
  ImRect activity;
  ImRect status;  // the status label in the panel (its lines' box)
  // The panel's marks as drawn (decorative lines, status square, corner ticks).
  std::array<ImRect, 12> marks{};
  std::size_t mark_count = 0;
};

// The activity line stands inside the desk, clear of its outline (which a highlight
// draws), and the status panel above it: at a small scale, where the line's least text
// size is taller than the strip below the panel, the panel moves up to make room. A mark
// of the panel that would cross its label is left out: where the panel is small the label
// fills it, and the marks are only ornament beside it.
DeskTexts paint_desk(ImDrawList* dl, const ImRect& desk, float scale, const DeskCard& card, bool highlighted,
                     std::span<const std::uint8_t> roles, bool reduced_motion, double time);

inline const ImVec2 kDirectorSize{236.0f, 84.0f};
// The workspace manager card at the canvas's top-left corner; `manager` absent
// paints the empty card.
void paint_director(ImDrawList* dl, ImVec2 canvas_min, const DeskCard* manager, bool reduced_motion,
                    double time);

}  // namespace kestrane::campus
