// The git changes view: the "File changes" half of the history-or-changes switch above a
// workspace's conversation history. It lists the changed files that git reports inside the
// workspace folder, one row per file with its status code, and shows the diff of the file
// the user picks: in a resizable window when the application window is 700 points wide or
// wider, in a modal covering the screen when narrower.
//
// One view, three sources of the Listing it draws every frame: the process's git changes
// cache for a workspace on this machine, and a viewer connection's received documents for
// a workspace hosted elsewhere (in the main window and in the remote workspace window).
// The view never runs git and never waits; its switch choice and selection live in the
// toolkit context's memory under identifiers derived from the caller's view key
// ("local:{id}" for a local workspace). UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/cache.h"
#include "git/listing.h"
#include "git/remote.h"
#include "imgui.h"
#include "ui/theme.h"

namespace kestrane::git {

namespace view_colours {
inline constexpr ui::Color kText = ui::palette::kText;
inline constexpr ui::Color kSecondary = ui::palette::kMuted;
inline constexpr ui::Color kAccent = ui::Color::rgb(0, 237, 255);
inline constexpr ui::Color kSelectedRow = ui::Color::rgb(40, 40, 44);
inline constexpr ui::Color kGradientBottom = ui::Color::rgb(17, 17, 19);
inline constexpr ui::Color kHovered = ui::Color::rgb(30, 30, 33);
inline constexpr ui::Color kSwitchFill = ui::Color::rgb(6, 6, 7);
inline constexpr ui::Color kSwitchOutline = ui::Color::rgb(52, 52, 56);
inline constexpr ui::Color kModified = ui::Color::rgb(245, 202, 82);
inline constexpr ui::Color kDeleted = ui::Color::rgb(255, 178, 10);
}  // namespace view_colours

inline constexpr float kNarrowWidth = 700.0f;  // below it: touch-sized rows, the diff as a modal

// ---- The switch ---------------------------------------------------------------------------

// Draws the "History" / "File changes" switch of a view key across the available width,
// reaching `bleed` points further left; true while "File changes" is chosen.
bool show_history_or_changes_switch(std::string_view view_key, float bleed);

// Stores the switch's choice before it is drawn (a demonstration run shows the changes).
void set_history_or_changes(std::string_view view_key, bool changes);
// The switch's choice: true while it shows "File changes".
bool history_or_changes(std::string_view view_key);

// ---- The change list ----------------------------------------------------------------------

// The change list and diff of a workspace folder on this machine.
void show_local_git_changes(std::string_view view_key, const std::string& folder,
                            GitChangesCache& cache = process_git_changes_cache());
// The change list and diff that the host of a hosted workspace reports to the main
// window's viewer, respectively to the remote workspace window's viewer.
void show_hosted_git_changes(std::string_view view_key, const RemoteGitViewer& viewer);
void show_remote_window_git_changes(std::string_view view_key, const RemoteGitViewer& viewer);

// The viewer's Listing of the selected file (none: the change list), re-requested from
// the host at most once per 5 seconds per viewer and document.
Listing poll_remote_git_changes(const RemoteGitViewer& viewer, const std::optional<std::string>& selected);

// The selected file of a view key, if any.
std::optional<std::string> selected_git_file(std::string_view view_key);
// The identifier of that selection (the base of the diff presentation's identifiers).
ImGuiID selected_git_file_id(std::string_view view_key);

// A diff window on screen (drawn in the last frame; the narrow form's modal is a popup and
// closes as one): the toolkit window's name, and the selection it shows.
struct FileDiffWindow {
    std::string window;
    ImGuiID selection = 0;
};
std::vector<FileDiffWindow> file_diff_windows_shown();
// Closes a diff window as its close button does: its file is no longer selected.
void close_file_diff(ImGuiID selection);

// ---- Pure parts of the list ---------------------------------------------------------------

// The path as a row shows it: without the scope and its "/" when it begins with them.
std::string shown_git_path(std::string_view path, std::string_view scope);
// The repository folder's name: root without trailing "/" and "\", after the last of them.
std::string repository_name(std::string_view root);
// The status code's colour: "M" in it, else "D" in it, else the accent.
ui::Color git_status_colour(std::string_view status);
// The status code with leading and trailing white space removed.
std::string_view trimmed_status(std::string_view status);

}  // namespace kestrane::git
