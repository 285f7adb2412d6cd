// The contents of the side bar's "Team" cards: a terminal, a running agent and a saved
// agent that is not running. Each runs inside a `selectable_card` and returns whether its
// title block was clicked (the robot, the status dot and the start-up chip never count as
// a click on the entry). The cards of agents that have a saved profile carry the start-up
// chip; a click on it leaves one start-up change in the side bar's slot, which the side
// bar carries out after the whole list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/interact.h"

namespace kestrane::ui {

inline constexpr float kAgentCardChipReserve = 26.0f;
inline constexpr const char* kSavedNotRunning = "Saved · Not running";

// A request to switch a saved agent's loading at start-up. `expected_profile` is the
// revision of the saved profile as the card saw it, so that a stale view is refused.
struct StartupChange {
  std::string expected_profile;
  std::uint64_t agent = 0;
  bool enabled = false;  // the requested state: load at start-up
  bool operator==(const StartupChange&) const = default;
};

// What the cards read of an agent's saved profile.
struct SavedProfileFacts {
  std::string revision;
  bool startup_disabled = false;
  // When given, the revision is read from it, and only when the chip is clicked: a frame
  // that draws the card digests nothing.
  std::function<std::string()> revision_on_click = {};
};

// The change a click on the chip asks for: always the opposite of the current state.
StartupChange startup_change_for(std::uint64_t agent, const SavedProfileFacts& saved);

// Robot keyed by the name, the status dot, then name and status.
bool terminal_card_content(std::string_view name, std::string_view status, bool selected);

// Robot with the figure variant, the status dot for `dot_status`, then name and status,
// and the start-up chip when the agent has a saved profile.
bool running_agent_card_content(std::uint8_t figure, std::string_view name,
                                std::uint64_t agent, std::string_view status,
                                std::string_view dot_status, bool selected,
                                const std::optional<SavedProfileFacts>& saved,
                                std::optional<StartupChange>& slot);

// Robot, name and "Saved · Not running", never selected, always with the chip.
// `title_rect`, when given, receives where the title block (the part that takes the
// click) was drawn.
bool saved_agent_card_content(std::uint8_t figure, std::string_view name, std::uint64_t agent,
                              const SavedProfileFacts& saved, std::optional<StartupChange>& slot,
                              ImRect* title_rect = nullptr);

}  // namespace kestrane::ui
