#include "remote/window/details_tab.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "remote/window/readers.h"
#include "ui/theme.h"

namespace kestrane::remote {
namespace {

std::string text_at(const json::Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void note(std::vector<std::string>* lines, std::string_view text) {
  if (lines) lines->emplace_back(text);
}

void place(std::map<std::string, std::array<float, 4>>* controls, const char* key) {
  if (!controls) return;
  const ImVec2 min = ImGui::GetItemRectMin(), size = ImGui::GetItemRectSize();
  (*controls)[key] = {min.x, min.y, size.x, size.y};
}

}  // namespace

SettingsDraft settings_draft_of(const json::Value& document) {
  SettingsDraft d;
  d.base_revision = read_workspace_revision(document);
  if (document.is_object())
    if (auto it = document.find("workspace"); it != document.end()) {
      d.base_name = text_at(*it, "name");
      d.base_directory = text_at(*it, "directory");
    }
  d.name = d.base_name;
  d.directory = d.base_directory;
  return d;
}

bool settle_settings_draft(SettingsDraft& draft, const SettingsDraft& host) {
  if (draft.base_revision == host.base_revision) return false;
  // The draft's values are the host's now (its own save landed): it is based on them.
  if (draft.name == host.base_name && draft.directory == host.base_directory) {
    draft.base_revision = host.base_revision;
    draft.base_name = host.base_name;
    draft.base_directory = host.base_directory;
    return false;
  }
  // Only something else of the workspace changed (a room): the edit still applies to the
  // values it was made from, which the host still holds.
  if (draft.base_name == host.base_name && draft.base_directory == host.base_directory) {
    draft.base_revision = host.base_revision;
    return false;
  }
  return true;
}

void show_remote_details_tab(std::optional<SettingsDraft>& draft, const json::Value* document, bool administration,
                             std::vector<actions::Action>& pending, std::vector<std::string>* lines,
                             std::map<std::string, std::array<float, 4>>* controls) {
  if (!document) return;
  const SettingsDraft host = settings_draft_of(*document);
  if (!draft) draft = host;
  ImGui::PushID("remote-details");
  if (settle_settings_draft(*draft, host)) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kRose));
    ImGui::TextWrapped("%s", details_text::kSettingsChanged.data());
    ImGui::PopStyleColor();
    note(lines, details_text::kSettingsChanged);
    if (ImGui::Button(details_text::kReload.data())) draft = host;
    place(controls, "details/reload");
    note(lines, details_text::kReload);
  }
  ImGui::TextUnformatted(details_text::kName.data());
  ImGui::SetNextItemWidth(360.0f);
  ImGui::InputText("##workspace-name", &draft->name);
  ImGui::TextUnformatted(details_text::kFolder.data());
  ImGui::SetNextItemWidth(360.0f);
  ImGui::InputText("##workspace-folder", &draft->directory);
  note(lines, std::string(details_text::kName) + ": " + draft->name);
  note(lines, std::string(details_text::kFolder) + ": " + draft->directory);
  ImGui::BeginDisabled(!administration);
  const bool save = ImGui::Button(details_text::kSave.data());
  ImGui::EndDisabled();
  place(controls, "details/save");
  note(lines, std::string(details_text::kSave) + (administration ? "" : " (disabled)"));
  ImGui::PopID();
  // The draft stays: the receipt and the next document show what the host made of it.
  if (save && administration)
    pending.push_back(actions::WorkspaceSettings{draft->name, draft->directory, draft->base_revision});
}

}  // namespace kestrane::remote
