/*
 * Draws an agent session's footer and its details section afresh each frame, straight from the
 * session held in the conversation, and draws nothing when there is none. A click on a permission
 * button, a changed picker or composer text is applied within the same frame, through the session
 * or the conversation. Refusals come back as text and end up in the conversation's error, where a
 * later one replaces an earlier one. Because applying a change can rewrite the session's lists,
 * the drawing code works on copies of the entries it may alter.
 */
#include "inspector/acp_footer.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "acp/dispatch.h"
#include "acp/requests.h"
#include "acp/settings.h"
#include "console/composer.h"
#include "console/composer_view.h"
#include "console/usage_view.h"
#include "imgui.h"
#include "inspector/form_style.h"
#include "inspector/frame_box.h"
#include "inspector/pickers.h"
#include "inspector/row_pane.h"
#include "imgui_stdlib.h"
#include "text/case.h"
#include "ui/cards.h"
#include "ui/widgets.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::inspector {
namespace {

using ui::Color;


void small_note(const std::string& text, Color colour = ui::palette::kMuted, float size = 11.5f) {
  ui::ScopedFont font(ui::FontFamily::Proportional, size);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  // The "%s" format keeps a percent sign inside the text from being read as a conversion.
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// Tells `note` the last item as `prefix` and `i`, without building a string in a frame.
void note_numbered(const NoteControl& note, const char* prefix, std::size_t i) {
  if (!note) return;
  char name[48];
  const int n = std::snprintf(name, sizeof name, "%s%zu", prefix, i);
  // snprintf returns the length it wanted, or a negative number on failure, so the clamp to 0..47
  // keeps the view inside the buffer. "live-tool-" with 3 gives 11 and the view "live-tool-3".
  note(std::string_view(name, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof name) - 1))));
}

// An empty result means nothing was refused. The "config:" prefix is 7 characters, so
// "config:effort" sets the option "effort". A key that matches neither form leaves `applied` at
// its default, which is success, and the session is not touched.
std::string apply_setting_change(acp::AcpSession& session, const SettingChange& change) {
  std::expected<void, std::string> applied;
  if (change.first == "model") applied = acp::set_acp_model(session, change.second);
  else if (change.first.starts_with("config:")) applied = acp::set_acp_config_option(session, change.first.substr(7), change.second);
  return applied ? std::string() : applied.error();
}

}  // namespace

// Tests whether a figure is present, not its value: a reported 0 reads "0.00 in latest usage
// report", while only a missing one gives the "not exposed" text.
std::string acp_credits_text(std::optional<double> metered_credits) {
  if (!metered_credits) return "balance not exposed through this connection";
  return fmt::format("{:.2f} in latest usage report \xC2\xB7 balance unavailable", *metered_credits);
}

std::string acp_sign_in_note(std::string_view provider_label) {
  return std::string(provider_label) +
         " uses its provider-owned local sign-in. ACP agents execute their own tools; Crewstead does not claim client "
         "filesystem or terminal capabilities.";
}

// The loop goes on reading `request` after a click has been answered, so it must not refer to an
// entry of the session's own pending list. A successful answer leaves `error` as it was.
void show_tool_permission_card(const acp::PendingPermission& request, acp::AcpSession& session, std::string& error,
                               const NoteControl& note_control) {
  FrameBox box({12, 12, 10, 10}, 4, 4);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kAmber));
  ImGui::TextUnformatted(kToolPermissionRequired);
  ImGui::PopStyleColor();
  ImGui::TextWrapped("%s", request.title.c_str());
  // The request's id scopes the buttons, so the first option of one request and the first of the
  // next are different controls to ImGui.
  const std::string key = request.request_id.dump();
  ImGui::PushID(key.c_str());
  // The options wrap onto further lines rather than running off a narrow card.
  ui::WrapLayout row(ImGui::GetStyle().ItemSpacing.x);
  for (std::size_t i = 0; i < request.options.size(); ++i) {
    const auto& option = request.options[i];
    // The position, not the name, tells options apart, so two with the same name still work
    // separately.
    ImGui::PushID(static_cast<int>(i));
    row.next(ui::button_width(option.name));
    // The click is kept and acted on only after the note, which must directly follow the button
    // because it reports the last item drawn.
    const bool clicked = ImGui::Button(option.name.c_str());
    note_numbered(note_control, "acp-permission-", i);
    if (clicked) {
      if (auto answered = acp::answer_acp_permission(session, request.request_id, option.option_id); !answered)
        error = answered.error();
    }
    ImGui::PopID();
  }
  ImGui::PopID();
  // The card's height is known only once its contents are laid out, so the background is drawn
  // afterwards, into the list that lies beneath them.
  const ImRect r = box.end();
  ImDrawList* dl = box.below();
  // A soft amber glow around the card, then its fill and stroke.
  dl->AddRect(r.Min - ImVec2(1, 1), r.Max + ImVec2(1, 1), ui::to_imgui(Color::stored(41, 28, 2, 41)), 11.0f, 0, 6.0f);
  // Drawn after the glow to cover its inner part: a stroke 6 wide, centred 1 outside the edge,
  // reaches about 4 outwards and 2 inwards.
  dl->AddRectFilled(r.Min, r.Max, ui::to_imgui(ui::lerp_color(Color::rgb(8, 8, 9), ui::palette::kAmber, 0.08f)), 10.0f);
  dl->AddRect(r.Min, r.Max, ui::to_imgui(Color::hex_alpha(0xD99709, 217)), 10.0f, 0, 1.4f);
}

void show_acp_footer(console::AgentConversation& c, bool ready, const NoteControl& note_control,
                     const NoteArea& note_area, RowPane* part) {
  if (!c.acp) {
    if (part) part->skip();
    return;
  }
  acp::AcpSession& session = *c.acp;
  // Held back until the end of the function, so a refused setting wins over an error the
  // permission card wrote in the same frame. If several changes are refused, the last one is kept.
  std::string settings_error;
  if (part) part->begin("inspector-footer");
  // 1. The oldest open permission request (a copy: answering removes it).
  if (!session.pending_permissions.empty()) {
    const acp::PendingPermission oldest = session.pending_permissions.front();
    show_tool_permission_card(oldest, session, c.error, note_control);
    end_pane_row();
  }
  // 2. Model and effort.
  for (const auto& change : show_session_config_pickers(acp::build_settings_view(session), true, note_control))
    if (std::string refused = apply_setting_change(session, change); !refused.empty()) settings_error = refused;
  if (part) part->end();
  // 3. The composer: it hands over only while no prompt waits here.
  const bool busy = acp::acp_prompt_in_flight(session);
  // Read before the composer runs and tested first in the hand-over, so new text cannot displace a
  // prompt that is still waiting. A prompt accepted in this frame shows its waiting note from the
  // next frame at the earliest.
  const bool waiting = c.pending_prompt.has_value();
  console::ComposerPlaces places;
  std::optional<std::string> text =
      console::show_console_composer(c.console, !waiting && ready, busy, nullptr, {}, &places);
  if (note_area) {
    note_area("inspector-composer", places.frame);
    if (places.mic) note_area("inspector-mic", *places.mic);
  }
  // 4. The context meter.
  if (session.used_tokens && session.context_size)
    console::context_usage_meter(session.used_tokens, session.context_size);
  else if (session.context_percent)
    console::context_percent_meter(static_cast<float>(*session.context_percent));
  else
    console::context_usage_meter(std::nullopt, std::nullopt);
  if (note_control) note_control("acp-context");
  // 5. Kiro's credits.
  if (c.provider_kind == store::ProviderKind::Kiro)
    console::usage_bar(console::BarFigure{"Credits", std::nullopt, acp_credits_text(session.metered_credits)});
  // 6. The hand-over.
  if (waiting) {
    small_note("Waiting to save this prompt \xE2\x80\x94 it has not been sent yet.");
  } else if (text) {
    console::accept_composer_text(c, *text);
  }
  if (!settings_error.empty()) c.error = settings_error;
}

// Mirrors the footer's choice of meter, so the two conditions must change together. Used tokens
// without a context size, and no percentage either, count as not reported.
bool context_reported(const acp::AcpSession& session) {
  return (session.used_tokens && session.context_size) || session.context_percent;
}

// Walks the list from its end and stops at the limit: of 25 entries it returns those at positions
// 24 down to 5. The lines are copies.
std::vector<std::string> newest_activity(const acp::AcpSession& session) {
  std::vector<std::string> out;
  for (auto it = session.activity_lines.rbegin();
       it != session.activity_lines.rend() && out.size() < kTimelineShown; ++it)
    out.push_back(*it);
  return out;
}

namespace {

constexpr Color kSummaryBorder = Color::rgb(32, 32, 36);
constexpr Color kSummaryFill = Color::rgb(6, 6, 7);
constexpr Color kHint = Color::rgb(160, 160, 170);

// Ignores ASCII case, so an agent that sends "Mode" matches "mode"; an option with an empty
// category matches none of the names used here.
bool category_is(const acp::ConfigOption& option, std::string_view category) {
  return text::equals_ignore_ascii_case(option.category, category);
}

// The closed text of an option picker: the name of the current choice, else the value.
std::string current_choice_name(const acp::ConfigOption& option) {
  return option_choice_label(option, option.current, option.current);
}

// A plain picker over an option's choices; a changed value is sent to the agent.
void option_choice_picker(console::AgentConversation& c, acp::AcpSession& session, const acp::ConfigOption& option,
                          const std::string& label) {
  std::vector<PickerChoice> choices;
  for (const auto& choice : option.choices) choices.push_back({choice.value, choice.name, choice.description});
  // The picker edits this local copy, and a difference from the option's current value is what
  // signals a choice. After a refusal the next frame starts again from the session's value. The
  // caller must pass an option that is not an element of the session's list, since setting it may
  // rewrite that list.
  std::string selected = option.current;
  show_picker_combo(label.c_str(), label, current_choice_name(option), choices, selected, nullptr,
                    PickerListStyle::Plain);
  if (selected != option.current)
    if (auto set = acp::set_acp_config_option(session, option.id, selected); !set) c.error = set.error();
}

void session_summary(const acp::AcpSession& session, const NoteControl& note_control) {
  FrameBox box({10, 10, 8, 8}, 2, 2);
  {
    ui::ScopedFont caption(ui::FontFamily::Proportional, 10.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(kHint));
    // Lowers the caption to the baseline of the framed text field that may follow on the same
    // line.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("SESSION");
    ImGui::PopStyleColor();
  }
  // The identifier is read-only text the user can select and copy.
  std::string id = session.session_id.value_or(std::string());
  {
    ui::ScopedFont text(ui::FontFamily::Proportional, 11.0f);
    // Measured with the smaller font already active. A text 200 wide with a frame padding of 4
    // needs 200 + 8 + 2 = 210.
    const float width = ImGui::CalcTextSize(id.c_str()).x + ImGui::GetStyle().FramePadding.x * 2 + 2;
    // The cursor is already on the next line here, so the available width is that of a whole row
    // and the caption and gap are taken off. With a caption of 45 and a gap of 8, a row of 300
    // leaves 247 and a field of 210 stays beside it; a row of 240 leaves 187 and the field goes
    // below.
    if (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x - ImGui::GetItemRectSize().x >= width)
      ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    // Asks for the available width again, since SameLine may have moved the cursor. The floor of 1
    // matters because ImGui treats a width of 0 as its default and a negative one as measured from
    // the right edge.
    ImGui::SetNextItemWidth(std::min(width, std::max(ImGui::GetContentRegionAvail().x, 1.0f)));
    ImGui::InputText("##session-id", &id, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor();
  }
  if (note_control) note_control("session-id");
  end_pane_row();
  if (!context_reported(session)) small_note(kNoTokenTelemetry, kHint, 11.5f);
  const ImRect r = box.end();
  ImDrawList* dl = box.below();
  dl->AddRectFilled(r.Min, r.Max, ui::to_imgui(kSummaryFill));
  dl->AddRect(r.Min, r.Max, ui::to_imgui(kSummaryBorder));
  box.finish();
  end_pane_row();
}

}  // namespace

void show_provider_settings_section(console::AgentConversation& c, const NoteControl& note_control) {
  if (!c.acp) return;
  acp::AcpSession& session = *c.acp;
  session_summary(session, note_control);

  // The Mode picker: the first option of category "mode" drives it; only without one do
  // the session's advertised modes.
  const auto mode_option = std::find_if(session.config_options.begin(), session.config_options.end(),
                                        [](const acp::ConfigOption& o) { return category_is(o, "mode"); });
  if (mode_option != session.config_options.end()) {
    const acp::ConfigOption option = *mode_option;  // a change may rewrite the list
    option_choice_picker(c, session, option, "Mode");
  } else if (!session.modes.empty()) {
    std::vector<PickerChoice> choices;
    // Starts as the raw mode id, which stays visible when the current mode is not among the
    // advertised ones.
    std::string label = session.current_mode;
    for (const auto& [id, name] : session.modes) {
      choices.push_back({id, name, ""});
      if (id == session.current_mode) label = name;
    }
    std::string selected = session.current_mode;
    show_picker_combo("Mode", "Mode", label, choices, selected, nullptr, PickerListStyle::Plain);
    if (selected != session.current_mode)
      if (auto set = acp::set_acp_mode(session, selected); !set) c.error = set.error();
  }
  end_pane_row();

  // Every other option the model and effort pickers do not show.
  const std::vector<acp::ConfigOption> options = session.config_options;
  // Iterates over the copy because a choice made inside the loop may rewrite the session's list.
  // The copy is taken after the Mode picker, so it includes what that picker changed.
  for (const auto& option : options) {
    // Skips every option of category "mode", so a second one gets no picker at all.
    if (category_is(option, "mode") || category_is(option, "model") || acp::is_effort_option(option)) continue;
    option_choice_picker(c, session, option, option.name + " \xC2\xB7 " + option.category);
    end_pane_row();
  }

  if (!session.tool_calls.empty()) {
    ui::sidebar_heading("Live tools");
    end_pane_row();
    for (std::size_t i = 0; i < session.tool_calls.size(); ++i) {
      const auto& tool = session.tool_calls[i];
      // The tool's id scopes the row, so tools with equal titles stay distinct.
      ImGui::PushID(tool.id.c_str());
      ui::spinner(12.0f);
      ImGui::SameLine();
      {
        ui::ScopedFont font(ui::FontFamily::Proportional, 12.0f);
        ImGui::TextUnformatted(tool.title.c_str());
      }
      note_numbered(note_control, "live-tool-", i);
      ImGui::PopID();
      end_pane_row();
    }
  }
  if (!session.activity_lines.empty()) {
    const bool open = ImGui::CollapsingHeader("Activity timeline");
    // The row is closed here whether or not the header is open, so that each timeline line then
    // forms a row of its own.
    end_pane_row();
    if (open) {
      ui::ScopedFont font(ui::FontFamily::Proportional, 11.0f);
      for (const auto& line : newest_activity(session)) {
        ImGui::TextUnformatted(line.c_str());
        end_pane_row();
      }
    }
  }
}

}  // namespace kestrane::inspector
