// How workflow links look on the campus: the route coloured by its source
// role (grey while a role is not held), a halo, arrowheads at the destination
// (and at the source of a collaborate link), a travelling flow for links whose
// roles are held, the hover text; and, while a route editor is open, the
// outlined destination candidates and the dashed preview of the route under
// the pointer. Everything paints in screen coordinates.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "campus/collaboration.h"
#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::campus {

// The source role's colour when both roles are held, else grey.
ui::Color link_colour(const CanvasLink& link);

// The hover text: "{from} / {to}", the link's caption, its rule's trigger when
// it has one, and the hint that a click inspects it.
std::string link_hover_text(const CanvasLink& link, std::string_view from_name,
                            std::string_view to_name, const std::optional<store::LinkRule>& rule);

inline constexpr std::string_view kLinkClickHint = "Click to inspect this link and its rule";

// The point at `distance` along the route, skipping segments of length 0.
ImVec2 point_along(std::span<const ImVec2> route, float distance);
float route_length(std::span<const ImVec2> route);

// The flow's phase at `time`: frac((from_desk mod 11) / 11 + time / 2.4).
float flow_phase(std::uint64_t from_desk, double time);

// Paints one link; asks for a repaint within 33 ms while its flow moves.
void paint_link(ImDrawList* dl, std::span<const ImVec2> route, const CanvasLink& link, float s,
                bool emphasised, bool reduced_motion, double time, const ImRect& from_rect,
                const ImRect& to_rect);

// A destination candidate's outline, 4 s outside its desk.
void paint_destination_candidate(ImDrawList* dl, const ImRect& desk, float s, bool hovered);

// The dashed preview of a route, with open arrowheads at its end (and at its
// start when the route is undirected).
void paint_route_preview(ImDrawList* dl, std::span<const ImVec2> route, float s, bool undirected);

}  // namespace kestrane::campus
