/*
 * Draws the bodies of the workspace settings and deletion windows and reports the pressed button
 * as an enum value; the deletion itself, saving and browsing are left to the caller. The bodies
 * keep no state between calls, so a choice has to be acted on in the frame that returns it. The
 * settings body asks workspace_deletion_note whether deletion is offered, and that one string both
 * disables the button and explains why. `noted` runs right after its item is drawn, while that
 * item is still ImGui's last item.
 */
#include "app/workspace_dialogs.h"

#include "imgui.h"
#include "imgui_stdlib.h"
#include "ui/dialog_frame.h"
#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::app {

// The order picks the reason when both apply: a single workspace that is also busy gets the first
// sentence, since stopping its agents would not be enough. A count of 0 is treated like 1.
std::string workspace_deletion_note(std::size_t workspace_count, bool busy) {
  if (workspace_count <= 1) return "Create another workspace before deleting this one.";
  if (busy) return "Stop all running or starting agents in this workspace before deleting it.";
  return {};
}

WorkspaceSettingsChoice show_workspace_settings(ui::DialogFrame& dialog, std::string_view heading,
                                                std::string& name_input, std::string& folder_input, bool busy,
                                                std::size_t workspace_count,
                                                const std::function<void(std::string_view)>& noted) {
  WorkspaceSettingsChoice choice = WorkspaceSettingsChoice::None;
  // The header defaults `noted` to an empty std::function, and calling an empty one throws.
  const auto note = [&](std::string_view name) {
    if (noted) noted(name);
  };
  {
    ui::ScopedFont font(ui::FontFamily::Bold, 18.0f);
    // The end pointer is needed because a string_view need not be null-terminated.
    ImGui::TextUnformatted(heading.data(), heading.data() + heading.size());
  }
  ImGui::TextUnformatted("Workspace name");
  ImGui::SetNextItemWidth(-1);
  // Typing edits the caller's string directly, before Save is pressed, so Cancel does not restore
  // the earlier text here.
  ImGui::InputText("##workspace-name", &name_input);
  note("workspace-settings-name");
  ImGui::TextUnformatted("Project folder");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##workspace-folder", &folder_input);
  note("workspace-settings-folder");
  if (ImGui::Button("Browse folders…")) choice = WorkspaceSettingsChoice::Browse;
  note("workspace-settings-browse");
  dialog.actions();
  if (ImGui::Button("Save")) choice = WorkspaceSettingsChoice::Save;
  note("workspace-settings-save");
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) choice = WorkspaceSettingsChoice::Cancel;
  note("workspace-settings-cancel");
  ImGui::Separator();
  const std::string deletion_note = workspace_deletion_note(workspace_count, busy);
  // A disabled button never reports a click, so Delete cannot be returned while a note is shown.
  // BeginDisabled and EndDisabled have to stay paired on every path.
  ImGui::BeginDisabled(!deletion_note.empty());
  if (ImGui::Button("Delete this workspace…")) choice = WorkspaceSettingsChoice::Delete;
  note("workspace-settings-delete");
  ImGui::EndDisabled();
  if (!deletion_note.empty()) ui::hint_text(deletion_note);
  return choice;
}

std::string workspace_deletion_heading(std::string_view name) {
  return "Delete “" + std::string(name) + "” from Vantorell Crewstead?";
}

WorkspaceDeletionChoice show_workspace_deletion(ui::DialogFrame& dialog, std::string_view name,
                                                const std::function<void(std::string_view)>& noted) {
  WorkspaceDeletionChoice choice = WorkspaceDeletionChoice::None;
  // The "%s" keeps a percent sign in a workspace name from being read as a format.
  ImGui::TextWrapped("%s", workspace_deletion_heading(name).c_str());
  ImGui::TextWrapped(
      "This removes its saved launch profiles, conversation references, tasks, and "
      "stopped/exited desks from local Crewstead settings.");
  ImGui::TextWrapped(
      "The project folder and provider-owned conversation histories are not deleted.");
  dialog.actions();
  if (ImGui::Button("Cancel")) choice = WorkspaceDeletionChoice::Cancel;
  if (noted) noted("workspace-delete-cancel");
  ImGui::SameLine();
  if (ImGui::Button("Delete workspace")) choice = WorkspaceDeletionChoice::Delete;
  if (noted) noted("workspace-delete-confirm");
  return choice;
}

bool show_create_workspace_button() {
  const bool clicked = ImGui::SmallButton("+##create-workspace");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Create workspace");
  return clicked;
}

}  // namespace kestrane::app
