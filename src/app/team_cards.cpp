/*
 * Draws the side panel's cards in three passes over terminals, running conversations and saved
 * profiles, and turns clicks into changes. A click in the first two passes changes App's selection
 * at once, while a click on a saved card is only reported to the caller by its index. Start-up
 * toggles from the last two passes land in one shared `pending`, which is carried out once all the
 * cards are drawn.
 */
#include "app/team_cards.h"

#include <algorithm>

#include "app/agent_cards.h"
#include "app/app.h"
#include "app/conversations.h"
#include "app/host_commands.h"
#include "app/manager_host.h"
#include "app/record_lookups.h"
#include "app/terminal_sessions.h"
#include "app/workspace_windows.h"
#include "imgui.h"
#include "ui/cards.h"

namespace kestrane::app {
namespace {

// The number that picks the card's figure: 2 for a workspace manager, 1 for a group manager, 0 for
// a worker. Without a workspace id no role can be looked up, so the agent is drawn as a worker.
std::uint8_t figure_for(const ManagerFacts& manager, std::optional<store::WorkspaceId> workspace,
                        store::AgentId agent) {
  if (!workspace) return 0;
  switch (saved_agent_role(manager, *workspace, agent)) {
    case Role::WorkspaceManager: return 2;
    case Role::GroupManager: return 1;
    case Role::Worker: return 0;
  }
  return 0;
}

// Finds the first saved profile with this agent id; an agent without one gives nullopt. The
// revision is computed only when the callback is called, and the callback refers to the profile
// inside `settings`, so the result must not be kept past a change to that list.
std::optional<ui::SavedProfileFacts> saved_facts(const store::Settings& settings, store::AgentId agent) {
  for (const auto& profile : settings.conversations)
    if (profile.agent_id == agent)
      return ui::SavedProfileFacts{{}, profile.runtime.startup_disabled,
                                   [&profile] { return conversation_profile_revision(profile); }};
  return std::nullopt;
}

// Keeps at most one of terminal and agent selected, and closes the application pages that would
// show instead. Capture is dropped because consume_terminal_keys sends captured keys to whichever
// terminal is selected: left on, typing meant for the old terminal would go to the new one.
void select_terminal(App& app, std::size_t index) {
  app.selected_terminal = index;
  app.selected_agent.reset();
  app.show_application_settings = app.show_application_connections = false;
  app.terminal_keyboard_captured = false;
}

void select_agent(App& app, std::size_t index) {
  app.selected_agent = index;
  app.selected_terminal.reset();
  app.show_application_settings = app.show_application_connections = false;
  app.terminal_keyboard_captured = false;
}

}  // namespace

// The order of the tests decides the word: a stopped conversation says so whatever its session
// holds, and an open question outranks a running turn. An agent that asks for permission in the
// middle of a turn therefore shows "Needs input", not "Working".
std::string team_status_word(const console::AgentConversation& c) {
  if (c.stopped) return "Stopped";
  if (c.codex) {
    const codex::CodexSession& s = *c.codex;
    if (s.state() == codex::CodexSessionState::Starting) return "Connecting";
    // A missing account needs the user as an open question does.
    if (!s.interactive_requests.empty() || console::conversation_needs_sign_in(c)) return "Needs input";
    if (console::conversation_turn_running(c)) return "Working";
    // Connected but without a thread yet is "Setup"; the ACP branch does the same with its session
    // id.
    return s.thread_id ? "Ready" : "Setup";
  }
  if (c.acp) {
    const acp::AcpSession& s = *c.acp;
    if (!s.initialized) return "Connecting";
    if (!s.pending_permissions.empty()) return "Needs input";
    if (console::conversation_turn_running(c)) return "Working";
    return s.session_id ? "Ready" : "Setup";
  }
  return "Starting";
}

std::optional<std::string> apply_startup_change(App& app, std::size_t workspace, const ui::StartupChange& change) {
  if (!app.saving_enabled || !app.context.settings_file) return std::string(team_text::kStorageUnavailable);
  // This check must come before the command below, which indexes the workspace list to get the id.
  if (workspace >= app.settings.workspaces.size()) return std::string(team_text::kStartupStale);
  // The host's own command, with the rules a viewer's toggle obeys.
  const DispatchResult result =
      execute_host_command(app, app.settings.workspaces[workspace].id,
                           actions::AgentStartup{change.agent, change.expected_profile, change.enabled});
  if (result.applied()) return std::nullopt;
  return result.text;
}

TeamCardsResult show_team_cards(App& app) {
  TeamCardsResult result;
  const std::size_t workspace = app.selected_workspace;
  std::optional<store::WorkspaceId> workspace_id;
  // An index past the list leaves the id empty: the figures fall back to 0 and a start-up change
  // is refused as stale.
  if (workspace < app.settings.workspaces.size()) workspace_id = app.settings.workspaces[workspace].id;
  const ManagerFacts manager = app_manager_facts(app);
  std::optional<ui::StartupChange> pending;

  for (std::size_t i = 0; i < app.terminals.size(); ++i) {
    const TerminalProcess& t = *app.terminals[i];
    if (t.workspace() != workspace) continue;
    result.any = true;
    // The bases 1000, 2000 and 3000 keep the ImGui ids of the three lists apart while each holds
    // fewer than 1000 entries: terminal 5 gets 1005, conversation 5 gets 2005.
    ImGui::PushID(1000 + static_cast<int>(i));
    const bool selected = app.selected_terminal == i;
    const auto [card, clicked] = ui::selectable_card(selected, ui::kCardAccentTerminal, ui::kCardTrailingReserve, [&] {
      return ui::terminal_card_content(t.name(), t.exited() ? "Exited" : "Running", selected);
    });
    (void)card;
    ImGui::PopID();
    if (clicked) select_terminal(app, i);
  }
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    const Conversation& c = *app.conversations[i];
    if (c.workspace() != workspace) continue;
    result.any = true;
    const auto* codex = as_structured(&c);
    // A conversation that is not a structured agent has no session state to read, so it shows as
    // starting.
    const std::string dot = codex ? team_status_word(codex->conversation()) : std::string("Starting");
    const auto saved = saved_facts(app.settings, c.agent_id());
    ImGui::PushID(2000 + static_cast<int>(i));
    const bool selected = app.selected_agent == i;
    const auto [card, clicked] = ui::selectable_card(selected, ui::kCardAccentAgent, ui::kCardTrailingReserve, [&] {
      return ui::running_agent_card_content(figure_for(manager, workspace_id, c.agent_id()), c.name(), c.agent_id(),
                                            c.status_word(), dot, selected, saved, pending);
    });
    ImGui::PopID();
    if (clicked) select_agent(app, i);
    if (agent_trace_enabled(app)) {
      note_control(app, "team-card-" + std::to_string(c.agent_id()), card.rect);
      // Read after the click was applied, so the trace names the agent chosen in this very frame.
      if (app.manager && app.selected_agent == i) app.manager->frame_texts["team-selected"] = c.name();
    }
  }
  for (std::size_t i = 0; i < app.settings.conversations.size(); ++i) {
    const auto& profile = app.settings.conversations[i];
    if (profile.workspace != workspace) continue;
    // Agents are matched by id over the conversations of all workspaces, not just this one, so no
    // profile gets a saved card while its agent has a conversation anywhere.
    const bool running = std::any_of(app.conversations.begin(), app.conversations.end(),
                                     [&](const auto& c) { return c->agent_id() == profile.agent_id; });
    if (running) continue;
    result.any = true;
    const ui::SavedProfileFacts facts{{}, profile.runtime.startup_disabled,
                                      [&profile] { return conversation_profile_revision(profile); }};
    ImGui::PushID(3000 + static_cast<int>(i));
    // Filled in by the content callback while the card is drawn, so it is read only after
    // selectable_card returns.
    ImRect title;
    const auto [card, clicked] = ui::selectable_card(false, ui::kCardAccentSaved, ui::kCardTrailingReserve, [&] {
      return ui::saved_agent_card_content(figure_for(manager, workspace_id, profile.agent_id), profile.name,
                                          profile.agent_id, facts, pending, &title);
    });
    (void)card;
    ImGui::PopID();
    // The title block takes the click (the robot and the start-up chip do not).
    note_control(app, "saved-agent-" + std::to_string(profile.agent_id), title);
    // The index counts all saved profiles, not the cards drawn: if only profiles 0 and 2 belong
    // here, a click on the second card gives 2.
    if (clicked) result.saved_clicked = i;
  }
  // Waits until the loops are done because the command changes the saved profiles that the loops
  // and the revision callbacks refer to.
  if (pending) {
    if (auto refused = apply_startup_change(app, workspace, *pending)) app.status = *refused;
  }
  return result;
}

}  // namespace kestrane::app
