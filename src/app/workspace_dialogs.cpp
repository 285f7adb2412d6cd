#include "app/workspace_dialogs.h"

#include <system_error>

#include "imgui.h"
#include "imgui_stdlib.h"
#include "store/settings_file.h"
#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::app {

std::string workspace_deletion_note(std::size_t workspace_count, bool busy) {
  if (workspace_count <= 1) return "Create another workspace before deleting this one.";
  if (busy) return "Stop all running or starting agents in this workspace before deleting it.";
  return {};
}

WorkspaceSettingsChoice show_workspace_settings(std::string_view heading,
                                                std::string& name_input,
                                                std::string& folder_input, bool busy,
                                                std::size_t workspace_count) {
  WorkspaceSettingsChoice choice = WorkspaceSettingsChoice::None;
  {
    ui::ScopedFont font(ui::FontFamily::Bold, 18.0f);
    ImGui::TextUnformatted(heading.data(), heading.data() + heading.size());
  }
  ImGui::TextUnformatted("Workspace name");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##workspace-name", &name_input);
  ImGui::TextUnformatted("Project folder");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##workspace-folder", &folder_input);
  if (ImGui::Button("Browse folders…")) choice = WorkspaceSettingsChoice::Browse;
  if (ImGui::Button("Save")) choice = WorkspaceSettingsChoice::Save;
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) choice = WorkspaceSettingsChoice::Cancel;
  ImGui::Separator();
  const std::string note = workspace_deletion_note(workspace_count, busy);
  ImGui::BeginDisabled(!note.empty());
  if (ImGui::Button("Delete this workspace…")) choice = WorkspaceSettingsChoice::Delete;
  ImGui::EndDisabled();
  if (!note.empty()) ui::hint_text(note);
  return choice;
}

std::string workspace_deletion_heading(std::string_view name) {
  return "Delete “" + std::string(name) + "” from Vantorell Crewstead?";
}

WorkspaceDeletionChoice show_workspace_deletion(std::string_view name) {
  WorkspaceDeletionChoice choice = WorkspaceDeletionChoice::None;
  ImGui::TextWrapped("%s", workspace_deletion_heading(name).c_str());
  ImGui::TextWrapped(
      "This removes its saved launch profiles, conversation references, tasks, and "
      "stopped/exited desks from local Crewstead settings.");
  ImGui::TextWrapped(
      "The project folder and provider-owned conversation histories are not deleted.");
  ImGui::Spacing();
  if (ImGui::Button("Cancel")) choice = WorkspaceDeletionChoice::Cancel;
  ImGui::SameLine();
  if (ImGui::Button("Delete workspace")) choice = WorkspaceDeletionChoice::Delete;
  return choice;
}

std::vector<std::string> child_folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;
    names.push_back(store::path_display_text(it->path().filename()));
    if (names.size() >= kMaxChildFolders) break;
  }
  return names;
}

FolderChoice show_folder_chooser(const std::string& path) {
  // The listing is read once per folder shown, not every frame.
  static std::string listed_path;
  static std::vector<std::string> listed;
  static bool listed_once = false;
  if (!listed_once || listed_path != path) {
    listed = child_folder_names(path);
    listed_path = path;
    listed_once = true;
  }
  FolderChoice choice;
  ImGui::TextWrapped("%s", path.c_str());
  const std::filesystem::path here(path);
  ImGui::BeginDisabled(!here.has_relative_path());
  if (ImGui::Button("Up")) choice = {FolderChoice::Kind::Open, here.parent_path().string()};
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Choose this folder")) choice = {FolderChoice::Kind::Choose, path};
  ImGui::BeginChild("folder-list", ImVec2(0, 260), true);
  if (listed.empty()) ui::hint_text("No folders here.");
  for (std::size_t i = 0; i < listed.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(listed[i].c_str()))
      choice = {FolderChoice::Kind::Open, (here / listed[i]).string()};
    ImGui::PopID();
  }
  ImGui::EndChild();
  return choice;
}

bool show_create_workspace_button() {
  const bool clicked = ImGui::SmallButton("+##create-workspace");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Create workspace");
  return clicked;
}

}  // namespace kestrane::app
