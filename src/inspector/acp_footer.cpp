#include "inspector/acp_footer.h"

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
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::inspector {
namespace {

using ui::Color;

constexpr Color kAmber = Color::hex(0xFFB20A);

void small_note(const std::string& text, Color colour = ui::palette::kMuted, float size = 11.5f) {
  ui::ScopedFont font(ui::FontFamily::Proportional, size);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

std::string apply_setting_change(acp::AcpSession& session, const SettingChange& change) {
  std::expected<void, std::string> applied;
  if (change.first == "model") applied = acp::set_acp_model(session, change.second);
  else if (change.first.starts_with("config:")) applied = acp::set_acp_config_option(session, change.first.substr(7), change.second);
  return applied ? std::string() : applied.error();
}

}  // namespace

std::string acp_credits_text(std::optional<double> metered_credits) {
  if (!metered_credits) return "balance not exposed through this connection";
  return fmt::format("{:.2f} in latest usage report \xC2\xB7 balance unavailable", *metered_credits);
}

std::string acp_sign_in_note(std::string_view provider_label) {
  return std::string(provider_label) +
         " uses its provider-owned local sign-in. ACP agents execute their own tools; Crewstead does not claim client "
         "filesystem or terminal capabilities.";
}

void show_tool_permission_card(const acp::PendingPermission& request, acp::AcpSession& session, std::string& error) {
  FrameBox box({12, 12, 10, 10}, 4, 4);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(kAmber));
  ImGui::TextUnformatted(kToolPermissionRequired);
  ImGui::PopStyleColor();
  ImGui::TextWrapped("%s", request.title.c_str());
  const std::string key = request.request_id.dump();
  ImGui::PushID(key.c_str());
  for (std::size_t i = 0; i < request.options.size(); ++i) {
    const auto& option = request.options[i];
    ImGui::PushID(static_cast<int>(i));
    if (i > 0) ImGui::SameLine();
    if (ImGui::Button(option.name.c_str())) {
      if (auto answered = acp::answer_acp_permission(session, request.request_id, option.option_id); !answered)
        error = answered.error();
    }
    ImGui::PopID();
  }
  ImGui::PopID();
  const ImRect r = box.end();
  ImDrawList* dl = box.below();
  // A soft amber glow around the card, then its fill and stroke.
  dl->AddRect(r.Min - ImVec2(1, 1), r.Max + ImVec2(1, 1), ui::to_imgui(Color::stored(41, 28, 2, 41)), 11.0f, 0, 6.0f);
  dl->AddRectFilled(r.Min, r.Max, ui::to_imgui(ui::lerp_color(Color::rgb(8, 8, 9), kAmber, 0.08f)), 10.0f);
  dl->AddRect(r.Min, r.Max, ui::to_imgui(Color::hex_alpha(0xD99709, 217)), 10.0f, 0, 1.4f);
}

void show_acp_footer(console::AgentConversation& c, bool ready) {
  if (!c.acp) return;
  acp::AcpSession& session = *c.acp;
  std::string settings_error;
  // 1. The oldest open permission request (a copy: answering removes it).
  if (!session.pending_permissions.empty()) {
    const acp::PendingPermission oldest = session.pending_permissions.front();
    show_tool_permission_card(oldest, session, c.error);
  }
  // 2. Model and effort.
  for (const auto& change : show_session_config_pickers(acp::build_settings_view(session), true))
    if (std::string refused = apply_setting_change(session, change); !refused.empty()) settings_error = refused;
  // 3. The composer: it hands over only while no prompt waits here.
  const bool busy = acp::acp_prompt_in_flight(session);
  const bool waiting = c.pending_prompt.has_value();
  std::optional<std::string> text = console::show_console_composer(c.console, !waiting && ready, busy);
  // 4. The context meter.
  if (session.used_tokens && session.context_size)
    console::context_usage_meter(session.used_tokens, session.context_size);
  else if (session.context_percent)
    console::context_percent_meter(static_cast<float>(*session.context_percent));
  else
    console::context_usage_meter(std::nullopt, std::nullopt);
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

void show_acp_session_details(console::AgentConversation& c) {
  if (!c.acp) return;
  acp::AcpSession& session = *c.acp;
  ScopedFormStyle style;
  if (session.session_id) small_note("Session \xC2\xB7 " + *session.session_id, form_colours::kMutedText, 11.0f);
  const bool enabled = !session.busy;
  // Modes, then every option the model and effort pickers do not show.
  if (!session.modes.empty()) {
    std::vector<PickerChoice> choices;
    std::string label = session.current_mode;
    for (const auto& [id, name] : session.modes) {
      choices.push_back({id, name, name});
      if (id == session.current_mode) label = name;
    }
    const bool pending = session.pending_settings.contains("mode");
    std::string selected = session.current_mode;
    ImGui::BeginDisabled(!enabled || pending);
    if (show_picker_combo("acp-mode", "Mode", label.empty() ? "Provider mode" : label, choices, selected))
      if (auto set = acp::set_acp_mode(session, selected); !set) c.error = set.error();
    ImGui::EndDisabled();
  }
  const acp::ConfigOption* model = acp::model_config_option(session.config_options);
  const acp::SettingsView view = acp::build_settings_view(session);
  for (const auto& option : view.config_options) {
    if ((model && option.id == model->id) || acp::is_effort_option(option)) continue;
    auto [shown, pending] = shown_option_value(view, option);
    std::vector<PickerChoice> choices;
    for (const auto& choice : option.choices) choices.push_back({choice.value, choice.name, choice.description});
    std::string selected = shown;
    const std::string id = "acp-option-" + option.id;
    ImGui::BeginDisabled(!enabled || pending);
    if (show_picker_combo(id.c_str(), option.name, option_choice_label(option, shown, shown), choices, selected))
      if (auto set = acp::set_acp_config_option(session, option.id, selected); !set) c.error = set.error();
    ImGui::EndDisabled();
  }
  picker_caption("Live tools");
  if (session.tool_calls.empty()) small_note("No tool is running.");
  for (const auto& tool : session.tool_calls) small_note(tool.title, form_colours::kText, 12.0f);
  picker_caption("Activity timeline");
  if (session.activity_lines.empty()) small_note("Nothing reported yet.");
  for (auto it = session.activity_lines.rbegin(); it != session.activity_lines.rend(); ++it) small_note(*it);
}

}  // namespace kestrane::inspector
