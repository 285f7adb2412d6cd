// The model and effort pickers of a Codex agent: a small caption above a combo box whose
// pop-up lists the choices, with an animated chevron. A picker only rewrites the selected
// value its caller owns; the caller compares and applies it (set_codex_model,
// set_codex_reasoning_effort).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codex/session.h"
#include "ui/interact.h"

namespace kestrane::inspector {

// One entry of a picker's pop-up.
struct PickerChoice {
  std::string value;
  std::string text;
  std::string hover;
};

inline constexpr float kPickersSideBySideWidth = 336.0f;

// Two columns from 336 points of available width, otherwise one under the other.
bool pickers_side_by_side(float available_width);
// Half the application window's height, clamped to 80..280.
float picker_popup_max_height(float window_height);
// The chevron's polyline for an opening amount t (0 closed, 1 open) about `centre`.
std::vector<ImVec2> picker_chevron_points(ImVec2 centre, float t);

// The 11-point caption in #A9B2C2.
void picker_caption(std::string_view text);

// Caption, then the combo showing `label`; a click on an entry makes its value the
// selected value. Returns whether the value changed this frame.
bool show_picker_combo(const char* id_source, std::string_view caption, std::string_view label,
                       const std::vector<PickerChoice>& choices, std::string& selected,
                       const char* extra_hover = nullptr);

// The label of the selected model: its advertised label, else the id itself, else
// "Provider default".
std::string codex_model_label(const std::vector<std::pair<std::string, std::string>>& models,
                              std::string_view selected);
// The selected effort, or "Default".
std::string codex_effort_label(std::string_view selected);

void show_codex_model_picker(const std::vector<std::pair<std::string, std::string>>& models,
                             std::string& selected);
void show_codex_effort_picker(std::string& selected, const std::vector<codex::CodexEffortOption>& efforts);

// The models a Codex session offers as (id, label): the advertised display names, which
// are also what a model change is checked against.
std::vector<std::pair<std::string, std::string>> codex_model_choices(const codex::CodexSession& session);

}  // namespace kestrane::inspector
