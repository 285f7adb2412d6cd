// The hover card over an agent on the campus: a read-only summary of who the agent is,
// its state, where it sits, which model and provider it runs, its specialties, its tasks
// and reviews, its context and provider limits, drawn inside the agent-coloured accent
// frame. The campus opens it as the hover pop-up of an agent; it changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "inspector/agent_summary.h"
#include "store/graph.h"
#include "ui/theme.h"

namespace kestrane::inspector {

namespace hover_text {
inline constexpr const char* kNotReported = "Not reported";
inline constexpr const char* kNoSpecialties = "No specialties assigned";
inline constexpr const char* kNoTasks = "No current managed assignment";
inline constexpr const char* kMoreTasks = " more \xC2\xB7 open inspector for all tasks";
inline constexpr const char* kLimitReached = "Provider limit reached";
inline constexpr const char* kClickHint = "Click agent to open the full inspector";
}  // namespace hover_text

// The card's status word and its colour.
struct StateWord {
  std::string_view word;
  ui::Color colour;
};
StateWord hover_state_word(CampusState state);
// A specialty chip's name and colour.
StateWord specialty_chip(store::Specialty specialty);

// The rows of the card's runtime grid, as (key, value): "Model", "Provider", "Effort",
// each "Not reported" when empty, and "Workspace edits" only when it is reported.
std::vector<std::pair<std::string, std::string>> hover_runtime_rows(const AgentSummary& summary);

// The frame's border: the agent's colour at 70 % opacity (each premultiplied channel
// times 0.7, rounded, clamped), as its four bytes.
std::array<std::uint8_t, 4> accent_border(const std::array<std::uint8_t, 4>& color);

// Draws the hover card's frame (at least 350 wide, 12 of inner margin, fill #050505) around
// `content`.
void accent_frame(const CampusAgentEntry& entry, const std::function<void()>& content);

// The card's content for the entry and its specialties.
void show_agent_hover_card(const CampusAgentEntry& entry, std::span<const store::Specialty> specialties);

}  // namespace kestrane::inspector
