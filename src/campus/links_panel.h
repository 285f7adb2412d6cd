// The workflow links panel of an agent's card: the agent's routes as cards
// (with "Rules", "Edit" and "Remove"), and the route builder pop-up ("Add
// route" / "Edit route") in which the source role, the direction and a name are
// chosen before the target is picked on the canvas. The panel edits only the
// card's draft graph and the card's route draft; the card submits the change.
#pragma once

#include <span>
#include <string>

#include "campus/collaboration.h"

namespace kestrane::campus {

// The width of an agent's name at 12 points plus 24, or 136 for an unknown one.
float agent_name_width(const CollaborationView& view, store::AgentId agent);

// The panel's width: at least 366 and wide enough for each of the agent's links
// (two names and an arrow, or the caption at 14 points), but no wider than
// max(available − 40, 120).
float links_panel_width(float available, const CollaborationView& view,
                        std::span<const store::Link> links);

// The direction code of "Edit" on `link` seen from `agent`'s card: 2 for a
// handoff into the agent, 1 for one out of it, 0 for a collaboration.
RouteKindChoice edit_direction(const store::Link& link, store::AgentId agent);

// The draft that "Edit" loads for `link` seen from `agent`.
RouteDraft edit_draft(const store::Link& link, store::AgentId agent);

// Removes `index` of the draft's links with every rule of exactly that link;
// a route draft editing that link starts afresh.
void remove_draft_link(store::Graph& draft, std::size_t index, RouteDraft& route);

// Draws the panel for the view's selected agent. `card_id` names the card (the
// route draft is kept under it); `can_pick` enables "Choose target on canvas"
// (the card has nothing pending and its draft equals the workspace's graph).
void show_workflow_links_panel(const CollaborationView& view, store::Graph& draft,
                               const std::string& card_id, bool can_pick);

}  // namespace kestrane::campus
