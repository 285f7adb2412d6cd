// The identity card at the head of the agent inspector: the agent's robot, provider mark
// and name (an editable field: renaming happens here), its state badge, runtime and usage
// row, the Interrupt and Retire controls and, in the right column, the provider's rate
// limits. Retiring is confirmed in a small card of its own below. The card keeps no state
// beyond the toolkit's hover animation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "inspector/form_style.h"
#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::inspector {

struct IdentityCardInfo {
  std::string provider_label;
  std::string name;
  std::string runtime_text;
  std::string runtime_detail;
  SessionBadgeState state = SessionBadgeState::Idle;
  std::uint8_t robot_variant = 0;
  bool interrupt_enabled = false;
  bool retire_enabled = false;
};

// Set by the card during one frame; all false at its start. The card never sets
// `retire_confirmed`: the inspector does, from the retire confirmation.
struct IdentityCardSignals {
  bool interrupt_requested = false;
  bool retire_confirmed = false;
  bool retire_requested = false;
  bool rename_began = false;
  bool rename_cancelled = false;
  bool rename_committed = false;
};

enum class RetireChoice : std::uint8_t { None, KeepRunning, Retire };

inline constexpr const char* kInterruptHover = "Ask the provider to end the active turn; the session stays";
inline constexpr const char* kRetireHover = "Retire this agent: end its provider session";
inline constexpr const char* kRetireQuestion = "Are you sure you want to retire this agent?";

// Inner margin of the card: 10 below 340 points of width, else 14.
float card_inset(float width);
// Width of the right column: a third of the width, kept within 76..154.
float card_right_column_width(float available_width);
// The width of the status row's usage line: 0.55 of the available width, 40 to 124, but
// wide enough for its text (`needed`: the text, its padding and the arrow) as far as the
// row allows, so that a label such as "Existing provider login" is not cut.
float usage_row_width(float available_width);
float usage_row_width(float available_width, float needed);
// The provider mark's tint by provider label (#A0A0AA for labels not in the table).
ui::Color provider_mark_tint(std::string_view provider_label);
// "{name} keeps every file it has already written. ..."
std::string retire_consequence_text(std::string_view name);
// Fill and border of the Retire button.
ui::Color retire_fill(bool enabled, bool hovered);
ui::Color retire_border(bool enabled);

// The card's background: a centre vertex and four rounded corners of nine points each,
// coloured by position (lighter at the top left).
struct CardMesh {
  std::vector<ImVec2> points;      // points[0] is the centre
  std::vector<ui::Color> colours;  // one per point
  std::vector<unsigned> indices;   // triangles
};
CardMesh card_background_mesh(const ImRect& rect);
// The same into `mesh`, reusing its storage (the card draws one every frame).
void card_background_mesh_into(const ImRect& rect, CardMesh& mesh);
ui::Color card_mesh_colour(const ImRect& rect, ImVec2 point);

void paint_provider_mark(std::string_view provider_label);
ui::Response retire_button(bool enabled);
// The retire confirmation; with `note_control`, its choices are noted as drawn
// ("retire-agent", "keep-running").
RetireChoice inspector_card_frame(std::string_view name,
                                  const std::function<void(std::string_view)>& note_control = {});

// What the card shows besides the info; every part is optional.
struct IdentityCardExtras {
  std::string* name_buffer = nullptr;         // absent: the name is a label
  UsageLimitEntry* usage = nullptr;           // the usage row of the status line
  const char* usage_unavailable = nullptr;    // when set the usage row is disabled with this reason
  const nlohmann::json* rate_limits = nullptr;  // the right column's rate-limit windows
  // The agent's collaboration section, drawn under a divider at the card's foot; the
  // window provides it (it holds the workspace's graph and runs its commands).
  std::function<void()> collaboration_section;
  // The rooms the agent may sit in and the index of its room; with both the card offers
  // the room choice and writes the chosen index (absent: the room is not shown).
  const std::vector<std::string>* rooms = nullptr;
  std::size_t* room_choice = nullptr;
  // Told where a control a window test clicks was drawn ("identity-name", "identity-room",
  // "identity-room-{index}").
  std::function<void(std::string_view)> note_control;
};

IdentityCardSignals show_identity_card(const IdentityCardInfo& info, const IdentityCardExtras& extras);

}  // namespace kestrane::inspector
