// The route editor: the canvas mode in which a route started in an agent's
// workflow links panel is completed. Every other agent's desk is offered as
// destination; a click on one (and, when that agent holds several roles, a
// pick of one of them) commits the route as one command that replaces the
// workspace's whole graph, based on the revision the route was started at. A
// refused route keeps the editor open with the reason.
#pragma once

#include <expected>
#include <optional>
#include <set>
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

// Once per frame after the link details: takes the canvas's destination click
// (or `clicked`), asks for the destination's role when it holds several, and
// returns the command once the route is complete.
std::optional<actions::Action> show_route_editor_overlay(const CollaborationView& view,
                                                      std::optional<std::uint64_t> clicked = {});

}  // namespace kestrane::campus
