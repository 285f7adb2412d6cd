// The "Campus appearance" section of the application settings: reduced motion and the
// colour in which each provider's robots are drawn. The section edits the two settings
// in place and tells the caller when to save them (the caller owns saving and reports a
// failed save in the status line).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kestrane::ui {

using Rgb = std::array<std::uint8_t, 3>;
// Provider display name → colour override, compared exactly (case-sensitive).
using ProviderColorMap = std::map<std::string, Rgb, std::less<>>;

struct ProviderColorDefault {
  const char* display_name;
  Rgb colour;
};
inline constexpr std::array<ProviderColorDefault, 5> kProviderColorDefaults = {{
    {"Codex", {85, 235, 193}},
    {"Claude Code", {248, 161, 113}},
    {"Kiro CLI", {182, 123, 255}},
    {"Cursor", {95, 176, 255}},
    {"OpenCode", {218, 224, 235}},
}};
inline constexpr Rgb kUnknownProviderColor = {160, 160, 170};

inline constexpr const char* kReducedMotionLabel = "Reduced motion · static campus badges";
inline constexpr const char* kRobotColorsNote =
    "Robot colors follow the provider. Manager roles keep their distinct silhouettes.";
inline constexpr const char* kRestoreProviderColors = "Restore provider colors";

// The provider's accent colour; (160, 160, 170) for a name not in the table.
Rgb default_provider_color(std::string_view display_name);
// The override when the map has one for the exact name, else the default.
Rgb provider_color(const ProviderColorMap& overrides, std::string_view display_name);

// Records a colour picked for a provider: inserts or replaces the override when it
// differs from the colour shown. Returns whether anything changed.
bool apply_picked_color(ProviderColorMap& overrides, std::string_view display_name, Rgb picked);

// One row: the display name and a colour button that opens a picker. Sets `changed` when
// a new colour was picked.
void show_provider_color_row(std::string_view display_name, ProviderColorMap& overrides,
                             bool& changed);

// The section body. Returns true when the caller must save the settings now (once).
bool show_campus_appearance(bool& reduced_motion, ProviderColorMap& overrides);

}  // namespace kestrane::ui
