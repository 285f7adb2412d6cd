/*
 * Draws the model and effort pickers for two kinds of session, both through show_picker_combo,
 * which edits a string in place and reports whether it changed. For an ACP session,
 * show_session_config_pickers seeds a local string from the settings view each frame and returns
 * any difference as key and value pairs, so the view itself is never written here. The Codex
 * pickers pass the caller's own string straight through. The "config:" keys built for changes are
 * the same ones looked up in the pending settings, which is how a chosen value can later appear as
 * pending.
 */
#include "inspector/pickers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <numbers>

#include "inspector/form_style.h"
#include "inspector/row_pane.h"
#include "ui/animation.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace kestrane::inspector {
namespace {


// Stands in for a combo when the session offers nothing to choose. The hover test applies to the
// last item drawn, so the tooltip belongs to the "Provider controlled" line and not to the
// caption.
void provider_controlled(const char* caption, const char* hover) {
  picker_caption(caption);
  picker_caption("Provider controlled");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
}

void pending_note(const char* text) {
  ui::ScopedFont font(ui::FontFamily::Proportional, 11.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(form_colours::kMutedText));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// One option picker (model or effort); a change only when not pending and the value
// differs from the option's current one.
std::optional<SettingChange> option_picker(const acp::SettingsView& view, const acp::ConfigOption& option,
                                           const char* id, const char* caption, const char* fallback,
                                           const char* pending_text, bool enabled, const NoteControl& note) {
  auto [shown, pending] = shown_option_value(view, option);
  std::vector<PickerChoice> choices;
  for (const auto& c : option.choices) choices.push_back({c.value, c.name, c.description});
  // A fresh copy each frame: a click shows up as a difference from the current value in that frame
  // only. Unless the caller acts on the returned change, the next frame shows the old value again.
  std::string selected = shown;
  ImGui::BeginDisabled(!enabled || pending);
  show_picker_combo(id, caption, option_choice_label(option, shown, fallback), choices, selected, nullptr,
                    PickerListStyle::Form, note);
  ImGui::EndDisabled();
  if (pending) pending_note(pending_text);
  // The pending test matters because a pending value normally differs from the current one;
  // without it the same change would be returned on every frame until it was settled.
  if (!pending && selected != option.current) return SettingChange{"config:" + option.id, selected};
  return std::nullopt;
}

std::optional<SettingChange> model_picker(const acp::SettingsView& view, bool enabled, const NoteControl& note) {
  // A model option among the config options takes precedence over the plain model list. The two
  // report different keys: "config:" plus the option's id here, "model" below.
  if (const acp::ConfigOption* option = acp::model_config_option(view.config_options))
    return option_picker(view, *option, "acp-model", "Model", "Provider model", "Model change pending\xE2\x80\xA6",
                         enabled, note);
  if (view.models.empty()) {
    provider_controlled("Model", kNoModelsHover);
    return std::nullopt;
  }
  auto pending = view.pending_settings.find("model");
  const bool is_pending = pending != view.pending_settings.end();
  std::string shown = is_pending ? pending->second : view.current_model;
  // Stays as the label when the shown id matches no listed model, for example an empty current
  // model.
  std::string label = "Provider model";
  std::vector<PickerChoice> choices;
  for (const auto& [model_id, name] : view.models) {
    choices.push_back({model_id, name, name});
    if (model_id == shown) label = name;
  }
  std::string selected = shown;
  ImGui::BeginDisabled(!enabled || is_pending);
  show_picker_combo("acp-model", "Model", label, choices, selected, nullptr, PickerListStyle::Form, note);
  ImGui::EndDisabled();
  if (is_pending) pending_note("Model change pending\xE2\x80\xA6");
  if (!is_pending && selected != view.current_model) return SettingChange{"model", selected};
  return std::nullopt;
}

std::optional<SettingChange> effort_picker(const acp::SettingsView& view, bool enabled, const NoteControl& note) {
  // The first option that counts as an effort option wins; later ones are not shown.
  for (const auto& option : view.config_options)
    if (acp::is_effort_option(option))
      return option_picker(view, option, "acp-effort", "Effort", "Provider effort",
                           "Effort change pending\xE2\x80\xA6", enabled, note);
  provider_controlled("Effort", kNoEffortHover);
  return std::nullopt;
}

}  // namespace

// The key must match the one option_picker builds. For an option with id "effort" the lookup is
// "config:effort"; if that is pending with "high", the result is "high" and true, whatever the
// current value is.
std::pair<std::string, bool> shown_option_value(const acp::SettingsView& view, const acp::ConfigOption& option) {
  auto pending = view.pending_settings.find("config:" + option.id);
  if (pending != view.pending_settings.end()) return {pending->second, true};
  return {option.current, false};
}

std::string option_choice_label(const acp::ConfigOption& option, std::string_view value, std::string_view fallback) {
  for (const auto& c : option.choices)
    if (c.value == value) return c.name;
  return std::string(fallback);
}

std::vector<SettingChange> show_session_config_pickers(const acp::SettingsView& view, bool hide_lock_notice,
                                                       const NoteControl& note_control) {
  // A busy session disables both combos but still draws them, so their values stay readable.
  const bool enabled = !view.busy;
  std::optional<SettingChange> model, effort;
  ImGui::PushID("acp-pickers");
  {
    // Scoped to the pickers alone, so the notices below are drawn after the form style has ended.
    ScopedFormStyle style;
    if (pickers_side_by_side(ImGui::GetContentRegionAvail().x)) {
      // When the table is not drawn (clipped, for instance), both results stay empty and no change
      // is reported.
      if (ImGui::BeginTable("acp-pickers-table", 2, ImGuiTableFlags_SizingStretchSame)) {
        next_picker_column();
        model = model_picker(view, enabled, note_control);
        next_picker_column();
        effort = effort_picker(view, enabled, note_control);
        ImGui::EndTable();
      }
    } else {
      model = model_picker(view, enabled, note_control);
      // In a part that scrolls a row at a time (the inspector's footer), each its own.
      end_pane_row();
      ImGui::Dummy(ImVec2(0, 4));
      effort = effort_picker(view, enabled, note_control);
    }
  }
  if (!hide_lock_notice && view.busy) ImGui::TextWrapped("%s", kPickersLocked);
  if (!view.setting_error.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(form_colours::kError));
    ImGui::TextWrapped("%s", view.setting_error.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopID();
  std::vector<SettingChange> changes;
  if (model) changes.push_back(std::move(*model));
  if (effort) changes.push_back(std::move(*effort));
  return changes;
}

bool pickers_side_by_side(float available_width) {
  // The finite test turns away an infinite width, which would otherwise pass the comparison.
  return std::isfinite(available_width) && available_width >= kPickersSideBySideWidth;
}

float picker_popup_max_height(float window_height) {
  // A window 400 high gives 200, one 1000 high is held to 280 and one 100 high is raised to 80.
  return std::clamp(window_height * 0.5f, 80.0f, 280.0f);
}

std::array<ImVec2, 3> picker_chevron_points(ImVec2 centre, float t) {
  // Turns the chevron by up to half a circle about its centre. The tip starts at (0, 2), below the
  // centre; at t = 0.5 it is at (-2, 0) and at t = 1 at (0, -2), pointing up.
  const float a = std::clamp(t, 0.0f, 1.0f) * std::numbers::pi_v<float>;
  const float c = std::cos(a), s = std::sin(a);
  std::array<ImVec2, 3> out;
  const ImVec2 corners[] = {ImVec2(-4, -2), ImVec2(0, 2), ImVec2(4, -2)};
  for (std::size_t k = 0; k < out.size(); ++k) {
    const ImVec2 p = corners[k];
    out[k] = ImVec2(centre.x + p.x * c - p.y * s, centre.y + p.x * s + p.y * c);
  }
  return out;
}

namespace {
// The choices of a picker drawn every frame, written over the last frame's (their strings
// keep their storage). UI thread only.
PickerChoice& next_choice(std::vector<PickerChoice>& choices, std::size_t& used) {
  // Grows the list only when every entry is in use. The reference is good until the next call,
  // which may reallocate, and the caller must overwrite all fields, since they still hold the last
  // frame's text.
  if (used == choices.size()) choices.emplace_back();
  return choices[used++];
}
}  // namespace

void next_picker_column() {
  ImGui::TableNextColumn();
  // Has to follow TableNextColumn, which sets this offset for the new cell.
  ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = 0.0f;
}

void picker_caption(std::string_view text) {
  ui::ScopedFont font(ui::FontFamily::Proportional, 11.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(form_colours::kMutedText));
  // Both ends are passed because a string_view need not end in a null character.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

bool show_picker_combo(const char* id_source, std::string_view caption, std::string_view label,
                       const std::vector<PickerChoice>& choices, std::string& selected,
                       const char* extra_hover, PickerListStyle style, const NoteControl& note_control) {
  const std::string before = selected;
  picker_caption(caption);
  if (note_control) {
    char name[96];
    std::snprintf(name, sizeof name, "%s-caption", id_source);
    note_control(name);
  }
  // Keeps the fixed names "##picker" and "chevron" distinct between pickers in one window.
  ImGui::PushID(id_source);
  // At least 1, because the toolkit reads zero or a negative item width as something other than a
  // plain width.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::SetNextItemWidth(width);
  const float max_height = picker_popup_max_height(ImGui::GetIO().DisplaySize.y);
  const bool form = style == PickerListStyle::Form;
  // Applies to the next window begun, the list. In form style a combo 300 wide gives a list at
  // least 282 wide; the height is capped in both styles.
  ImGui::SetNextWindowSizeConstraints(ImVec2(form ? std::max(width - 18.0f, 1.0f) : 0.0f, 0.0f),
                                      ImVec2(FLT_MAX, max_height));
  const std::string preview(label);
  // The combo's frame and its window's draw list, taken before the list (a window of its
  // own) opens over it. The font stays pushed until the list has ended, so that it is
  // popped from the window it was pushed on.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Must be computed here, under the same ID stack as the combo, to equal the combo's own ID in
  // the hover test below.
  const ImGuiID combo_id = ImGui::GetID("##picker");
  ImRect frame;
  bool open = false;
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 13.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    frame = ImRect(at, ImVec2(at.x + width, at.y + ImGui::GetFrameHeight()));
    open = ui::begin_picker("##picker", preview.c_str(), ImGuiComboFlags_NoArrowButton);
    if (open) {
      // Optional so that the style covers only the list's contents; it is reset before EndCombo,
      // while the list is still the current window.
      std::optional<ScopedFormStyle> form_style;
      if (form) form_style.emplace();
      for (std::size_t i = 0; i < choices.size(); ++i) {
        const PickerChoice& choice = choices[i];
        // The position serves as the ID, so two choices with the same text remain separate
        // entries.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(choice.text.c_str(), choice.value == selected, 0, ImVec2(0, form ? 38.0f : 0.0f)))
          selected = choice.value;
        if (note_control) note_control(std::string(id_source) + "-" + std::to_string(i));
        if (ImGui::IsItemHovered() && !choice.hover.empty()) ImGui::SetTooltip("%s", choice.hover.c_str());
        ImGui::PopID();
      }
      form_style.reset();
      ImGui::EndCombo();
    }
  }
  // Once a list has been drawn the combo is no longer the last item, so its name is told only
  // while it is closed.
  if (note_control && !open) note_control(id_source);
  const bool hovered = GImGui->HoveredId == combo_id;
  const ImGuiID chevron_id = ImGui::GetID("chevron");
  const float t = ui::animate_bool(chevron_id, open, 0.14f);
  const ImVec2 centre(frame.Max.x - ImGui::GetStyle().FramePadding.x - 8.0f, frame.GetCenter().y);
  const auto points = picker_chevron_points(centre, t);
  dl->AddPolyline(points.data(), static_cast<int>(points.size()), ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
  // Not shown over an open list. It repeats the caption and label in full, which helps when the
  // box is too narrow for the text.
  if (hovered && !open) {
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
                             std::string& selected, const NoteControl& note_control) {
  // Kept between frames and shared by all calls. After a frame with five models, a frame with
  // three overwrites the first three entries, and the resize below drops the two stale ones.
  static std::vector<PickerChoice> choices;
  std::size_t used = 0;
  for (const auto& [id, label] : models) {
    PickerChoice& c = next_choice(choices, used);
    c.value = id;
    c.text = label;
    c.hover = label;
  }
  choices.resize(used);
  show_picker_combo("codex-footer-model", "Model", codex_model_label(models, selected), choices,
                    selected, nullptr, PickerListStyle::Form, note_control);
}

void show_codex_effort_picker(std::string& selected, const std::vector<codex::CodexEffortOption>& efforts,
                              const NoteControl& note_control) {
  // The list holds only the efforts passed in. "Default" is a label for an empty selection, not an
  // added entry.
  static std::vector<PickerChoice> choices;
  std::size_t used = 0;
  for (const auto& e : efforts) {
    PickerChoice& c = next_choice(choices, used);
    c.value = e.reasoning_effort;
    c.text = e.reasoning_effort;
    c.hover = e.description;
  }
  choices.resize(used);
  show_picker_combo("codex-footer-effort", "Effort", codex_effort_label(selected), choices, selected,
                    "Applies to the next turn; the current conversation is kept.", PickerListStyle::Form,
                    note_control);
}

// Returns a reference into the session, so it must not outlive the session or be held across a
// change to its models.
const std::vector<std::pair<std::string, std::string>>& codex_model_choices(const codex::CodexSession& session) {
  return session.model_names;
}

}  // namespace kestrane::inspector
