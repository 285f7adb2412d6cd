// The add-agent wheel: a radial menu around a room's centre offering the providers the
// program can start, and, disabled, those announced but not supported yet. Choosing an
// installed provider starts an agent of it in the room; one that is not installed opens
// the launcher instead. The geometry and the choice rules are pure functions; the wheel
// itself is drawn by show_campus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::campus {

// A provider the window can start, by kind (0 Codex, 1 Claude Code, 2 Kiro CLI, 3 Cursor,
// 4 OpenCode), and whether it is installed.
struct WheelProvider {
  std::uint8_t kind = 0;
  bool installed = false;
};

enum class WheelState : std::uint8_t { Installed, NotInstalled, NotSupported };

struct WheelOption {
  std::string name;
  std::string logo_key;
  std::string initials;
  std::string detail;
  WheelState state = WheelState::NotSupported;
  std::uint8_t provider_kind = 5;  // 5: not a provider the window can start
  bool operator==(const WheelOption&) const = default;
};

// The given providers in their order, then the eight announced ones.
std::vector<WheelOption> wheel_options(std::span<const WheelProvider> providers);

inline constexpr float kWheelInnerRadius = 68.0f;
// max(7 n + 94, 150).
float wheel_outer_radius(std::size_t options);

// What the pointer is over: the centre (closer than the inner radius), an option (up to
// the outer radius; 0 straight up, clockwise) or nothing.
struct WheelSpot {
  enum Kind : std::uint8_t { Centre, Option, Outside } kind = Outside;
  std::size_t option = 0;
};
WheelSpot wheel_spot(ImVec2 centre, ImVec2 pointer, std::size_t options);

// The keyboard selection moved by `step` (−1, 0 or +1), wrapping at both ends.
std::size_t wheel_step(std::size_t selection, std::size_t options, int step);

}  // namespace kestrane::campus

namespace kestrane::campus {

// How far from its centre the wheel's ring reaches when an option is highlighted at full
// opening: the outer radius and the highlight's growth.
float wheel_ring_radius(std::size_t options);

// Where a wheel of `options` opened at `centre` stands so that its ring keeps clear of
// `card` (with a few pixels between): `centre` itself when it already does, else moved
// past the card's right or bottom edge or straight away from its corner, whichever moves
// it least without its ring leaving `bounds` on a side it kept to before (the least move
// of all when none does so).
ImVec2 wheel_centre_clear_of(ImVec2 centre, std::size_t options, const ImRect& card, const ImRect& bounds);

// What one frame of the open wheel shows: its centre on screen, opening (0..1), the
// highlight of every option (0..1), the highlighted option when its label shows, and the
// area its caption keeps inside (the canvas).
struct WheelPaint {
  ImVec2 centre;
  float opening = 1.0f;
  std::span<const float> highlight;
  std::optional<std::size_t> labelled;
  std::optional<ImRect> bounds;
};
// Where the highlighted option's caption went: its box (drawn opaque) and its text.
struct WheelCaption {
  ImRect box;
  ImRect text;
};
// Paints the wheel into the draw list (the caller lifts the clip to the whole screen).
// The caption is painted last, on a box that hides what lies under it: below the wheel,
// or above it where below would leave the bounds and above does not, then moved inside
// the bounds.
std::optional<WheelCaption> paint_wheel(ImDrawList* dl, std::span<const WheelOption> options,
                                        const WheelPaint& look);

// The "Add agent" button of a room: its screen rect, the room's accent and scale.
void paint_add_agent_button(ImDrawList* dl, const ImRect& button, float scale, ui::Color accent,
                            bool hovered);

}  // namespace kestrane::campus
