// The "Campus appearance" section of the application settings page: reduced motion and
// the colour each provider's agents are drawn in. Every change is saved at once.
#include <algorithm>
#include <array>

#include "app/app.h"
#include "imgui.h"

namespace kestrane::app {
namespace {

// Each row supplies both the default that provider_color falls back to and one colour picker on
// the page, drawn in table order.
struct ProviderColorRow {
  const char* name;  // the display name, also the key of the override map
  store::Rgb fallback;
};

constexpr std::array<ProviderColorRow, 5> kProviderRows = {{
    {"Codex", {85, 235, 193}},
    {"Claude Code", {248, 161, 113}},
    {"Kiro CLI", {182, 123, 255}},
    {"Cursor", {95, 176, 255}},
    {"OpenCode", {218, 224, 235}},
}};

}  // namespace

// A saved override wins, then the table's default, then a neutral grey for a name in neither.
// Names must match exactly, including case.
store::Rgb provider_color(const store::Settings& settings, std::string_view name) {
  if (auto it = settings.campus_provider_colors.find(std::string(name));
      it != settings.campus_provider_colors.end())
    return it->second;
  for (const auto& row : kProviderRows)
    if (name == row.name) return row.fallback;
  return {160, 160, 170};
}

// Restoring colours takes precedence and returns before the other fields are read. An edit with
// nothing set saves nothing, so the page can pass one in every frame.
void App::apply_campus_appearance(const CampusAppearanceEdit& edit) {
  if (edit.restore_colors) {
    settings.campus_provider_colors.clear();
    save_settings_reporting();
    return;
  }
  bool changed = false;
  if (edit.reduced_motion) {
    settings.campus_reduced_motion = *edit.reduced_motion;
    changed = true;
  }
  if (edit.color) {
    settings.campus_provider_colors[edit.color->first] = edit.color->second;
    changed = true;
  }
  if (changed) save_settings_reporting();
}

void App::draw_campus_appearance() {
  CampusAppearanceEdit edit;
  bool reduced = settings.campus_reduced_motion;
  if (ImGui::Checkbox("Reduced motion · static campus badges", &reduced))
    edit.reduced_motion = reduced;
  ImGui::TextWrapped(
      "Robot colors follow the provider. Manager roles keep their distinct silhouettes.");
  for (const auto& row : kProviderRows) {
    const store::Rgb shown = provider_color(settings, row.name);
    float rgb[3] = {shown[0] / 255.0f, shown[1] / 255.0f, shown[2] / 255.0f};
    ImGui::TextUnformatted(row.name);
    ImGui::SameLine(140);
    // Every picker shares the label "##color", so the row's name has to keep their ImGui IDs
    // apart.
    ImGui::PushID(row.name);
    if (ImGui::ColorEdit3("##color", rgb, ImGuiColorEditFlags_NoInputs)) {
      store::Rgb picked;
      // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5, then 128. An untouched 85 survives
      // the trip through float instead of possibly truncating to 84.
      for (int i = 0; i < 3; ++i)
        picked[i] = static_cast<std::uint8_t>(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f + 0.5f);
      // A movement too small to change a byte is not an edit.
      if (picked != shown) edit.color = std::pair{std::string(row.name), picked};
    }
    ImGui::PopID();
  }
  if (ImGui::Button("Restore provider colors")) {
    // Discards anything else gathered this frame.
    edit = CampusAppearanceEdit{};
    edit.restore_colors = true;
  }
  apply_campus_appearance(edit);
}

}  // namespace kestrane::app
