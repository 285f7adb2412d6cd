// The campus in the main window: the canvas of the selected workspace (view 0)
// fed with the rooms, desk counts, saved room frames and the cards of the
// agents in each room, the collaboration editors of its workflow links, and the
// window's handling of what the canvas and the editors ask for. Moves, renames
// and resets of rooms are saved with the workspace actions' rule (a failed save
// leaves the settings as they were and says "Could not ..." in the status
// line); desk positions, roles and links go through the host command executor,
// checked against the workspace's revision.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "app/agent_cards.h"
#include "campus/campus.h"
#include "inspector/agent_summary.h"
#include "actions/action.h"

namespace kestrane::app {

class App;

// Status texts of the canvas's requests that name what is no longer there.
namespace campus_text {
inline constexpr std::string_view kAgentGone = "That agent is no longer in this workspace.";
}  // namespace campus_text

// A room card as the canvas shows it: name, status (its own text, or the
// status's label), activity line, occupant number as desk key, colour and kind
// from the role.
campus::DeskCard desk_card(const AgentCard& card);
// The same written over `desk` (its strings keep their storage; no agent set).
void fill_desk_card(campus::DeskCard& desk, const AgentCard& card);

// The agent a desk card shows, when it shows one with an identity.
std::optional<store::AgentId> card_agent(const App& app, const AgentCard& card);

// Why the collaboration editors draw disabled while saving is off (the settings did not
// load, or their first save failed), in a line above each.
inline constexpr std::string_view kCollaborationSavingOff =
    "Roles and workflow links cannot be changed: saving is off in this run to preserve the settings file.";

// The collaboration editors' picture of workspace `workspace` this frame: its
// key ("local:{id}"), graph, revision digest and the agents at its desks; the
// graph can be edited while settings saving is enabled, and says why not otherwise.
campus::CollaborationView collaboration_view(const App& app, std::size_t workspace,
                                             std::span<const std::vector<AgentCard>> rooms);
// The same written over `view`, reusing its storage.
void collaboration_view_into(const App& app, std::size_t workspace, std::span<const std::vector<AgentCard>> rooms,
                             campus::CollaborationView& view);

// The view for one agent's card in the inspector: every agent of the
// workspace's rooms, the card's agent selected. Rebuilt in place on every call (it stays
// valid until the next one).
const campus::CollaborationView& agent_card_view(const App& app, std::size_t workspace, store::AgentId agent);

// Runs an editor's command for the selected workspace; a result that is not
// applied goes to the status line.
void run_collaboration_command(App& app, std::size_t workspace, const actions::Action& action);

// Traces, under their own names, the controls this computer's collaboration editors drew
// since the last call (campus::note_editor_control), in the frame that drew them: the
// campus calls it once its editors are drawn, the inspector once its card's section is.
// A view of another computer's workspace takes its own editors' controls apart, under
// "remote-" names.
void trace_editor_controls(App& app);

// The hover card's record of a card in room `room` (its name): the card's texts, colour,
// role and state, and the summary of the conversation behind it (model, provider,
// effort, tasks, edit permission, context use, the provider's limits and credits).
inspector::CampusAgentEntry campus_agent_entry(const App& app, const AgentCard& card, std::string_view room);

// What the add-agent wheel offers: every provider CLI in order, installed when discovery
// located it.
std::vector<campus::WheelProvider> wheel_providers(const App& app);
void wheel_providers_into(const App& app, std::vector<campus::WheelProvider>& out);

// Draws the canvas of the selected workspace in the space left in the current
// panel and applies its action.
void show_campus_area(App& app);

// Carries out one request of the canvas of the selected workspace.
void apply_campus_action(App& app, const campus::CampusAction& action);

}  // namespace kestrane::app
