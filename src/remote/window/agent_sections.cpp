/*
 * Draws one remote agent's view with ImGui from JSON documents and turns clicks into actions.
 * show_remote_agent_sections is the main entry: it looks up the agent's documents in the window's
 * snapshot and hands them to the section functions, which append to the pending list instead of
 * sending anything themselves. The widgets are rebuilt each frame, so drafts, typed answers and
 * notes live in the shared state. Provider setting changes carry the agent, generation and
 * revision they were based on. An optional DrawnLines record collects the texts and rectangles of
 * what was drawn.
 */
#include "remote/window/agent_sections.h"

#include <imgui.h>

#include <cstdio>

#include "codex/models.h"
#include "console/usage_view.h"
#include "inspector/account_switch_dialog.h"
#include "inspector/form_style.h"
#include "inspector/questions.h"
#include "inspector/setup.h"
#include "json/record.h"
#include "remote/window/readers.h"
#include "remote/window/window.h"
#include "remote/window/workspace_state.h"
#include "store/settings_json.h"
#include "text/case.h"
#include "ui/cards.h"
#include "ui/fonts.h"
#include "ui/robot.h"
#include "ui/interact.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::remote {
namespace {

using agent_text::kAccountChanged;
using agent_text::kAccountPolicy;
using agent_text::kCancelSwitch;
using agent_text::kCoordinationOnHost;
using agent_text::kCredits;
using agent_text::kCreditsHidden;
using agent_text::kEffortLoading;
using agent_text::kEnableQueuedWork;
using agent_text::kHistory;
using agent_text::kPrivateDiagnostics;
using agent_text::kProviderDefault;
using agent_text::kProviderSession;
using agent_text::kProviderState;
using agent_text::kReloadPolicy;
using agent_text::kRemoveStopped;
using agent_text::kSavePolicy;
using agent_text::kSelectedAccount;
using agent_text::kSwitchHeading;
using agent_text::kUserInput;

// Hands out one null that lives as long as the program, so value_at can return a reference even
// when there is nothing to refer to.
const json::Value& null_value() {
  static const json::Value kNull;
  return kNull;
}

// The member, or null when `object` is not an object or lacks it.
const json::Value& value_at(const json::Value& object, std::string_view key) {
  // A null result can be passed straight back in, which is what makes chains such as
  // value_at(value_at(provider, "state"), "busy") work: with no state, the inner call gives null
  // and so does the outer one. A found member is a reference into `object` and must not outlive
  // it.
  if (!object.is_object()) return null_value();
  const auto it = object.find(key);
  return it == object.end() ? null_value() : *it;
}

// Strict on purpose of the type: the number 1, the string "true" and an absent member all read as
// false, so a flag the host leaves out is simply off.
bool is_true(const json::Value& value) { return value.is_boolean() && value.get<bool>(); }

// Negative numbers, fractions such as 5.0 and digits inside a string give none. Ids go through
// this test, so a malformed id is skipped rather than converted into some other agent's or room's
// number.
std::optional<std::uint64_t> unsigned_of(const json::Value& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

// Recording is optional at two levels: there may be no record at all, or a record that takes
// rectangles but no text. Either way the call does nothing, so callers need not check first.
void drawn(DrawnLines d, std::string text) {
  if (d && d->lines) d->lines->push_back(std::move(text));
}

DrawnLines lines_of(const RemoteAgentIo& io) { return io.drawn; }

// The text goes through a "%.*s" format with its length, so a percent sign in host data is printed
// as it is and the view needs no terminating zero.
void label(std::string_view text, DrawnLines lines) {
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  drawn(lines, std::string(text));
}

// A button that is drawn disabled unless `enabled`; a click counts only when enabled.
bool button(std::string_view text, bool enabled, DrawnLines lines) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(std::string(text).c_str());
  ImGui::EndDisabled();
  // ImGui reports the rectangle of the last item, so this must run before another widget is drawn.
  // EndDisabled adds no item and does not disturb it.
  if (lines && lines->note) lines->note(text, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  drawn(lines, std::string(text) + (enabled ? "" : " (disabled)"));
  return clicked && enabled;
}

// Compares without regard to ASCII case, so "Codex" and "codex" are the same provider. A provider
// member that is absent or not a string matches no name.
bool provider_is(const json::Value& provider, std::string_view name) {
  const json::Value& p = value_at(provider, "provider");
  return p.is_string() && text::equals_ignore_ascii_case(p.get_ref<const std::string&>(), name);
}

// The draft fields a user edits, compared between a draft and the host.
bool same_policy(const store::AccountSwitch& a, const store::AccountSwitch& b) {
  // The revision is not part of this comparison; account_policy_draft relies on that to recognise
  // an unchanged policy under a new revision.
  return a.automatic == b.automatic && a.allow_paid == b.allow_paid && a.eligible == b.eligible;
}

// A [value, text] pair's value, or none when it is not one.
const std::string* pair_value(const json::Value& entry) {
  // For ["m1", "Model One"] this gives "m1" and pair_text gives "Model One"; for ["m1"] pair_text
  // gives null and callers show the value instead. Both pointers lead into the entry and last only
  // as long as it does.
  if (!entry.is_array() || entry.empty() || !entry[0].is_string()) return nullptr;
  return &entry[0].get_ref<const std::string&>();
}
const std::string* pair_text(const json::Value& entry) {
  if (!entry.is_array() || entry.size() < 2 || !entry[1].is_string()) return nullptr;
  return &entry[1].get_ref<const std::string&>();
}

// A combo whose pop-up is a list of draft buttons; `drawn` is told once the closed combo
// is the last item.
void draft_combo(const std::string& id, std::string_view caption, const std::function<void()>& body,
                 const std::function<void()>& drawn) {
  inspector::picker_caption(caption);
  // ImGui reads a negative width as a distance from the right edge, so the width is held to at
  // least 1 in a very narrow panel.
  ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x));
  const bool open = ui::begin_picker(id.c_str(), std::string(caption).c_str());
  // This comes ahead of the body because the rows drawn there would replace the combo as ImGui's
  // last item. EndCombo is then called only for an open combo, as ImGui requires.
  drawn();
  if (open) {
    body();
    ImGui::EndCombo();
  }
}

// Whether an option is drawn elsewhere: an effort or model option by the session's own
// pickers, a mode option by the "Mode" picker when the session lists its modes.
bool skipped_option(const json::Value& option, bool modes_listed) {
  static constexpr std::string_view kEffort[] = {"effort",          "reasoning",        "thought_level",
                                                 "thinking_level",  "reasoningeffort",  "reasoning_effort"};
  const json::Value& category = value_at(option, "category");
  const json::Value& id = value_at(option, "id");
  // Effort words are looked for in both the category and the id, while model and mode below are
  // matched by category alone. An option with id "effort" and no category is skipped; one with id
  // "model" and no category still gets its own picker.
  for (const json::Value* v : {&category, &id})
    if (v->is_string())
      for (std::string_view word : kEffort)
        if (text::equals_ignore_ascii_case(v->get_ref<const std::string&>(), word)) return true;
  if (!category.is_string()) return false;
  const std::string& c = category.get_ref<const std::string&>();
  // An agent that offers its modes only as this option (OpenCode does) would otherwise
  // have no mode choice here at all.
  return text::equals_ignore_ascii_case(c, "model") || (modes_listed && text::equals_ignore_ascii_case(c, "mode"));
}

}  // namespace

// ---- values ----------------------------------------------------------------------------

void show_json_value(const json::Value& value, DrawnLines lines, bool note_sections) {
  // Strings are shown without quotes, arrays and objects as tree nodes titled by index or key, and
  // the remaining kinds as their JSON text, so null reads "null". Recursion goes through
  // show_json_node and enters only branches the user has opened, which keeps a large document
  // cheap to draw. Section titles are recorded even when closed.
  if (value.is_string()) {
    label(value.get_ref<const std::string&>(), lines);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string title = std::to_string(i);
      drawn(lines, "section:" + title);
      if (ImGui::TreeNode(title.c_str())) {
        show_json_node(value[i], lines, note_sections);
        ImGui::TreePop();
      }
    }
  } else if (value.is_object()) {
    for (const auto& [key, element] : value.items()) {
      drawn(lines, "section:" + key);
      const bool open = ImGui::TreeNode(key.c_str(), "%s", key.c_str());
      // The rectangle is taken before the children are drawn, since afterwards the last item would
      // be something inside the branch.
      if (note_sections && lines && lines->note)
        lines->note("section:" + key, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
      if (open) {
        show_json_node(element, lines, note_sections);
        ImGui::TreePop();
      }
    }
  } else {
    label(value.dump(), lines);
  }
}

void show_json_node(const json::Value& value, DrawnLines lines, bool note_sections) {
  show_json_value(value, lines, note_sections);
}

// ---- picker lists --------------------------------------------------------------------

std::vector<inspector::PickerChoice> list_remote_codex_entries(const json::Value& entries, std::string_view key) {
  // Entries that are not pairs are dropped. With key "model", ["m1", "Model One"] becomes {"m1",
  // "Model One", "Model One"}; with any other key it becomes {"m1", "m1", "Model One"}, so the
  // readable text appears only in the third place. An entry without text repeats its value in all
  // three.
  std::vector<inspector::PickerChoice> out;
  if (!entries.is_array()) return out;
  for (const json::Value& entry : entries) {
    const std::string* value = pair_value(entry);
    if (!value) continue;
    const std::string* text = pair_text(entry);
    out.push_back({*value, key == "model" && text ? *text : *value, text ? *text : *value});
  }
  return out;
}

void list_remote_setting_value_buttons(const json::Value& entries, std::string_view key,
                                       std::optional<SettingChange>& draft, const RowNote& noted) {
  if (!entries.is_array()) return;
  // Counts valid entries only, so the numbers passed to `noted` have no gaps when a malformed
  // entry is skipped. The ID pushed for each row keeps two entries with the same text apart for
  // ImGui.
  std::size_t row = 0;
  int index = 0;
  for (const json::Value& entry : entries) {
    const std::string* value = pair_value(entry);
    if (!value) continue;
    const std::string* text = pair_text(entry);
    const std::string& shown = text ? *text : *value;
    ImGui::PushID(index++);
    if (ImGui::Button(shown.c_str())) {
      // The draft takes the pair's value, never the text on the button. It is overwritten rather
      // than appended to, so a later click in the same frame would replace an earlier one.
      draft = SettingChange{std::string(key), *value};
      // A choice closes the list, as a selectable row does: left open, it would swallow
      // the next click elsewhere.
      ImGui::CloseCurrentPopup();
    }
    if (noted) noted(row, shown);
    ++row;
    ImGui::PopID();
  }
}

void list_remote_config_choice_buttons(const json::Value& option, std::optional<SettingChange>& draft,
                                       const RowNote& noted) {
  const json::Value& choices = value_at(option, "choices");
  if (!choices.is_array()) return;
  // The option's id becomes part of the setting key under a "config:" prefix, which keeps it
  // distinct from the fixed keys: an option "tone" with the choice value "dry" gives
  // {"config:tone", "dry"}.
  const std::string id = string_or(value_at(option, "id"), "");
  std::size_t index = 0;
  for (const json::Value& choice : choices) {
    ImGui::PushID(static_cast<int>(index));
    const std::string shown = string_or(value_at(choice, "name"), "");
    if (ImGui::Button(shown.c_str())) {
      draft = SettingChange{"config:" + id, string_or(value_at(choice, "value"), "")};
      ImGui::CloseCurrentPopup();  // as above
    }
    if (noted) noted(index, shown);
    ++index;
    const std::string hover = string_or(value_at(choice, "description"), "");
    // Hovering is asked about the last item, which must still be the choice's button. A `noted`
    // callback that drew a widget of its own would move the tooltip to that widget.
    if (!hover.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover.c_str());
    ImGui::PopID();
  }
}

void list_room_entries(const json::Value& ids, const json::Value& names, std::uint64_t& selected,
                       const RowNote& noted) {
  if (!ids.is_array() || !names.is_array()) return;
  // Ids and names are parallel arrays, matched by position. If one is longer, its tail is ignored
  // because it has no partner.
  const std::size_t n = std::min(ids.size(), names.size());
  std::size_t row = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto id = unsigned_of(ids[i]);
    if (!id) continue;
    ImGui::PushID(static_cast<int>(i));
    const std::string shown = string_or(names[i], "Room");
    if (ImGui::Selectable(shown.c_str(), selected == *id) && selected != *id) selected = *id;
    // Rows are numbered by what was drawn while the ImGui ID uses the array position. With ids [7,
    // "x", 9], the rooms 7 and 9 are rows 0 and 1 but have the IDs 0 and 2.
    if (noted) noted(row++, shown);
    ImGui::PopID();
  }
}

void list_projected_room_entries(const json::Value& projection, std::uint64_t& selected, const RowNote& noted) {
  const json::Value& workspace = value_at(projection, "workspace");
  list_room_entries(value_at(workspace, "group_ids"), value_at(workspace, "groups"), selected, noted);
}

std::optional<std::string> projected_room_name(const json::Value& projection, std::uint64_t id) {
  const json::Value& workspace = value_at(projection, "workspace");
  const json::Value& ids = value_at(workspace, "group_ids");
  const json::Value& names = value_at(workspace, "groups");
  if (!ids.is_array() || !names.is_array()) return std::nullopt;
  // An id that is not an unsigned number compares as empty and so never equals the one sought. The
  // first match wins. A room that is listed without a usable name still yields "Room", which lets
  // a caller tell it from a room that is not listed.
  for (std::size_t i = 0; i < std::min(ids.size(), names.size()); ++i)
    if (unsigned_of(ids[i]) == id) return string_or(names[i], "Room");
  return std::nullopt;
}

std::vector<std::pair<store::AccountId, std::string>> provider_host_accounts(const json::Value* workspace,
                                                                             std::string_view provider) {
  std::vector<std::pair<store::AccountId, std::string>> out;
  // A workspace document that has not arrived gives an empty list, the same as a host with no
  // accounts for this provider. Accounts lacking an unsigned id are left out, since the id is what
  // a choice would have to refer to.
  if (!workspace) return out;
  const json::Value& accounts = value_at(*workspace, "accounts");
  if (!accounts.is_array()) return out;
  for (const json::Value& a : accounts) {
    const json::Value& kind = value_at(a, "provider");
    const auto id = unsigned_member(a, "id");
    if (id && kind.is_string() && text::equals_ignore_ascii_case(kind.get_ref<const std::string&>(), provider))
      out.emplace_back(*id, string_or(value_at(a, "name"), "Account"));
  }
  return out;
}

// ---- model and effort ----------------------------------------------------------------

std::optional<SettingChange> show_remote_setting_picker(const json::Value& provider, std::string_view list_member,
                                                        std::string_view key, std::string_view caption,
                                                        std::string_view selected_member) {
  const json::Value& state = value_at(provider, "state");
  const std::string before = string_or(value_at(state, selected_member), "");
  const json::Value& list = value_at(state, list_member);
  std::string shown = before;
  // Models are stored by value but shown by text: with selected_model "m1" and an entry ["m1",
  // "Model One"], the closed combo reads "Model One". Efforts skip this and show the value itself,
  // and an empty value reads "Default".
  if (key == "model" && list.is_array())
    for (const json::Value& entry : list)
      if (const std::string* value = pair_value(entry); value && *value == before) {
        if (const std::string* text = pair_text(entry)) shown = *text;
        break;
      }
  if (shown.empty()) shown = "Default";
  std::string selected = before;
  const std::string id = "codex-remote-picker:" + std::string(key);
  inspector::show_picker_combo(id.c_str(), caption, shown, list_remote_codex_entries(list, key), selected);
  // The selection starts from the host's value on each frame, so a difference here means the user
  // has just picked something. Nothing is kept locally: the combo goes back to the old value until
  // the provider document reports the new one.
  if (selected == before) return std::nullopt;
  return SettingChange{std::string(key), std::move(selected)};
}

std::pair<std::optional<SettingChange>, std::optional<SettingChange>> model_effort_fields(const json::Value& provider) {
  const float width = ImGui::GetContentRegionAvail().x;
  std::pair<std::optional<SettingChange>, std::optional<SettingChange>> out;
  if (inspector::pickers_side_by_side(width)) {
    // EndTable may be called only when BeginTable returned true. If the table is not drawn, both
    // changes stay empty and the caller sees no choice.
    if (ImGui::BeginTable("remote-model-effort", 2)) {
      inspector::next_picker_column();
      out.first = show_remote_setting_picker(provider, "models", "model", "Model", "selected_model");
      inspector::next_picker_column();
      out.second = show_remote_setting_picker(provider, "efforts", "effort", "Effort", "effort");
      ImGui::EndTable();
    }
  } else {
    out.first = show_remote_setting_picker(provider, "models", "model", "Model", "selected_model");
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    out.second = show_remote_setting_picker(provider, "efforts", "effort", "Effort", "effort");
  }
  return out;
}

std::vector<SettingChange> show_remote_model_effort_fields(bool enabled, const json::Value& provider) {
  ImGui::BeginDisabled(!enabled);
  auto [model, effort] = model_effort_fields(provider);
  ImGui::EndDisabled();
  std::vector<SettingChange> out;
  // Disabled pickers are still drawn, so the current values can be read, but no change leaves this
  // function. When both fields have changed, the model's change comes before the effort's.
  if (!enabled) return out;
  if (model) out.push_back(std::move(*model));
  if (effort) out.push_back(std::move(*effort));
  return out;
}

std::vector<SettingChange> show_remote_codex_settings(bool enabled, const json::Value& provider) {
  // The style is in force for as long as this object lives, so it has to stay in scope until the
  // pickers have been drawn.
  inspector::ScopedFormStyle style;
  return show_remote_model_effort_fields(enabled, provider);
}

// Draws the pickers of a provider from up to three sources in its state: the settings view, the
// plain models, modes and efforts lists, and config_options. They share one `choice`, so a call
// returns at most one change, and a later source overwrites an earlier one.
std::optional<SettingChange> show_remote_provider_settings(bool enabled, const json::Value& provider,
                                                           std::uint64_t agent,
                                                           const std::function<void(std::string_view)>& note_control) {
  // The picker just drawn, and its rows under the picker's name.
  const auto note = [&](const std::string& name) {
    if (note_control) note_control(name);
  };
  const auto rows = [&](const std::string& name) -> RowNote {
    if (!note_control) return {};
    // Row names are built from the picker's name and the row number, such as
    // "remote-setting-mode-0". note_control is captured by reference, which holds because the
    // callback is used only while this function is running.
    return [&note_control, name](std::size_t row, std::string_view) { note_control(name + "-" + std::to_string(row)); };
  };
  const json::Value& state = value_at(provider, "state");
  std::optional<SettingChange> choice;
  ImGui::PushID("remote-provider-settings");
  ImGui::PushID(static_cast<int>(agent));
  ImGui::BeginDisabled(!enabled);
  const json::Value& settings = value_at(state, "settings");
  bool has_settings_view = false;
  if (settings.is_object())
    if (auto view = json::read_value<acp::SettingsView>(settings)) {
      has_settings_view = true;
      auto changes = inspector::show_session_config_pickers(*view, false);
      // Just the first change is taken, in keeping with the single choice this function returns.
      if (!changes.empty()) choice = std::move(changes.front());
    }
  struct Fixed {
    const char* list;
    const char* value;
    const char* caption;
  };
  static constexpr Fixed kFixed[] = {{"models", "model", "Model"}, {"modes", "mode", "Mode"},
                                     {"efforts", "effort", "Reasoning effort"}};
  for (const Fixed& f : kFixed) {
    const json::Value& list = value_at(state, f.list);
    if (!list.is_array()) continue;
    // The plain model list is a fallback, drawn only when the state has neither `settings` nor
    // `selected_model`. The check is by presence, so a `settings` member that could not be read as
    // a view also suppresses it. Calling contains is fine here because the list was found inside
    // `state`, which is therefore an object.
    if (std::string_view(f.value) == "model" && (has_settings_view || state.contains("settings") ||
                                                 state.contains("selected_model")))
      continue;
    // ImGui does not show what follows "##" but uses it for the widget's ID. The visible caption
    // is drawn separately by draft_combo, so captions may repeat without the combos clashing.
    const std::string name = std::string("remote-setting-") + f.value;
    draft_combo("##" + name, f.caption, [&] { list_remote_setting_value_buttons(list, f.value, choice, rows(name)); },
                [&] { note(name); });
  }
  const json::Value& modes = value_at(state, "modes");
  // An empty modes array counts as not listed, so an option of category "mode" keeps its picker in
  // that case.
  const bool modes_listed = modes.is_array() && !modes.empty();
  const json::Value& options = value_at(state, "config_options");
  if (options.is_array())
    for (const json::Value& option : options) {
      if (skipped_option(option, modes_listed)) continue;
      const std::string id = string_or(value_at(option, "id"), "");
      const std::string name = "remote-option-" + id;
      draft_combo("##" + name, string_or(value_at(option, "name"), id),
                  [&] { list_remote_config_choice_buttons(option, choice, rows(name)); }, [&] { note(name); });
    }
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
  if (!enabled) return std::nullopt;
  return choice;
}

// ---- cards and requests ---------------------------------------------------------------

void show_remote_rate_limits(const json::Value& projection, DrawnLines lines) {
  const json::Value& provider = value_at(projection, "provider");
  // Providers other than codex draw nothing here, whatever limits their state may hold.
  if (!provider.is_string() || provider.get_ref<const std::string&>().size() != 5 ||
      !text::equals_ignore_ascii_case(provider.get_ref<const std::string&>(), "codex"))
    return;
  const json::Value& windows = value_at(value_at(projection, "state"), "rate_limits");
  console::show_rate_limit_windows(windows);
  // The meters' texts are worked out a second time only when someone is collecting lines; ordinary
  // drawing skips the loop.
  if (lines && lines->lines)
    for (const console::MeterFigure& meter : console::rate_limit_meters(windows)) drawn(lines, meter.hover);
}

// Shows the raw request and then one of three forms: a button per entry in `options`, the question
// form when the method is kUserInput, or Approve and Decline. A request with `options` never
// reaches the other two forms, even if its options are not an array and no button results.
void show_remote_request(const json::Value& request, const RemoteRequestIo& io) {
  show_json_value(request, io.lines);
  const bool enabled = io.connected && io.administration;
  const std::string id = string_or(value_at(request, "request"), "");
  const std::string binding = string_or(value_at(request, "binding"), "");
  // The answer repeats the request's id and binding along with the agent and generation, so it
  // names exactly the request that was on screen. Without a pending list the choice goes nowhere.
  auto answer = [&](std::string choice) {
    if (io.pending) io.pending->push_back(actions::Approval{io.agent, io.generation, id, binding, std::move(choice)});
  };
  ImGui::PushID("remote-request");
  ImGui::PushID(binding.c_str());
  if (request.is_object() && request.contains("options")) {
    const json::Value& options = request["options"];
    if (options.is_array()) {
      int index = 0;
      for (const json::Value& option : options) {
        ImGui::PushID(index++);
        // The button shows the option's name and the answer sends its id: {"id": "once", "name":
        // "Allow once"} is drawn as "Allow once" and answered with "once".
        if (button(string_or(value_at(option, "name"), "Option"), enabled, io.lines))
          answer(string_or(value_at(option, "id"), ""));
        ImGui::PopID();
      }
    }
  } else if (value_at(request, "method") == json::Value(std::string(kUserInput))) {
    show_remote_request_questions(enabled, request, io);
  } else {
    // With no options to go by, the two buttons answer with the fixed words "accept" and
    // "decline".
    if (button("Approve", enabled, io.lines)) answer("accept");
    ImGui::SameLine();
    if (button("Decline", enabled, io.lines)) answer("decline");
  }
  ImGui::PopID();
  ImGui::PopID();
}

void show_remote_request_questions(bool enabled, const json::Value& request, const RemoteRequestIo& io) {
  // The typed text has to survive from frame to frame in this map, so without it there is no form
  // to draw.
  if (!io.answers) return;
  const std::string binding = string_or(value_at(request, "binding"), "");
  ImGui::BeginDisabled(!enabled);
  auto answers = inspector::show_provider_questions(binding, value_at(request, "details"), *io.answers);
  ImGui::EndDisabled();
  if (io.window) note_control(*io.window, "remote-send-answers");  // the form's last item
  drawn(io.lines, enabled ? "Send answers" : "Send answers (disabled)");
  // The form returns answers only when they are submitted. They travel as one JSON text in the
  // same place of the approval where a button's choice would go.
  if (!answers || !enabled) return;
  if (io.pending)
    io.pending->push_back(actions::Approval{io.agent, io.generation, string_or(value_at(request, "request"), ""), binding,
                                            answers->dump()});
  // The typed answers (a secret among them) are gone once sent.
  const std::string prefix = binding + ":";
  // The map is ordered, so the keys sharing the prefix lie next to each other and lower_bound
  // finds the first. The colon ends the binding: clearing "b1" removes "b1:0" but leaves "b10:0".
  // erase returns the next iterator, which is why the loop header has no increment.
  for (auto it = io.answers->lower_bound(prefix); it != io.answers->end() && it->first.starts_with(prefix);)
    it = io.answers->erase(it);
}

void show_account_switch_confirmation(const json::Value& provider, const json::Value& accounts, bool connected,
                                      bool administration, std::vector<actions::Action>& pending,
                                      std::uint64_t generation, std::optional<PendingAccountSwitch>& pending_switch,
                                      DrawnLines lines) {
  if (!pending_switch) return;
  // Works from a copy because either button below may empty pending_switch while the rest of the
  // dialog is still being drawn.
  const PendingAccountSwitch chosen = *pending_switch;
  ImGui::PushID("remote-account-switch");
  ImGui::BeginGroup();
  label(kSwitchHeading, lines);
  const json::Value& name = value_at(provider, "provider");
  const bool codex = name.is_string() && name.get_ref<const std::string&>().size() == 5 &&
                     text::equals_ignore_ascii_case(name.get_ref<const std::string&>(), "codex");
  inspector::account_switch_resume_note(codex);
  // The name is looked up by id on each frame. If the account is no longer in the list, or the
  // list is missing, the general wording stays and the dialog remains usable.
  std::string account_name(kSelectedAccount);
  if (accounts.is_array())
    for (const json::Value& a : accounts)
      if (unsigned_member(a, "id") == chosen.account) {
        account_name = string_or(value_at(a, "name"), kSelectedAccount);
        break;
      }
  label(account_name, lines);
  const bool busy = is_true(value_at(value_at(provider, "state"), "busy"));
  // Switching needs a connection, administration rights and an agent that is not busy; a missing
  // busy flag counts as not busy. Cancel has no such conditions, so the dialog can be dismissed
  // even while disconnected.
  if (button(inspector::switch_dialog_text::kSwitchAndResume, connected && administration && !busy, lines)) {
    // The agent comes from the stored choice, so the switch applies to the agent it was chosen
    // for. Pushing the action and clearing the choice together means one confirmation gives one
    // action.
    pending.push_back(actions::SwitchAccount{chosen.agent, generation, chosen.account});
    pending_switch.reset();
  }
  ImGui::SameLine();
  if (button(kCancelSwitch, true, lines)) pending_switch.reset();
  ImGui::EndGroup();
  ImGui::PopID();
}

// ---- the agent view --------------------------------------------------------------------

std::vector<sync::Document> agent_documents(std::uint64_t agent, bool diagnostics_shown) {
  // Provider and approvals are needed whenever the agent is in view. Diagnostics join the list
  // only while their checkbox in show_remote_provider_state is ticked.
  std::vector<sync::Document> out{sync::doc::Provider{agent}, sync::doc::Approvals{agent}};
  if (diagnostics_shown) out.push_back(sync::doc::Diagnostics{agent});
  return out;
}

namespace {

// Null covers both a window without a view and a lookup that finds nothing, and callers leave out
// the section in either case. The pointer leads into the view's snapshot, so it should be used
// within the frame and not stored.
const json::Value* agent_document(const RemoteAgentIo& io, const sync::Document& document) {
  if (!io.window || !io.window->view) return nullptr;
  return snapshot_document(*io.window->view, document);
}

std::string provider_revision(const json::Value& provider) { return string_or(value_at(provider, "revision"), ""); }

// Adds the revision of the document the user was looking at, so the change is tied to the state it
// was chosen from. io.pending must not be null; show_remote_agent_sections checks that before it
// draws a section.
void append_setting(const RemoteAgentIo& io, const json::Value& provider, SettingChange change) {
  io.pending->push_back(actions::ProviderSetting{io.agent, io.generation, provider_revision(provider),
                                                 std::move(change.first), std::move(change.second)});
}

// The used-of-size meter when both counts are known, else the percentage when there is
// one, else the used-of-size meter with what there is.
void context_meter(const json::Value& state) {
  // Presence decides, not size, so a used count of 0 is still known. With used 1200, no size and a
  // percentage of 40 the percentage is drawn; without that percentage the usage meter gets 1200
  // and an empty size.
  const auto used = unsigned_member(state, "context_used");
  const auto size = unsigned_member(state, "context_size");
  const json::Value& percent = value_at(state, "context_percent");
  if (!(used && size) && percent.is_number()) console::context_percent_meter(percent.get<float>());
  else console::context_usage_meter(used, size);
}

}  // namespace

// Decides what a typed prompt becomes. For a codex agent, an effort command with a level turns
// into an "effort" setting, and one without a level only writes a note for show_remote_model_line
// to display. Other text, or a provider document that is not there, gives an ordinary message. The
// second field is true when the text was handled as a command.
PromptOutcome remote_prompt_action(const RemoteAgentIo& io, std::string text) {
  const json::Value* provider = agent_document(io, sync::doc::Provider{io.agent});
  if (provider && provider_is(*provider, "codex"))
    if (auto command = codex::parse_effort_command(text)) {
      if (command->level && !command->level->empty()) {
        const json::Value& revision = value_at(*provider, "revision");
        // A setting must name the revision it applies to, so without one the outcome holds no
        // action, and the command is not passed on as a message either.
        if (!revision.is_string()) return {};
        return {actions::ProviderSetting{io.agent, io.generation, revision.get<std::string>(), "effort",
                                         std::move(*command->level)},
                true};
      }
      // Alone, or with more than one word: what the effort is now.
      if (io.state)
        io.state->agent_sections.notes[io.agent] =
            string_or(value_at(value_at(*provider, "state"), "effort_summary"), kEffortLoading);
      return {std::nullopt, true};
    }
  return {actions::Message{io.agent, io.generation, std::move(text)}, false};
}

void show_remote_model_line(const RemoteAgentIo& io, const json::Value& provider) {
  const json::Value& state = value_at(provider, "state");
  if (provider_is(provider, "codex")) {
    for (auto& change : show_remote_codex_settings(io.administration, provider)) append_setting(io, provider, change);
  } else {
    std::string model(kProviderDefault);
    // The first of these that is a string wins: the state's `model`, then its `selected_model`,
    // then the provider's own `model`. If none is, the default wording stays.
    for (const json::Value* v : {&value_at(state, "model"), &value_at(state, "selected_model"), &value_at(provider, "model")})
      if (v->is_string()) {
        model = v->get<std::string>();
        break;
      }
    {
      // The inner braces end this font before the model name is drawn in its larger size.
      ui::ScopedFont font(ui::FontFamily::Proportional, 10.5f);
      ImGui::TextColored(ImVec4(160 / 255.0f, 160 / 255.0f, 170 / 255.0f, 1.0f), "model");
    }
    ImGui::SameLine();
    ui::ScopedFont font(ui::FontFamily::Proportional, 12.0f);
    ImGui::TextColored(ImVec4(244 / 255.0f, 244 / 255.0f, 245 / 255.0f, 1.0f), "%s", model.c_str());
    drawn(lines_of(io), "model " + model);
  }
  context_meter(state);
  if (provider_is(provider, "kiro")) {
    const json::Value& credits = value_at(state, "reported_credits");
    std::string text(kCreditsHidden);
    // Credits are shown with two decimals, so 12.5 reads "12.50". A value that is not a number
    // gives the kCreditsHidden wording instead of a zero, which would look like a real balance.
    if (credits.is_number()) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.2f", credits.get<double>());
      text = buffer;
    }
    label(std::string(kCredits) + " " + text, lines_of(io));
  }
  const auto& notes = io.state->agent_sections.notes;
  if (auto it = notes.find(io.agent); it != notes.end()) label(it->second, lines_of(io));
}

void show_remote_provider_state(const RemoteAgentIo& io, const json::Value& provider) {
  AgentSectionsState& s = io.state->agent_sections;
  DrawnLines lines = lines_of(io);
  show_json_value(provider, lines, true);
  // Diagnostics are asked for only while shown: a change asks at once.
  if (ImGui::Checkbox(kPrivateDiagnostics.data(), &s.diagnostics_shown)) io.state->side_refreshed_at.reset();
  drawn(lines, std::string(kPrivateDiagnostics));
  if (s.diagnostics_shown)
    if (const json::Value* diagnostics = agent_document(io, sync::doc::Diagnostics{io.agent}))
      label(string_or(value_at(*diagnostics, "diagnostics"), ""), lines);
  // The flag is tested first, so the button is not drawn at all unless the agent reports
  // restore_idle; the rights then decide whether it is enabled. The `stopped` button below works
  // the same way but does not need accepts_input.
  if (is_true(value_at(provider, "restore_idle")) &&
      button(kEnableQueuedWork, io.administration && io.accepts_input, lines))
    io.pending->push_back(actions::EnableQueuedWork{io.agent, io.generation});
  if (is_true(value_at(provider, "stopped")) && button(kRemoveStopped, io.administration, lines))
    io.pending->push_back(actions::RetireAgent{io.agent, io.generation});
  if (provider_is(provider, "codex")) return;  // its pickers are on the model line
  // An empty function that `note` can refer to when there is no window or it takes no notes.
  // show_remote_provider_settings tests for emptiness before calling it.
  static const std::function<void(std::string_view)> kNobody;
  const auto& note = io.window && io.window->note_control ? io.window->note_control : kNobody;
  if (auto choice = show_remote_provider_settings(io.administration && io.accepts_input, provider, io.agent, note))
    append_setting(io, provider, std::move(*choice));
}

void show_remote_conversation_history(const RemoteAgentIo& io) {
  const json::Value* workspace = agent_document(io, sync::doc::Workspace{});
  if (!workspace) return;
  const json::Value& history = value_at(*workspace, "history");
  if (!history.is_array()) return;
  DrawnLines lines = lines_of(io);
  drawn(lines, "section:" + std::string(kHistory));
  const bool open = ImGui::CollapsingHeader(kHistory.data());
  // Taken straight after the header and before the early return, so the rectangle is reported for
  // a closed section too.
  if (lines && lines->note)
    lines->note("history-section", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  if (!open) return;
  ImGui::PushID("remote-history");
  // Runs from the last entry to the first. The test happens before the decrement, so three entries
  // give 2, 1, 0 and an empty history gives no pass, without the unsigned index wrapping. Using
  // the array index as ID tells entries with equal labels apart.
  for (std::size_t i = history.size(); i-- > 0;) {
    const json::Value& entry = history[i];
    const json::Value& session = value_at(entry, "session");
    ImGui::PushID(static_cast<int>(i));
    if (button(string_or(value_at(session, "label"), kProviderSession), io.administration, lines)) {
      io.pending->push_back(actions::ResumeHistory{string_or(value_at(entry, "key"), "")});
      const json::Value& id = value_at(session, "session_id");
      // Remembers which session this click should lead to. An entry without a session id clears
      // the value, so that an id left from an earlier click is not waited for.
      io.state->awaited_session = id.is_string() ? std::optional<std::string>(id.get<std::string>()) : std::nullopt;
    }
    ImGui::PopID();
  }
  ImGui::PopID();
}

// Returns the agent's editable policy, made from the host's on first use and kept afterwards so
// that edits survive new documents. Null means the provider has no readable `switch`, and the
// section is then left out. The pointer is into the map and ends with the entry.
AccountPolicyDraft* account_policy_draft(AgentSectionsState& state, std::uint64_t agent, const json::Value& provider) {
  auto policy = json::read_value<store::AccountSwitch>(value_at(provider, "switch"));
  if (!policy) return nullptr;
  const std::string revision = provider_revision(provider);
  auto [it, made] = state.account_policies.try_emplace(agent, AccountPolicyDraft{revision, *policy, false});
  AccountPolicyDraft& draft = it->second;
  // A draft that holds what the host now holds is not stale: its own save, or a change
  // of the agent's other settings, moved the revision under it.
  if (!made && draft.revision != revision && same_policy(draft.policy, *policy)) {
    draft.revision = revision;
    draft.policy = *policy;
  }
  return &draft;
}

void show_remote_account_policy(const RemoteAgentIo& io, const json::Value& provider) {
  AccountPolicyDraft* draft = account_policy_draft(io.state->agent_sections, io.agent, provider);
  if (!draft) return;
  DrawnLines lines = lines_of(io);
  drawn(lines, "section:" + std::string(kAccountPolicy));
  if (!ImGui::CollapsingHeader(kAccountPolicy.data())) return;
  ImGui::PushID("remote-account-policy");
  const std::string revision = provider_revision(provider);
  if (draft->revision != revision) {
    label(kAccountChanged, lines);
    if (button(kReloadPolicy, true, lines)) {
      // Erasing the entry leaves `draft` dangling, so it is fetched again at once. The new draft
      // starts from the host's policy and drops the local edits. It cannot be null, because the
      // same provider gave a readable policy a moment ago.
      io.state->agent_sections.account_policies.erase(io.agent);
      draft = account_policy_draft(io.state->agent_sections, io.agent, provider);
    }
  }
  const std::string name = string_or(value_at(provider, "provider"), "");
  const auto candidates = provider_host_accounts(agent_document(io, sync::doc::Workspace{}), name);
  const bool codex = name.size() == 5 && text::equals_ignore_ascii_case(name, "codex");
  // The options edit draft->policy in place, and the result tells whether attempts should be
  // reset. The flag is set and not cleared on later frames, so it is still there when Save is
  // pressed some time afterwards.
  if (inspector::show_automatic_switch_options(draft->policy, codex, candidates)) draft->reset_attempts = true;
  // Sends the draft's own revision and not the newest one, so the host is told which state the
  // edits were based on.
  if (button(kSavePolicy, io.administration, lines))
    io.pending->push_back(actions::AccountPolicy{io.agent, io.generation, draft->revision, draft->policy.automatic,
                                                 draft->policy.allow_paid, draft->policy.eligible,
                                                 draft->reset_attempts});
  ImGui::PopID();
}

void show_remote_session_setup(const RemoteAgentIo& io, const json::Value& provider) {
  const json::Value& name = value_at(provider, "provider");
  const bool codex = name.is_string() && name.get_ref<const std::string&>().size() == 5 &&
                     text::equals_ignore_ascii_case(name.get_ref<const std::string&>(), "codex");
  std::optional<console::SessionSetupAction> request;
  // Codex agents get the full set-up panel with a draft kept per agent; other providers get only
  // the controls for a failed resume. Both lead to the same request type and share the handling
  // below.
  if (codex) {
    ConversationSetupDraft& draft = setup_draft_entry(io.state->agent_sections.setups, io.agent, provider);
    std::function<void(std::string_view)> note;
    if (io.window && io.window->note_control) note = io.window->note_control;
    request = show_remote_conversation_setup(io.administration, provider, draft, std::move(note));
  } else {
    request = show_remote_resume_failure(io.administration, provider);
  }
  if (!request) return;
  auto action = remote_session_action(*request);
  // Some requests have no remote counterpart. Those put a message in the status line instead of
  // queueing an action.
  if (!action) {
    io.state->status_line = std::string(kCoordinationOnHost);
    return;
  }
  io.pending->push_back(actions::ProviderSession{io.agent, io.generation, provider_revision(provider), std::move(*action)});
}

void show_remote_agent_sections(const RemoteAgentIo& io) {
  // The section functions use io.state and io.pending without checking, so this is the guard for
  // them all.
  if (!io.state || !io.pending) return;
  DrawnLines lines = lines_of(io);
  ImGui::PushID("remote-agent");
  // Scoping by agent gives each agent its own ImGui state, so a header opened for one does not
  // appear open for another.
  ImGui::PushID(static_cast<int>(io.agent));
  const json::Value* provider = agent_document(io, sync::doc::Provider{io.agent});
  if (provider) {
    show_remote_model_line(io, *provider);
    show_remote_rate_limits(*provider, lines);
  }

  // Approvals do not depend on the provider document: open requests are drawn, and can be
  // answered, even before that document is there.
  if (const json::Value* approvals = agent_document(io, sync::doc::Approvals{io.agent}); approvals && approvals->is_array()) {
    RemoteRequestIo r{io.connected, io.administration, io.pending, io.agent, io.generation,
                      &io.state->agent_sections.answers, lines, io.window};
    int index = 0;
    for (const json::Value& request : *approvals) {
      ImGui::PushID(index++);
      show_remote_request(request, r);
      ImGui::PopID();
    }
  }

  if (provider) {
    AgentSectionsState& s = io.state->agent_sections;
    if (s.open_provider_state) {
      // Applies to the next item only, so it must stand directly before the header. The flag is
      // cleared right away; otherwise the header would be forced open on each frame and the user
      // could not close it.
      ImGui::SetNextItemOpen(true);
      s.open_provider_state = false;
    }
    drawn(lines, "section:" + std::string(kProviderState));
    const bool open = ImGui::CollapsingHeader(kProviderState.data());
    if (io.window) note_control(*io.window, "remote-provider-state");
    if (open) show_remote_provider_state(io, *provider);
  }
  if (provider) {
    show_remote_account_policy(io, *provider);
    show_remote_session_setup(io, *provider);
  }
  ImGui::PopID();
  ImGui::PopID();
}

// ---- drafts -------------------------------------------------------------------------------

PresentationDraft& presentation_draft_entry(std::map<std::uint64_t, PresentationDraft>& drafts, std::uint64_t agent,
                                            const std::string& name) {
  auto it = drafts.find(agent);
  // The name is used only when the draft is made. A later call with another name returns the
  // existing draft unchanged, so an edit in progress is not overwritten. References into a
  // std::map stay valid while other agents' drafts are added.
  if (it == drafts.end()) it = drafts.emplace(agent, PresentationDraft{name, name}).first;
  return it->second;
}

ConversationSetupDraft& setup_draft_entry(std::map<std::uint64_t, ConversationSetupDraft>& drafts,
                                          std::uint64_t agent, const json::Value& provider) {
  auto it = drafts.find(agent);
  // The provider's values seed the draft once. Later changes on the host do not reach it, so the
  // user's choices for a new conversation are kept.
  if (it == drafts.end())
    it = drafts
             .emplace(agent, ConversationSetupDraft{string_or(value_at(provider, "model"), ""),
                                                    is_true(value_at(provider, "allow_edits")),
                                                    is_true(value_at(provider, "coordination"))})
             .first;
  return it->second;
}

// ---- provider session set-up and saved agents -------------------------------------------

std::optional<console::SessionSetupAction> show_remote_conversation_setup(
    bool enabled, const json::Value& provider, ConversationSetupDraft& draft,
    std::function<void(std::string_view)> note_control) {
  const json::Value& state = value_at(provider, "state");
  inspector::SetupState setup;
  setup.ready = is_true(value_at(state, "ready"));
  setup.busy = is_true(value_at(state, "busy"));
  setup.has_thread = is_true(value_at(state, "has_thread"));
  // The flags come from two levels: ready, busy and has_thread from the state, has_resume and
  // stopped from the provider itself. Looking for one at the wrong level would quietly read as
  // false.
  setup.has_saved_session = is_true(value_at(provider, "has_resume"));
  setup.stopped = is_true(value_at(provider, "stopped"));
  setup.note_control = std::move(note_control);
  std::vector<std::pair<std::string, std::string>> models;
  if (const json::Value& list = value_at(state, "models"); list.is_array())
    for (const json::Value& entry : list)
      if (entry.is_array() && !entry.empty() && entry[0].is_string())
        models.emplace_back(entry[0].get<std::string>(),
                            entry.size() > 1 && entry[1].is_string() ? entry[1].get<std::string>()
                                                                     : entry[0].get<std::string>());
  ImGui::PushID("remote-conversation-setup");
  ImGui::BeginDisabled(!enabled);
  std::optional<console::SessionSetupAction> request;
  if (setup.has_thread) {
    // The thread's choices are the host's: the panel shows them, the draft is for a new one.
    bool allow_edits = is_true(value_at(provider, "allow_edits"));
    bool coordination = is_true(value_at(provider, "coordination"));
    // The panel takes its values by reference and may write to them, so it gets local copies here
    // and the stored draft stays as it was. Without a thread, the other branch passes the draft
    // itself and edits are kept.
    std::string model = draft.model;
    request = inspector::show_conversation_setup(setup, models, model, allow_edits, coordination);
  } else {
    request = inspector::show_conversation_setup(setup, models, draft.model, draft.allow_edits, draft.coordination);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  return enabled ? request : std::nullopt;
}

// The counterpart of show_remote_conversation_setup for providers other than codex. It has no
// draft, and it reads `has_session` where the other reads `has_thread`. While disabled it is drawn
// but returns no request.
std::optional<console::SessionSetupAction> show_remote_resume_failure(bool enabled, const json::Value& provider) {
  const json::Value& state = value_at(provider, "state");
  ImGui::PushID("remote-resume-failure");
  ImGui::BeginDisabled(!enabled);
  auto request = inspector::show_resume_failure(is_true(value_at(state, "ready")), is_true(value_at(state, "busy")),
                                                is_true(value_at(state, "has_session")),
                                                is_true(value_at(provider, "has_resume")),
                                                is_true(value_at(provider, "stopped")));
  ImGui::EndDisabled();
  ImGui::PopID();
  return enabled ? request : std::nullopt;
}

// Maps a panel request to the action sent to the host. A request type not named here falls to the
// last branch and gives none, which show_remote_session_setup reports in the status line. A type
// added to the variant later would compile and end up there too, so it needs its own branch if it
// is to be sent.
std::optional<actions::ProviderSessionAction> remote_session_action(const console::SessionSetupAction& action) {
  return std::visit(
      [](const auto& a) -> std::optional<actions::ProviderSessionAction> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, console::AcpCreate>) return actions::session::AcpCreate{};
        else if constexpr (std::is_same_v<A, console::AcpRetry>) return actions::session::AcpRetry{};
        else if constexpr (std::is_same_v<A, console::RetryResume>) return actions::session::RetryResume{};
        else if constexpr (std::is_same_v<A, console::CreateSession>)
          return actions::session::Create{a.model, a.allow_edits, a.coordination};
        else if constexpr (std::is_same_v<A, console::DisableCoordination>)
          return actions::session::DisableCoordination{};
        else return std::nullopt;
      },
      action);
}

bool show_remote_startup_chip(bool enabled, bool startup_disabled) {
  ImGui::BeginDisabled(!enabled);
  // The chip shows whether startup is on while the data says whether it is off, hence the
  // negation. The function reports the click and leaves it to the caller to queue a change.
  const bool clicked = ui::startup_toggle_chip(!startup_disabled).clicked;
  ImGui::EndDisabled();
  return clicked && enabled;
}

bool show_remote_saved_agent_card(const json::Value& kept, bool administration, std::vector<actions::Action>& pending,
                                  DrawnLines lines) {
  const json::Value& profile = value_at(kept, "profile");
  const std::string name = string_or(value_at(profile, "name"), "Agent");
  const auto role = json::read_value<store::AgentRole>(value_at(kept, "role"));
  // A role that is missing or cannot be read is drawn as a Worker, so the card still gets a
  // figure.
  const auto figure = static_cast<std::uint8_t>(role ? *role : store::AgentRole::Worker);
  const ui::Response slot = ui::allocate(ImVec2(28, 28), 0, ui::Sense::Hover);
  ui::paint_agent_robot(ImGui::GetWindowDrawList(), slot.rect, figure, name);
  ImGui::SameLine();
  const auto agent = unsigned_of(value_at(profile, "agent_id"));
  // Room for the startup chip is set aside only when there will be one. With 200 left, the name
  // takes 172 beside a chip and 200 without. The lower limit of 1 matters because ImGui reads a
  // width of 0 as "fill the line".
  const float chip = agent ? 28.0f : 0.0f;
  const bool clicked =
      ImGui::Selectable(name.c_str(), false, 0, ImVec2(std::max(ImGui::GetContentRegionAvail().x - chip, 1.0f), 0));
  if (lines && lines->note) lines->note("saved-agent:" + name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  // Without an agent id there is nothing a startup change could name, so the card ends with the
  // name, which can still be clicked.
  if (!agent) {
    drawn(lines, "saved agent " + name);
    return clicked;
  }
  const bool disabled = is_true(value_at(value_at(profile, "runtime"), "startup_disabled"));
  ImGui::SameLine();
  // Keeps the low 31 bits so that the ID fits a non-negative int. It is used for ImGui alone; the
  // action below carries the full id.
  ImGui::PushID(static_cast<int>(*agent & 0x7FFFFFFF));
  if (show_remote_startup_chip(administration, disabled))
    pending.push_back(actions::AgentStartup{*agent, string_or(value_at(kept, "revision"), ""), disabled});
  if (lines && lines->note) lines->note("startup:" + name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  ImGui::PopID();
  drawn(lines, "saved agent " + name + (disabled ? " \xC2\xB7 startup off" : " \xC2\xB7 startup on") +
                   (administration ? "" : " (disabled)"));
  // Reports a click on the name only. A click on the chip has already been turned into an action
  // and does not count as choosing the agent.
  return clicked;
}

}  // namespace kestrane::remote
