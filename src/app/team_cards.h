// The "Team" cards of the side panel for the selected workspace: its terminals, its
// running structured agents and its saved agents that are not running, in that order.
// A card's title selects its terminal or agent; the start-up chip of an agent with a
// saved profile asks for one start-up change, carried out after the whole list against
// the profile's revision as the card saw it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/host_agent_commands.h"
#include "console/conversation.h"
#include "ui/sidebar_cards.h"

namespace kestrane::app {

class App;

namespace team_text {
// The host's own texts: a toggle on a card is the host's startup command.
inline constexpr std::string_view kStartupStale = host_text::kStartupStale;
inline constexpr std::string_view kStorageUnavailable = host_text::kSettingsGate;
}  // namespace team_text

// The short status of a structured agent that picks its card's glyph: "Stopped",
// "Connecting", "Needs input", "Working", "Ready", "Setup" or "Starting".
std::string team_status_word(const console::AgentConversation& conversation);

// Sets the saved agent's loading at start-up when its profile is still the one the card
// showed, and saves; a refusal or a failed save changes nothing and returns its text.
std::optional<std::string> apply_startup_change(App& app, std::size_t workspace,
                                                const ui::StartupChange& change);

struct TeamCardsResult {
  bool any = false;                         // the workspace has at least one card
  std::optional<std::size_t> saved_clicked;  // a saved agent's card (its saved index)
};

TeamCardsResult show_team_cards(App& app);

}  // namespace kestrane::app
