/*
 * Draws the appearance settings and edits them in place, keeping only colours that differ from
 * what was shown as overrides over the default table.
 */
#include "ui/campus_appearance.h"

#include <cmath>

#include "imgui.h"

namespace kestrane::ui {

Rgb default_provider_color(std::string_view name) {
  for (const ProviderColorDefault& d : kProviderColorDefaults)
    if (name == d.display_name) return d.colour;
  return kUnknownProviderColor;
}

Rgb provider_color(const ProviderColorMap& overrides, std::string_view name) {
  if (auto it = overrides.find(name); it != overrides.end()) return it->second;
  return default_provider_color(name);
}

// Picking (95, 176, 255) for Cursor without an override stores nothing. With another override in
// place, the same pick is stored as an override and does not remove the entry.
bool apply_picked_color(ProviderColorMap& overrides, std::string_view name, Rgb picked) {
  if (provider_color(overrides, name) == picked) return false;
  overrides.insert_or_assign(std::string(name), picked);
  return true;
}

void show_provider_color_row(std::string_view name, ProviderColorMap& overrides, bool& changed) {
  const Rgb shown = provider_color(overrides, name);
  float rgb[3] = {shown[0] / 255.0f, shown[1] / 255.0f, shown[2] / 255.0f};
  // Each row's colour button has the same label, so the name on the ID stack keeps their ids
  // apart.
  ImGui::PushID(name.data(), name.data() + name.size());
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(name.data(), name.data() + name.size());
  ImGui::SameLine();
  if (ImGui::ColorEdit3("##provider-color", rgb,
                        ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
    auto byte = [](float f) {
      // Rounds instead of truncating, so that an unedited channel returns to its own byte; 0.5
      // gives 128.
      return std::uint8_t(std::lround(std::fmin(std::fmax(f, 0.0f), 1.0f) * 255.0f));
    };
    if (apply_picked_color(overrides, name, {byte(rgb[0]), byte(rgb[1]), byte(rgb[2])}))
      changed = true;
  }
  ImGui::PopID();
}

bool show_campus_appearance(bool& reduced_motion, ProviderColorMap& overrides) {
  bool changed = false;
  if (ImGui::Checkbox(kReducedMotionLabel, &reduced_motion)) changed = true;
  ImGui::TextWrapped("%s", kRobotColorsNote);
  for (const ProviderColorDefault& d : kProviderColorDefaults)
    show_provider_color_row(d.display_name, overrides, changed);
  if (ImGui::Button(kRestoreProviderColors)) {
    // This also drops overrides for names outside the table, which have no row here.
    overrides.clear();
    return true;  // saved at once; the body ends for this frame
  }
  return changed;
}

}  // namespace kestrane::ui
