// The model and effort pickers: a small caption above a combo box whose pop-up lists the
// choices, with an animated chevron. The Codex pickers only rewrite the selected value
// their caller owns; the caller compares and applies it (set_codex_model,
// set_codex_reasoning_effort). The ACP pickers read an ACP session's settings view and
// return the change the user chose (the caller applies it: set_acp_model,
// set_acp_config_option); a change awaiting the agent's acknowledgement is shown as
// pending and cannot be changed again.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acp/settings.h"
#include "codex/session.h"
#include "ui/interact.h"

namespace kestrane::inspector {

// Told the name of a control a window test clicks, right after it was drawn.
using NoteControl = std::function<void(std::string_view)>;
// Told the name and screen rectangle of something drawn that is not the last item.
using NoteArea = std::function<void(std::string_view, const ImRect&)>;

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
std::array<ImVec2, 3> picker_chevron_points(ImVec2 centre, float t);

// The 11-point caption in #A9B2C2.
void picker_caption(std::string_view text);

// The next cell of a table that lays pickers side by side, its first line at the cell's
// top: the toolkit starts a cell's first line on the text baseline of the boxes drawn in
// the row's earlier cells, which stood a caption and its box lower than the one beside it.
void next_picker_column();

// How an open list draws its entries: the inspector's form style (38-point rows at least
// as wide as the combo less 18 points), or the toolkit's plain rows.
enum class PickerListStyle { Form, Plain };

// Caption, then the combo showing `label`; a click on an entry makes its value the
// selected value (clicking the selected entry changes nothing). Returns whether the value
// changed this frame. `note_control` is told the caption as `id_source` "-caption", the
// combo as `id_source` and, while its list is open, each entry as `id_source` "-" and its
// position.
bool show_picker_combo(const char* id_source, std::string_view caption, std::string_view label,
                       const std::vector<PickerChoice>& choices, std::string& selected,
                       const char* extra_hover = nullptr, PickerListStyle style = PickerListStyle::Form,
                       const NoteControl& note_control = {});

// The label of the selected model: its advertised label, else the id itself, else
// "Provider default".
std::string codex_model_label(const std::vector<std::pair<std::string, std::string>>& models,
                              std::string_view selected);
// The selected effort, or "Default".
std::string codex_effort_label(std::string_view selected);

void show_codex_model_picker(const std::vector<std::pair<std::string, std::string>>& models,
                             std::string& selected, const NoteControl& note_control = {});
void show_codex_effort_picker(std::string& selected, const std::vector<codex::CodexEffortOption>& efforts,
                              const NoteControl& note_control = {});

// A change the user chose in an ACP picker: ("model", id) or ("config:{option id}", value).
using SettingChange = std::pair<std::string, std::string>;

inline constexpr const char* kPickersLocked = "Model and effort are locked while this provider turn is active.";
inline constexpr const char* kNoEffortHover = "This provider session did not advertise a reasoning-effort setting.";
inline constexpr const char* kNoModelsHover = "This provider session did not advertise selectable models.";

// The value an option picker shows: the pending value of its key, else the option's
// current value; and whether it is pending.
std::pair<std::string, bool> shown_option_value(const acp::SettingsView& view, const acp::ConfigOption& option);
// The name of the choice with that value, else the fallback ("Provider effort",
// "Provider model").
std::string option_choice_label(const acp::ConfigOption& option, std::string_view value, std::string_view fallback);

// The model picker, then the effort picker (side by side from 336 points), the lock
// notice unless hidden, and the setting error in #FF8080. At most two changes, the
// model's first.
std::vector<SettingChange> show_session_config_pickers(const acp::SettingsView& view, bool hide_lock_notice,
                                                       const NoteControl& note_control = {});

// The models a Codex session offers as (id, label): the advertised display names, which
// are also what a model change is checked against.
const std::vector<std::pair<std::string, std::string>>& codex_model_choices(const codex::CodexSession& session);

}  // namespace kestrane::inspector
