#include "app/terminal_desk.h"

#include <algorithm>

#include "app/app.h"
#include "app/desk_controls.h"
#include "app/workspace_windows.h"
#include "imgui.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::app {

std::string terminal_process_label(bool running) {
  return running ? "Local process · Running" : "Local process · Exited";
}

TerminalDeskResult show_terminal_desk_body(TerminalProcess& terminal,
                                           std::span<const std::string> rooms,
                                           const std::vector<bool>& free_desks) {
  TerminalDeskResult result;
  {
    ui::ScopedFont bold(ui::FontFamily::Bold, 16.0f);
    ImGui::TextUnformatted(terminal.name().c_str());
  }
  ImGui::TextUnformatted(terminal_process_label(!terminal.exited()).c_str());
  result.activity_changed = show_desk_activity_field(terminal.activity_note());

  const std::size_t current = terminal.room();
  const char* shown = current < rooms.size() ? rooms[current].c_str() : "";
  ImGui::SetNextItemWidth(240.0f);
  if (ImGui::BeginCombo("Group", shown)) {
    for (std::size_t i = 0; i < rooms.size(); ++i) {
      const bool free = i < free_desks.size() && free_desks[i];
      const bool enabled = i == current || free;
      ImGui::PushID(static_cast<int>(i));
      ImGui::BeginDisabled(!enabled);
      if (ImGui::Selectable(rooms[i].c_str(), i == current) && enabled && i != current)
        result.room = i;
      ImGui::EndDisabled();
      if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", kNoFreeDeskHint);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }

  if (auto exit = terminal.exit_text()) {
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kHint));
    ImGui::TextWrapped("Exit: %s", exit->c_str());
    ImGui::PopStyleColor();
    // Restarting and removing a desk need the terminal sessions, which this build lacks.
    auto unavailable = [](const char* label) {
      ImGui::BeginDisabled();
      ImGui::Button(label);
      ImGui::EndDisabled();
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Terminal sessions are not available in this build.");
    };
    unavailable("Restart");
    ImGui::SameLine();
    unavailable("Remove desk occupant");
  }
  return result;
}

void show_terminal_desk(App& app) {
  if (!app.selected_terminal) return;
  if (*app.selected_terminal >= app.terminals.size()) {
    app.selected_terminal.reset();
    return;
  }
  const std::size_t index = *app.selected_terminal;
  TerminalProcess& terminal = *app.terminals[index];
  const std::size_t workspace = terminal.workspace();
  std::vector<std::string> rooms;
  if (workspace < app.settings.workspaces.size()) rooms = app.settings.workspaces[workspace].groups;
  const std::vector<bool> free =
      room_free_desk_flags(app.settings, app_live_places(app), app_manager_facts(app), workspace);

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float width = std::min(510.0f, std::max(display.x * 0.4f, 330.0f));
  ImGui::SetNextWindowPos(ImVec2(display.x - width - 12, 64), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
  bool open = true;
  TerminalDeskResult result;
  if (ImGui::Begin("Terminal desk###terminal-inspector", &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings))
    result = show_terminal_desk_body(terminal, rooms, free);
  ImGui::End();
  if (result.room)
    app.forms.pending_terminal_move =
        PendingTerminalMove{index, terminal.name(), workspace, *result.room};
  if (!open) {
    app.selected_terminal.reset();
    app.terminal_keyboard_captured = false;
  }
}

}  // namespace kestrane::app
