// The small pictures and tiles the collaboration editors share: the display
// table of the specialties ("Any role" included), the tile background, the
// link-kind arrow, the "Any role" mosaic, and the grid of role tiles with which
// a source or destination role is picked.
#pragma once

#include <optional>
#include <string_view>

#include "store/graph.h"
#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::campus {

// A specialty's accent (tile frame, arrow) and text colour; "Any role" for none
// is cyan with grey text.
ui::Color role_accent(std::optional<store::Specialty> role);
ui::Color role_text_colour(std::optional<store::Specialty> role);

// Columns of a role tile grid of `width`: ⌊(width + 6) / 84⌋ within 1..4.
int role_grid_columns(float width);

// A tile's background: a vertical gradient from the role colour mixed into the
// dark ground, a border, a top line when selected, two corner ticks.
void paint_specialty_tile(ImDrawList* dl, const ImRect& rect, ui::Color role_colour, bool selected,
                          bool hovered);

// The small picture of a link kind across the rect's middle: two hollow
// circles joined by a line, arrowheads at the right end (kinds 0 and 1) and at
// the left end (kinds 0 and 2).
void paint_link_kind_glyph(ImDrawList* dl, const ImRect& rect, int kind, ui::Color colour);

// The role's pictogram, or for no role the 2 × 2 mosaic of half-size cells
// (builder, explorer / planner, reviewer).
void paint_role_picture(ImDrawList* dl, const ImRect& rect, std::optional<store::Specialty> role);

// A grid of 78 × 80 role tiles: "Any role" first, then the agent's specialties
// in declared order. A click makes its role the selection; true in the frame of
// a click. Every tile is disabled while `enabled` is false.
bool specialty_tile_grid(const char* name, std::optional<store::Specialty>& selected,
                         const store::SpecialtySet& specialties, bool enabled);

}  // namespace kestrane::campus
