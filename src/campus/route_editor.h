// The route editor: the canvas mode in which a route started in an agent's
// workflow links panel is completed. Every other agent's desk is offered as
// destination; a click on one (and, when that agent holds several roles, a
// pick of one of them) commits the route as one command that replaces the
// workspace's whole graph, based on the revision the route was started at. A
// refused route keeps the editor open with the reason.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "campus/collaboration.h"
#include "actions/action.h"

namespace kestrane::campus {

inline constexpr std::string_view kChooseAnotherAgent = "Choose another agent";

// The route's link (ends by direction, trimmed label) put into `graph`: an
// edited link is replaced and keeps its rule; then the graph's checks run with
// the source agent allowed to hold roles before it is listed.
std::expected<void, std::string> apply_route_draft(store::Graph& graph, const RouteEditorState& state,
                                                   const std::set<store::AgentId>& agents);

// The canvas and its desks by key as the last frame drew them.
struct CanvasPlaces {
  ImRect canvas;
  const std::map<std::uint64_t, ImRect>* desks = nullptr;
};

// Where a window of `size` goes on the canvas so that it hides the fewest of `desks`
// (the least of their area on a tie): one of the canvas's corners, the top right first.
ImVec2 place_aside_from_desks(const ImRect& canvas, ImVec2 size, std::span<const ImRect> desks);

// Once per frame after the link details: takes the canvas's destination click
// (or `clicked`), asks for the destination's role when it holds several, and
// returns the command once the route is complete. With `places`, the role window
// stands aside from the desks that may still be picked.
std::optional<actions::Action> show_route_editor_overlay(const CollaborationView& view,
                                                      std::optional<std::uint64_t> clicked = {},
                                                      const CanvasPlaces* places = nullptr);

}  // namespace kestrane::campus
