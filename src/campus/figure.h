// Agents as full robot figures at their desks, with status lights that blink
// while the agent works, and roles as small pictograms. The figure and its tint
// follow from the agent's display name exactly as the bust of ui/robot.h does,
// so an agent looks the same in every view. Both are drawn as vector shapes
// into the given draw list.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::campus {

inline constexpr int kRoleCount = 8;  // the specialties, orchestrator (0) to advisor (7)

// The figure's rect in `rect`: 64:84, as high as fits, centred.
ImRect figure_rect(const ImRect& rect);

// Intensity of status light `light` (0 or 1) at `time` seconds for an agent
// whose name hashes to `hash`: the two lights alternate with a period of 0.9 s
// and never go dark; 0.75 steady with reduced motion.
float status_light_intensity(std::uint64_t hash, int light, double time, bool reduced_motion);

// Paints the full figure; nothing when the rect is outside the draw list's
// clip. While the status code is 2 (Working) the lights glow, and unless
// reduced motion is on a repaint within 50 ms is asked for.
void paint_agent_figure(ImDrawList* dl, const ImRect& rect, std::uint8_t selector,
                        std::string_view identity, std::uint8_t status, bool reduced_motion,
                        double time);

// The colour a role's pictogram is drawn in before tinting.
ui::Color role_art_color(int cell);

// Paints the pictogram of role `cell` (0..7; others draw nothing) into the
// rect, each channel of its colours multiplied by the tint (white shows it as
// drawn).
void paint_role_art(ImDrawList* dl, const ImRect& rect, int cell, ui::Color tint);

}  // namespace kestrane::campus
