// The campus in the main window: the canvas of the selected workspace (view 0)
// fed with the rooms, desk counts, saved room frames and the cards of the
// agents in each room, and the window's handling of what the canvas asks for.
// Moves, renames and resets of rooms and desks are saved with the workspace
// actions' rule (a failed save leaves the settings as they were and says "Could
// not ..." in the status line).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "app/agent_cards.h"
#include "campus/campus.h"

namespace kestrane::app {

class App;

// Status texts of the canvas's requests that this window cannot carry out yet.
namespace campus_text {
inline constexpr std::string_view kManagerUnavailable =
    "Managers cannot be assigned here yet: the manager engine is not part of "
    "this build.";
inline constexpr std::string_view kAccountSwitchUnavailable =
    "Account switching is not part of this build.";
inline constexpr std::string_view kAgentGone = "That agent is no longer in this workspace.";
}  // namespace campus_text

// A room card as the canvas shows it: name, status (its own text, or the
// status's label), activity line, occupant number as desk key, colour and kind
// from the role.
campus::DeskCard desk_card(const AgentCard& card);

// The desk positions saved for the agents of each room (only those saved for
// the room the agent is in now), which desks may be dragged (those of agents)
// and their roles.
campus::CollaborationIndexes campus_indexes(const App& app, std::size_t workspace,
                                            std::span<const std::vector<AgentCard>> rooms);

// What the add-agent wheel offers: every provider CLI in order, installed when discovery
// located it.
std::vector<campus::WheelProvider> wheel_providers(const App& app);

// Draws the canvas of the selected workspace in the space left in the current
// panel and applies its action.
void show_campus_area(App& app);

// Carries out one request of the canvas of the selected workspace.
void apply_campus_action(App& app, const campus::CampusAction& action);

}  // namespace kestrane::app
