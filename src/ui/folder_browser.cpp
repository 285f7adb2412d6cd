/*
 * Turns a raw folder listing into what one frame shows, draws it and reports the user's action.
 * browser_listing settles the message and whether the folder may be chosen; show_folder_browser
 * draws the path, buttons and rows from that and returns a Navigate or Choose result, or None.
 * Nothing here reads the disk or changes folder: the caller acts on the result and supplies the
 * next listing.
 */
#include "ui/folder_browser.h"

#include <algorithm>
#include <filesystem>

#include "imgui.h"
#include "ui/widgets.h"

namespace kestrane::ui {
namespace {

constexpr float kMaxListHeight = 350.0f;

void note(const std::function<void(std::string_view)>& noted, std::string_view name) {
  if (noted) noted(name);
}

}  // namespace

FolderBrowserListing browser_listing(const FolderListing& listing) {
  FolderBrowserListing shown;
  shown.path = listing.path;
  shown.parent = listing.parent;
  shown.folders = listing.folders;
  // An error outranks an invalid path, which outranks an empty folder, so one message at most is
  // set.
  if (listing.error) {
    shown.message = *listing.error;
  } else if (!listing.valid) {
    shown.message = "Cannot open folder: Not a directory";
  } else if (listing.folders.empty()) {
    shown.message = "No folders here.";
  }
  // An empty folder can still be chosen: its message is a notice, not a refusal.
  shown.may_choose = listing.valid && !listing.error;
  return shown;
}

void show_folder_picker_buttons(const FolderBrowserListing& listing, FolderBrowserResult& result,
                                const std::function<void(std::string_view)>& noted) {
  ImGui::BeginDisabled(!listing.parent);
  if (ImGui::Button("Parent folder") && listing.parent)
    result = {FolderBrowserResult::Kind::Navigate, *listing.parent};
  ImGui::EndDisabled();
  note(noted, "Parent folder");
  ImGui::SameLine();
  ImGui::BeginDisabled(!listing.may_choose);
  if (ImGui::Button("Use this folder") && listing.may_choose)
    result = {FolderBrowserResult::Kind::Choose, listing.path};
  ImGui::EndDisabled();
  note(noted, "Use this folder");
}

FolderBrowserResult show_folder_browser(const FolderBrowserListing& listing,
                                        const std::function<void(std::string_view)>& noted) {
  FolderBrowserResult result;
  ImGui::TextWrapped("%s", listing.path.c_str());
  show_folder_picker_buttons(listing, result, noted);

  const float row = ImGui::GetFrameHeightWithSpacing();
  const float rows = static_cast<float>(listing.folders.size() + (listing.message ? 1 : 0));
  // Three folders and a message need four rows plus the padding; longer lists stop at the maximum
  // and scroll.
  const float height = std::min(kMaxListHeight, std::max(rows, 1.0f) * row +
                                                    ImGui::GetStyle().WindowPadding.y * 2);
  ImGui::BeginChild("folder-entries", ImVec2(0, height), true);
  if (listing.message) hint_text(*listing.message);
  for (std::size_t i = 0; i < listing.folders.size(); ++i) {
    const std::string& folder = listing.folders[i];
    const std::string row_text = "▸ " + std::filesystem::path(folder).filename().string();
    // The index keeps the rows' ids apart even when two show the same text.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(row_text.c_str())) result = {FolderBrowserResult::Kind::Navigate, folder};
    ImGui::PopID();
    note(noted, row_text);
  }
  ImGui::EndChild();
  return result;
}

}  // namespace kestrane::ui
