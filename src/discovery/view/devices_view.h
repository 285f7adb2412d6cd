// The "Workspaces on your devices" view of Application settings, the presence badge and
// the main window's list of the
// other computers' workspaces. Drawn every frame from the discovery state alone: the view
// keeps nothing between frames and changes nothing; a user's decision leaves it as one
// `DiscoveryViewAction` (the first of a frame wins), which the caller hands on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/state.h"

namespace kestrane::discovery {

// Texts of ours under the issue's line, for causes the user can act on.
std::string_view detail_text(IssueDetail detail);
std::string_view issue_text(DiscoveryIssue issue);
// The age line of a directory confirmed at `confirmed_at`, read at `now` (none before 1970).
std::string directory_age_text(std::optional<std::uint64_t> now, std::uint64_t confirmed_at);

// What a caller learns of one drawing (the window tests' trace): each control's name right
// after it was drawn, so the last item's rectangle is the control's, and the text lines.
struct ViewHooks {
  std::function<void(std::string_view name)> control;
  std::vector<std::string>* lines = nullptr;
};

struct DevicesViewResult {
  std::optional<DiscoveryViewAction> action;
  bool repaint_soon = false;  // busy: another frame within 50 ms
};

// Draws the view into the current window. `now` is the wall clock in seconds.
DevicesViewResult show_discovered_workspaces(const DiscoveryState& state, std::optional<std::uint64_t> now,
                                             const ViewHooks& hooks = {});

void show_presence_badge(ShownPresence presence);

// The head text of the "Offline device registrations" section.
inline constexpr std::string_view kOfflineRegistrationsHead =
    "Saved device profiles, including earlier test profiles. These are not extra running connections.";

// A workspace chosen in the main window's list.
struct RemoteChoice {
  std::string row_key;
  std::string display_name;
};
struct RemoteListResult {
  bool chosen = false;
  std::optional<RemoteChoice> open;  // none when the chosen workspace is the open one
};

// The main window's list: the online workspaces of the other computers, then the others
// folded under "Offline device registrations". Online rows are enabled only while remote
// viewing is available and the directory is ready; `open_key` is the open viewer's.
RemoteListResult show_remote_workspace_list(const DiscoveryState& state, bool viewing_available,
                                            std::string_view open_key, const ViewHooks& hooks = {});

namespace card_text {
inline constexpr std::string_view kViewRemoteWorkspace = "View a remote workspace";
inline constexpr std::string_view kViewingNote = "Rooms, agent status, tasks and manager roles are available for viewing.";
inline constexpr std::string_view kOpenView = "Open view";
}  // namespace card_text

// The settings card "View a remote workspace": one "{device} · {workspace}" row with
// "Open view" per workspace of every other computer, in directory order. A button is
// enabled only while this computer's host runtime listens, the directory is ready and the
// workspace is online; the workspace whose button was pressed, if any. Control names:
// "open-view-{workspace row key}".
std::optional<RemoteChoice> show_view_remote_workspace_card(const DiscoveryState& state, bool listener,
                                                            const ViewHooks& hooks = {});

}  // namespace kestrane::discovery
