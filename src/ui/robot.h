// The robot bust that stands for an agent or a terminal on cards and in the inspector.
// Its figure and tint follow from the agent's display name (a 64-bit FNV-1a hash), so the
// same name looks the same in every view; a figure variant chosen by the caller (managers
// get their own figures) overrides the figure but never the tint.
//
// The figures are drawn as vector shapes; each carries its status lights at the points of
// its design (figure units: 64 wide, 84 high, origin top left).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::ui {

inline constexpr std::array<Color, 12> kAgentTints = {
    Color::hex(0x40E1FF), Color::hex(0xFF70A8), Color::hex(0xA77FFF), Color::hex(0xFFBF48),
    Color::hex(0x46E89F), Color::hex(0x62A0FF), Color::hex(0xFF815C), Color::hex(0xD0EA64),
    Color::hex(0xE285FF), Color::hex(0x63E0D5), Color::hex(0xDFE7F7), Color::hex(0xFF6874)};

inline constexpr int kRobotFigures = 6;

// The standard 64-bit FNV-1a hash of the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

struct RobotLook {
  int figure = 0;  // 0..5
  Color tint;
};
// Variant 0 takes the figure from the hash ((hash / 12) mod 6), 1 means figure 1, any
// other value figure 0; the tint is always palette[hash mod 12].
RobotLook robot_look(std::uint8_t variant, std::string_view key);

// The status lights of a figure, in figure units (one or two points).
std::span<const ImVec2> robot_light_points(int figure);

// Paints the bust (the top 50 of the figure's 84 units, as wide as the rectangle and
// centred on it) into the draw list; nothing when the rectangle is outside its clip.
void paint_agent_robot(ImDrawList* dl, const ImRect& rect, std::uint8_t variant,
                       std::string_view key);

}  // namespace kestrane::ui
