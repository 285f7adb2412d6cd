#include "inspector/pickers.h"

#include <algorithm>
#include <cmath>

#include "inspector/form_style.h"
#include "ui/animation.h"
#include "ui/fonts.h"

namespace kestrane::inspector {
namespace {

constexpr float kPi = 3.14159265358979f;

}  // namespace

bool pickers_side_by_side(float available_width) {
  return std::isfinite(available_width) && available_width >= kPickersSideBySideWidth;
}

float picker_popup_max_height(float window_height) {
  return std::clamp(window_height * 0.5f, 80.0f, 280.0f);
}

std::vector<ImVec2> picker_chevron_points(ImVec2 centre, float t) {
  const float a = std::clamp(t, 0.0f, 1.0f) * kPi;
  const float c = std::cos(a), s = std::sin(a);
  std::vector<ImVec2> out;
  for (const ImVec2 p : {ImVec2(-4, -2), ImVec2(0, 2), ImVec2(4, -2)})
    out.emplace_back(centre.x + p.x * c - p.y * s, centre.y + p.x * s + p.y * c);
  return out;
}

void picker_caption(std::string_view text) {
  ui::ScopedFont font(ui::FontFamily::Proportional, 11.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(form_colours::kMutedText));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

bool show_picker_combo(const char* id_source, std::string_view caption, std::string_view label,
                       const std::vector<PickerChoice>& choices, std::string& selected,
                       const char* extra_hover) {
  const std::string before = selected;
  picker_caption(caption);
  ImGui::PushID(id_source);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::SetNextItemWidth(width);
  const float max_height = picker_popup_max_height(ImGui::GetIO().DisplaySize.y);
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::max(width - 18.0f, 1.0f), 0.0f),
                                      ImVec2(FLT_MAX, max_height));
  const std::string preview(label);
  bool open = false;
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 13.0f);
    open = ImGui::BeginCombo("##picker", preview.c_str(), ImGuiComboFlags_NoArrowButton);
  }
  const ImRect frame(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const bool hovered = ImGui::IsItemHovered();
  const ImGuiID chevron_id = ImGui::GetID("chevron");
  const float t = ui::animate_bool(chevron_id, open, 0.14f);
  const ImVec2 centre(frame.Max.x - ImGui::GetStyle().FramePadding.x - 8.0f, frame.GetCenter().y);
  const auto points = picker_chevron_points(centre, t);
  ImGui::GetWindowDrawList()->AddPolyline(points.data(), static_cast<int>(points.size()),
                                          ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
  if (open) {
    ScopedFormStyle style;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const PickerChoice& choice = choices[i];
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(choice.text.c_str(), choice.value == selected, 0, ImVec2(0, 38.0f)))
        selected = choice.value;
      if (ImGui::IsItemHovered() && !choice.hover.empty()) ImGui::SetTooltip("%s", choice.hover.c_str());
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (hovered) {
    std::string hover = std::string(caption) + ": " + preview;
    if (extra_hover) hover += std::string("\n") + extra_hover;
    ImGui::SetTooltip("%s", hover.c_str());
  }
  ImGui::PopID();
  return selected != before;
}

std::string codex_model_label(const std::vector<std::pair<std::string, std::string>>& models,
                              std::string_view selected) {
  for (const auto& [id, label] : models)
    if (id == selected) return label;
  if (!selected.empty()) return std::string(selected);
  return "Provider default";
}

std::string codex_effort_label(std::string_view selected) {
  return selected.empty() ? std::string("Default") : std::string(selected);
}

void show_codex_model_picker(const std::vector<std::pair<std::string, std::string>>& models,
                             std::string& selected) {
  std::vector<PickerChoice> choices;
  for (const auto& [id, label] : models) choices.push_back({id, label, label});
  show_picker_combo("codex-footer-model", "Model", codex_model_label(models, selected), choices,
                    selected);
}

void show_codex_effort_picker(std::string& selected, const std::vector<codex::CodexEffortOption>& efforts) {
  std::vector<PickerChoice> choices;
  for (const auto& e : efforts) choices.push_back({e.reasoning_effort, e.reasoning_effort, e.description});
  show_picker_combo("codex-footer-effort", "Effort", codex_effort_label(selected), choices, selected,
                    "Applies to the next turn; the current conversation is kept.");
}

std::vector<std::pair<std::string, std::string>> codex_model_choices(const codex::CodexSession& session) {
  return session.model_names;
}

}  // namespace kestrane::inspector
