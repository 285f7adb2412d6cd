/*
 * Draws the views that start agents and turns their clicks into changes on App. The launch dialog,
 * its quick picks and the provider page's command all fill the same launch fields, and
 * launch_terminals_from_dialog reads those to queue terminals. The launcher menu either opens that
 * dialog or leaves a request for a structured agent in launcher_request. Everything is redrawn
 * from App on each call, so an edit or a refusal has to be stored there to be seen again. The
 * dialog stays up while terminal_launch_dialog_open is set, and a launch, a cancel or a jump to
 * the provider library clears it.
 */
#include "app/launch_views.h"

#include <algorithm>
#include <string>

#include "app/accounts_host.h"
#include "app/agent_launch.h"
#include "app/terminal_sessions.h"
#include "app/workspace_windows.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "json/record.h"
#include "ui/cards.h"
#include "ui/dialog_frame.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::app {

namespace {

using providers::ProviderCli;

// Bounds both the slider and the launch loop, so a stored count outside the range is harmless: 0
// launches 1 terminal and 500 launches 32.
constexpr std::uint64_t kMaxTerminalCount = 32;

void hint(std::string_view text) {
  // The length is passed with the text because a string_view need not end in a zero byte, and the
  // fixed format keeps a percent sign in the text literal.
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kHint));
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopStyleColor();
}

// A button that may be offered disabled; its hover text explains either way.
bool button_with_reason(const char* label, bool enabled, std::string_view hover) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label);
  ImGui::EndDisabled();
  // ImGui reports no hover for a disabled item unless this flag is given, and the disabled state
  // is when the reason matters.
  if (!hover.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%.*s", static_cast<int>(hover.size()), hover.data());
  return clicked && enabled;
}

// The window being drawn, as a rectangle of the display.
ImRect window_rect() {
  const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  return ImRect(at.x, at.y, at.x + size.x, at.y + size.y);
}

// A hover text of a menu's entry, drawn beside the menu instead of under the pointer, where
// the toolkit would put it over the entries below: to the menu's right, else to its left,
// else under it. Called inside the menu, right after the entry.
void tooltip_beside_menu(App& app, std::string_view text, std::string_view control) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImRect menu = window_rect();
  const ImVec2 menu_min = menu.Min, menu_max = menu.Max;
  // Two fifths of the display's width, held between 120 and 360: a display 800 wide gives 320, one
  // 1920 wide gives 360 and one 200 wide gives 120.
  const float wrap = std::max(120.0f, std::min(360.0f, display.x * 0.4f));
  const ImVec2 text_size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap);
  // The side is chosen before the tooltip window exists, so its size is worked out from the
  // wrapped text and the padding on both sides.
  const ImVec2 size(text_size.x + 2 * style.WindowPadding.x, text_size.y + 2 * style.WindowPadding.y);
  const float gap = style.ItemSpacing.x;
  // Level with the entry, but moved up when the tooltip would run off the bottom: on a display 600
  // high, a tooltip of 80 for an entry at 560 starts at 520. The inner max keeps the upper bound
  // from falling below zero, which std::clamp does not allow.
  const float top = std::clamp(ImGui::GetItemRectMin().y, 0.0f, std::max(0.0f, display.y - size.y));
  ImVec2 at(menu_min.x, menu_max.y + style.ItemSpacing.y);
  // With a display 1000 wide, a gap of 8 and a tooltip of 376, a menu from 100 to 300 puts it at
  // 308. A menu from 700 to 900 would need 1284 on the right, so it goes left, at 316.
  if (menu_max.x + gap + size.x <= display.x)
    at = ImVec2(menu_max.x + gap, top);
  else if (menu_min.x - gap - size.x >= 0)
    at = ImVec2(menu_min.x - gap - size.x, top);
  ImGui::SetNextWindowPos(at);
  ImGui::BeginTooltip();
  // The wrap position counts from the window's edge, so the cursor's start is added to get the
  // same line width that was measured above.
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + wrap);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  // Between BeginTooltip and EndTooltip the current window is the tooltip, so this rectangle is
  // the tooltip's and not the menu's.
  note_control(app, control, window_rect());
  ImGui::EndTooltip();
}

}  // namespace

void launch_terminals_from_dialog(App& app) {
  // A copy, because the loop overwrites launch_name with each numbered name and would otherwise
  // number an already numbered one.
  const std::string base = app.launch_name;
  const std::uint64_t n = std::clamp<std::uint64_t>(app.launch_terminal_count, 1, kMaxTerminalCount);
  for (std::uint64_t i = 1; i <= n; ++i) {
    app.launch_name = n == 1 ? base : base + " " + std::to_string(i);
    // A refusal shows in the dialog while it stays open; once one terminal was queued the
    // dialog has closed, and the refusal of a later one goes to the status line.
    auto refuse = [&](std::string text) {
      if (app.terminal_launch_dialog_open)
        app.forms.launch_error = std::move(text);
      else
        app.status = std::move(text);
    };
    // Parsed again on every pass, since the list is moved into the terminal that pass adds.
    auto arguments = store::read_launch_arguments(app.launch_arguments);
    if (!arguments) {
      refuse(std::move(arguments.error()));
      return;
    }
    const std::size_t queued_before = app.terminal_launches.size();
    // The call returns a text when it refuses and nothing when it accepts, so the true branch is
    // the refusal.
    if (auto refused = add_terminal_desk(app, app.selected_workspace, app.selected_room, app.launch_name,
                                         app.launch_executable, std::move(*arguments), app.launch_save_profile)) {
      refuse(*refused);
    } else {
      app.terminal_launch_dialog_open = false;
      app.forms.launch_error.clear();
      // Offers a fresh name for the next opening: with 2 launches queued and 3 terminals present
      // it is "Agent 6". When more passes follow, the next one replaces it with its own numbered
      // name.
      app.launch_name = "Agent " + std::to_string(app.terminal_launches.size() + app.terminals.size() + 1);
    }
    // Growth of the queue decides whether to go on, not the returned text. Terminals queued by
    // earlier passes stay queued when a later one ends the loop.
    if (app.terminal_launches.size() == queued_before) return;
  }
}

void show_launch_row(App& app) {
  const bool terminals = static_cast<bool>(app.context.launch_terminal_session);
  if (button_with_reason("Launch", terminals, terminals ? "" : launch_text::kNoTerminals))
    launch_terminals_from_dialog(app);
  note_control(app, "launch-button");
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) app.terminal_launch_dialog_open = false;
  note_control(app, "launch-cancel");
  if (!terminals) hint(launch_text::kNoTerminals);
}

std::vector<std::string> launch_arguments_from_lines(std::string_view text) {
  std::vector<std::string> out;
  // Without this return the loop would turn an empty text into one empty argument.
  if (text.empty()) return out;
  // Every line is an argument, the empty last one after a final line feed included, so
  // that arguments ending in an empty one survive being shown and edited.
  for (;;) {
    // For "--model\r\nx\n" the passes yield "--model", "x" and an empty argument, and the last
    // pass finds no line feed and ends the loop.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a carriage return that belongs to a line ending is dropped; one at the end of a last
    // line without a line feed is kept as part of the argument.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

void show_launch_arguments_editor(std::string& arguments_text) {
  hint(kArgumentsHelp);
  // The JSON text is the only lasting state: the lines are rebuilt from it on each call and
  // written back on an edit.
  auto arguments = json::read_json<std::vector<std::string>>(arguments_text);
  if (!arguments) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kWarning));
    ImGui::TextWrapped("%s", kArgumentsUnreadable);
    ImGui::PopStyleColor();
    return;
  }
  std::string lines;
  for (std::size_t i = 0; i < arguments->size(); ++i) {
    // Line feeds go between arguments, not after them, so "a" followed by an empty argument shows
    // as "a\n" and reads back as the same two.
    if (i) lines += '\n';
    lines += (*arguments)[i];
  }
  const float height = ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2;
  // True only when the text was changed, so merely showing the arguments never reformats the
  // stored JSON. If writing fails, the previous text stays.
  if (ImGui::InputTextMultiline("##launch-arguments", &lines, ImVec2(-1, height))) {
    auto written = json::write_json(launch_arguments_from_lines(lines));
    if (written) arguments_text = *written;
  }
}

void show_cli_quick_picks(App& app) {
  // A button that does not fit beside the one before it goes to the next line, rather than
  // under the body's edge or its scrollbar.
  ui::WrapLayout row(ImGui::GetStyle().ItemSpacing.x);
  for (const ProviderCli cli : providers::kProviderClis) {
    // The first entry of this CLI that holds a command wins; entries without one are passed over,
    // and the button is disabled when none is found.
    std::optional<providers::Command> located;
    for (const auto& [entry, command] : app.provider_installations)
      if (entry == cli && command) {
        located = command;
        break;
      }
    const std::string label(providers::display_name(cli));
    // The width is needed before the button is drawn, as the row decides here whether it still
    // fits on the current line.
    row.next(ui::button_width(label));
    ImGui::BeginDisabled(!located);
    if (ImGui::Button(label.c_str()) && located) {
      // Executable and arguments are replaced together, so a pick never runs with the arguments of
      // the CLI chosen before. Should they fail to serialize, "[]" still leaves the editor a
      // readable list.
      app.launch_executable = located->executable;
      auto written = json::write_json(located->args);
      app.launch_arguments = written ? *written : "[]";
    }
    ImGui::EndDisabled();
    if (agent_trace_enabled(app)) note_control(app, "launch-cli-" + std::to_string(static_cast<int>(cli)));
  }
  constexpr std::string_view kInstall = "Install / find CLIs";
  row.next(ui::button_width(kInstall));
  // The page opens at the CLIs; the dialog, which would stand over them, closes and keeps
  // what was typed in it for its next opening.
  if (ImGui::Button(kInstall.data())) {
    open_provider_library(app);
    app.terminal_launch_dialog_open = false;
  }
  note_control(app, "launch-install-clis");
}

void show_terminal_launch_dialog(App& app) {
  // A closed dialog keeps no refusal for the next time it opens.
  if (!app.terminal_launch_dialog_open) {
    app.forms.launch_error.clear();
    return;
  }
  ui::DialogFrame dialog("Launch local agent process", 560.0f);
  if (dialog.shown()) {
    ImGui::TextWrapped("%s", kLaunchDialogIntro);
    ImGui::TextUnformatted("Display name");
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##launch-name", &app.launch_name);
    note_control(app, "launch-name");
    show_cli_quick_picks(app);
    ImGui::TextUnformatted("Executable (installed name or full path)");
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##launch-executable", &app.launch_executable);
    note_control(app, "launch-executable");
    // The state is kept so that the header itself is noted before the editor draws further items.
    const bool arguments_open = ImGui::CollapsingHeader("CLI arguments / model settings");
    note_control(app, "launch-arguments");
    if (arguments_open) {
      show_launch_arguments_editor(app.launch_arguments);
      note_control(app, "launch-arguments-editor");
    }

    const auto& workspaces = app.settings.workspaces;
    // The selected indices may lie past the end of their lists. The workspace is then null, and
    // the group name, the group list and the folder below all come out empty.
    const store::Workspace* workspace =
        app.selected_workspace < workspaces.size() ? &workspaces[app.selected_workspace] : nullptr;
    const std::string room = workspace && app.selected_room < workspace->groups.size()
                                 ? workspace->groups[app.selected_room]
                                 : std::string();
    ImGui::SetNextItemWidth(240.0f);
    const bool rooms_open = ui::begin_picker("Group", room.c_str());
    note_control(app, "launch-group");
    if (rooms_open) {
      for (std::size_t i = 0; workspace && i < workspace->groups.size(); ++i) {
        // Labels double as ImGui ids, so the index keeps two groups of the same name apart.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(workspace->groups[i].c_str(), i == app.selected_room)) app.selected_room = i;
        note_control(app, "launch-group/" + std::to_string(i));
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::TextWrapped("Folder: %s", workspace ? workspace->directory.c_str() : "");
    ImGui::Checkbox("Save launch settings for next time (no automatic start)", &app.launch_save_profile);
    hint(kSavedArgumentsNote);
    int count = static_cast<int>(std::clamp<std::uint64_t>(app.launch_terminal_count, 1, kMaxTerminalCount));
    // ImGui lets a value typed into a slider exceed its range, hence the second clamp before the
    // count is stored.
    if (ImGui::SliderInt("Agent terminals", &count, 1, static_cast<int>(kMaxTerminalCount)))
      app.launch_terminal_count = static_cast<std::uint64_t>(std::clamp(count, 1, 32));
    note_control(app, "launch-terminal-count");
    hint(kSeparateProcessesNote);
    // A refusal stands above the row it answers, in view with it.
    dialog.actions();
    if (!app.forms.launch_error.empty()) {
      ui::warning_text(app.forms.launch_error);
      note_control(app, "launch-error");
    }
    // Drawn after the error text, so a refusal caused by this click appears on the next frame.
    show_launch_row(app);
    note_dialog(app, "launch-dialog", dialog);
  }
  // Carries a close made through the dialog frame itself back to the flag, even when the body was
  // not shown.
  if (!dialog.open()) app.terminal_launch_dialog_open = false;
}

void show_launcher_menu(App& app) {
  if (ImGui::Selectable("Terminal / provider TUI")) {
    app.terminal_launch_dialog_open = true;
    app.terminal_keyboard_captured = false;
    ImGui::CloseCurrentPopup();
  }
  note_control(app, "launcher-terminal");
  ImGui::Separator();
  // A checkbox leaves the menu open, so the choice is made before the provider.
  ImGui::Checkbox("Allow edits", &app.launcher_allow_edits);
  note_control(app, "launcher-allow-edits");
  if (ImGui::IsItemHovered()) tooltip_beside_menu(app, kLauncherEditsHint, "launcher-allow-edits-tip");
  // Every CLI listed here has a structured kind in structured_provider. One that maps to none
  // would leave launcher_request without a provider when clicked.
  constexpr std::pair<ProviderCli, const char*> kEntries[] = {{ProviderCli::Codex, "launcher-codex"},
                                                             {ProviderCli::KiroCli, "launcher-kiro"},
                                                             {ProviderCli::Cursor, "launcher-cursor"},
                                                             {ProviderCli::OpenCode, "launcher-opencode"}};
  for (const auto& [cli, control] : kEntries) {
    const std::string name(providers::display_name(cli));
    const bool located = std::any_of(app.provider_installations.begin(), app.provider_installations.end(),
                                     [&](const auto& entry) { return entry.first == cli && entry.second; });
    ImGui::PushID(static_cast<int>(cli));
    if (ImGui::Selectable(name.c_str(), false, located ? 0 : ImGuiSelectableFlags_Disabled)) {
      app.launcher_request = structured_provider(cli);
      ImGui::CloseCurrentPopup();
    }
    // A disabled entry cannot be clicked, so its hover text is where the user learns how to enable
    // it.
    if (!located && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      tooltip_beside_menu(app, kLocateThisCli, std::string(control) + "-tip");
    note_control(app, control);
    ImGui::PopID();
  }
  note_control(app, "launcher-menu", window_rect());
}

// Fills the same fields as a quick pick and leaves the name, group and count as they were. The
// settings page is hidden so the dialog is not opened behind it.
void use_provider_for_launch(App& app, const providers::Command& located) {
  app.launch_executable = located.executable;
  auto written = json::write_json(located.args);
  app.launch_arguments = written ? *written : "[]";
  app.terminal_launch_dialog_open = true;
  app.show_application_settings = false;
}

// The views point at string literals, so callers may keep them after the returned vector is gone.
std::vector<std::string_view> provider_sign_in_choices(ProviderCli cli) {
  switch (cli) {
    case ProviderCli::KiroCli: return {};
    case ProviderCli::Codex: return {"Sign in with subscription", "Use device code instead"};
    default: return {"Sign in with subscription"};
  }
}

std::optional<store::ProviderKind> structured_provider(ProviderCli cli) {
  switch (cli) {
    case ProviderCli::Codex: return store::ProviderKind::Codex;
    case ProviderCli::KiroCli: return store::ProviderKind::Kiro;
    case ProviderCli::Cursor: return store::ProviderKind::Cursor;
    case ProviderCli::OpenCode: return store::ProviderKind::OpenCode;
    case ProviderCli::ClaudeCode: return std::nullopt;
  }
  // Reached only for a value outside the named enumerators. The switch has no default, so
  // compilers can warn when a new CLI is not handled.
  return std::nullopt;
}

void show_desk_occupant_menu(std::size_t terminal, std::optional<std::size_t>& restart_request,
                             std::optional<std::size_t>& removal_request) {
  // Both buttons have the same labels for every terminal, so the index makes their ids distinct. A
  // slot is written only on a click and otherwise keeps what the caller had in it.
  ImGui::PushID(static_cast<int>(terminal));
  if (ImGui::Button("Restart")) restart_request = terminal;
  ImGui::SameLine();
  if (ImGui::Button("Remove desk occupant")) removal_request = terminal;
  ImGui::PopID();
}

}  // namespace kestrane::app
