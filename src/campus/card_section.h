// The collaboration section of an agent's card in the inspector: the agent's
// eight role tiles and a "Links · N" button that opens its workflow links
// panel beside the card. Every control edits a local draft of the workspace's
// graph; whenever the draft differs from the workspace, the section submits it
// once, as one command with the revision it was based on, and waits for the
// workspace to show exactly that graph. A change that does not show up within
// 10 seconds is given up: the draft returns to the workspace's graph and the
// section says so. Only one change is in flight per card.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campus/collaboration.h"
#include "actions/action.h"

namespace kestrane::campus {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kNotConfirmed =
    "Changes were not confirmed. Check the command result and try again.";
inline constexpr std::chrono::seconds kConfirmTimeout{10};

struct CardCollaborationState {
  std::string revision;
  store::Graph draft;
  struct Pending {
    store::Graph graph;
    SteadyTime submitted_at;
  };
  std::optional<Pending> pending;
  std::string error;
};

// The card's id for a view's selected agent.
std::string card_collaboration_id(const CollaborationView& view);
// The same written over `id`.
void write_card_collaboration_id(std::string& id, const CollaborationView& view);

// Brings the state up to date with the view at `now` (confirmation, time-out,
// someone else's change) before the body runs.
void refresh_card_state(CardCollaborationState& state, const CollaborationView& view, SteadyTime now);
// After the body: the command for a draft that differs from the workspace (the
// specialties of the selected agent alone, or the whole graph), marked
// pending; none while one is pending or the view is not editable.
std::optional<actions::Action> submit_card_draft(CardCollaborationState& state,
                                              const CollaborationView& view, SteadyTime now);

// Tile size of the card's role row: (width − 112) / 8 within 28..42.
float card_role_tile_size(float width);
// Toggles `role` of `agent` in the draft; an agent left without roles loses its entry.
void toggle_draft_role(store::Graph& draft, store::AgentId agent, store::Specialty role);
// "Links · N" and five spaces, N counting the draft's links that touch the agent.
std::string links_button_text(const store::Graph& draft, store::AgentId agent);

// Draws the section for the view's selected agent and returns its command. Its workflow
// links panel closes as a popup does: with "Links · N" again, and with a click anywhere but
// in it (or in what it opened).
std::optional<actions::Action> show_agent_collaboration_section(const CollaborationView& view, SteadyTime now);

// The windows of the workflow links panels drawn open in the last frame, by name, for
// Escape to close the one in front (close_links_panel), as it closes every popup.
std::vector<std::string> open_links_panel_windows();
void close_links_panel(std::string_view window);

}  // namespace kestrane::campus
