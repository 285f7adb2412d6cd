#include "remote/window/details_tab.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "remote/window/agent_sections.h"
#include "remote/window/readers.h"
#include "ui/control_trace.h"
#include "ui/folder_listing_json.h"
#include "ui/theme.h"

namespace kestrane::remote {
namespace {

std::string text_at(const json::Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Where the control just drawn is, for the window tests and the agent trace.
void place(const RemoteWindowIo& io, std::string_view key) {
  if (io.controls) ui::note_control_rect(*io.controls, key, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  note_control(io, key);
}

std::string disabled_if(std::string_view text, bool disabled) {
  return std::string(text) + (disabled ? " (disabled)" : "");
}

// The host's folders for the picker's path, once they have arrived: their path, the
// picker's buttons and the folder rows. What the user picked, if anything.
ui::FolderBrowserResult show_host_folder_picker(const PageFrame& page, const ui::FolderListing& listing) {
  const RemoteWindowIo& io = page.io;
  const ui::FolderBrowserListing shown = ui::browser_listing(listing);
  record(io, shown.path);
  if (shown.message) record(io, *shown.message);
  return ui::show_folder_browser(shown, [&](std::string_view name) {
    place(io, "details/" + std::string(name));
    record(io, name == "Use this folder" ? disabled_if(name, !shown.may_choose) : std::string(name));
  });
}

void show_folder_picker(const PageFrame& page, SettingsDraft& draft) {
  RemoteTabsState& tabs = page.state.tabs;
  const RemoteWindowIo& io = page.io;
  std::optional<ui::FolderListing> listing;
  if (const json::Value* document = snapshot_document(*io.view, sync::doc::Folders{*tabs.folder_picker_path}))
    listing = read_folder_listing(*document);
  ImGui::PushID("folder-picker");
  ui::FolderBrowserResult picked;
  if (listing)
    picked = show_host_folder_picker(page, *listing);
  else
    text_line(io, details_text::kLoadingFolders);
  const bool cancel = ImGui::Button(details_text::kCancelFolders.data());
  place(io, "details/" + std::string(details_text::kCancelFolders));
  record(io, std::string(details_text::kCancelFolders));
  ImGui::PopID();
  if (picked.kind == ui::FolderBrowserResult::Kind::Navigate) {
    tabs.folder_picker_path = picked.path;
    page.state.refreshed_at.reset();  // ask for the new folder's listing at once
  } else if (picked.kind == ui::FolderBrowserResult::Kind::Choose) {
    draft.directory = picked.path;
    tabs.folder_picker_path.reset();
  } else if (cancel) {
    tabs.folder_picker_path.reset();
  }
}

// The workspace record, read-only, in a section closed at first.
void show_remote_workspace_details(const PageFrame& page, const json::Value& document) {
  const bool open = ImGui::CollapsingHeader(details_text::kDetails.data());
  place(page.io, "details/" + std::string(details_text::kDetails));
  record(page.io, std::string(details_text::kDetails));
  if (!open) return;
  const Drawn drawn{page.io.lines, {}};
  show_json_value(document, &drawn);
}

// The deletion on the host, in a section closed at first: opening it is the first step,
// the button the confirmation. The host checks what may keep the workspace and answers.
void show_remote_workspace_removal(const PageFrame& page, const std::string& revision) {
  const bool open = ImGui::CollapsingHeader(details_text::kRemoval.data());
  place(page.io, "details/" + std::string(details_text::kRemoval));
  record(page.io, std::string(details_text::kRemoval));
  if (!open) return;
  text_line(page.io, details_text::kRemovalNote);
  const bool enabled = page.connected && page.administration;
  ImGui::BeginDisabled(!enabled);
  const bool confirm = ImGui::Button(details_text::kConfirmRemoval.data());
  ImGui::EndDisabled();
  place(page.io, "details/" + std::string(details_text::kConfirmRemoval));
  record(page.io, disabled_if(details_text::kConfirmRemoval, !enabled));
  if (confirm && enabled) page.pending.push_back(actions::DeleteWorkspace{revision});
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

std::optional<ui::FolderListing> read_folder_listing(const json::Value& document) {
  // A listing that does not read, or lists more folders than a host sends, is no listing.
  auto listing = json::read_value<ui::FolderListing>(json::Value(document));
  if (!listing || listing->folders.size() > ui::kMaxListedFolders) return std::nullopt;
  return std::move(*listing);
}

void show_remote_details_tab(const PageFrame& page, const json::Value* document) {
  if (!document) return;
  std::optional<SettingsDraft>& draft = page.state.tabs.settings;
  const RemoteWindowIo& io = page.io;
  const SettingsDraft host = settings_draft_of(*document);
  if (!draft) draft = host;
  ImGui::PushID("remote-details");
  if (settle_settings_draft(*draft, host)) {
    text_line(io, details_text::kSettingsChanged, true);
    if (ImGui::Button(details_text::kReload.data())) draft = host;
    place(io, "details/reload");
    record(io, std::string(details_text::kReload));
  }
  ImGui::TextUnformatted(details_text::kName.data());
  ImGui::SetNextItemWidth(360.0f);
  ImGui::InputText("##workspace-name", &draft->name);
  ImGui::TextUnformatted(details_text::kFolder.data());
  ImGui::SetNextItemWidth(360.0f);
  ImGui::InputText("##workspace-folder", &draft->directory);
  record(io, std::string(details_text::kName) + ": " + draft->name);
  record(io, std::string(details_text::kFolder) + ": " + draft->directory);

  ImGui::BeginDisabled(!page.administration);
  const bool choose = ImGui::Button(details_text::kChooseFolder.data());
  ImGui::EndDisabled();
  place(io, "details/" + std::string(details_text::kChooseFolder));
  record(io, disabled_if(details_text::kChooseFolder, !page.administration));
  if (choose && page.administration) {
    page.state.tabs.folder_picker_path = draft->directory;
    page.state.refreshed_at.reset();  // ask for its listing at once
  } else if (page.state.tabs.folder_picker_path) {
    show_folder_picker(page, *draft);
  }

  ImGui::BeginDisabled(!page.administration);
  const bool save = ImGui::Button(details_text::kSave.data());
  ImGui::EndDisabled();
  place(io, "details/save");
  record(io, disabled_if(details_text::kSave, !page.administration));

  show_remote_workspace_details(page, *document);
  show_remote_workspace_removal(page, host.base_revision);
  ImGui::PopID();
  // The draft stays: the receipt and the next document show what the host made of it.
  if (save && page.administration)
    page.pending.push_back(actions::WorkspaceSettings{draft->name, draft->directory, draft->base_revision});
}

}  // namespace kestrane::remote
