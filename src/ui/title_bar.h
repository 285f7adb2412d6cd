// The two strips of the main window's own title bar: the workspace strip on the left (the
// "⋯" workspace actions menu, the add-agent button and the workspace's counts) and the
// window strip on the right (window controls, the application-wide active count, the
// update button). Both report where they end, so the title bar knows what is left as its
// drag area, and what the user asked for; they carry nothing out themselves.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/chrome.h"
#include "ui/theme.h"

namespace kestrane::ui {

inline constexpr float kTitleBarHeight = 40.0f;
inline constexpr float kTitleBarSpacing = 9.0f;
// Active agents and terminals allowed across the application.
inline constexpr int kAgentCapacity = 32;

enum class WorkspaceMenuChoice {
  AddRoom, WorkspaceManager, Plans, Diagnostics, FitCampus, ResetArrangement, WorkspaceSettings
};

struct WorkspaceMenuItem {
  const char* label;
  WorkspaceMenuChoice choice;
};
inline constexpr std::array<WorkspaceMenuItem, 7> kWorkspaceMenuItems = {{
    {"Add room", WorkspaceMenuChoice::AddRoom},
    {"Workspace manager", WorkspaceMenuChoice::WorkspaceManager},
    {"Plans", WorkspaceMenuChoice::Plans},
    {"Diagnostics", WorkspaceMenuChoice::Diagnostics},
    {"Fit campus", WorkspaceMenuChoice::FitCampus},
    {"Reset arrangement", WorkspaceMenuChoice::ResetArrangement},
    {"Workspace settings", WorkspaceMenuChoice::WorkspaceSettings},
}};

inline constexpr const char* kWorkspaceActionsHover = "Workspace actions";
inline constexpr const char* kCapacityHover =
    "Active agents and terminals across this app; managers included. Queued launches reserve "
    "capacity.";

// Where the menu's entries were drawn, in the order of kWorkspaceMenuItems.
using WorkspaceMenuRects = std::array<ImRect, kWorkspaceMenuItems.size()>;

// The menu body: each entry closes the menu when chosen; `rects`, when given, receives
// where each entry was drawn.
std::optional<WorkspaceMenuChoice> show_campus_toolbar_menu(WorkspaceMenuRects* rects = nullptr);

// "{rooms} rooms" and "{active} active".
std::string rooms_label(int rooms);
std::string workspace_active_label(int active);

struct WorkspaceStripInput {
  int rooms = 0;           // rooms of the current workspace
  int active_agents = 0;   // its conversations not stopped plus its terminals running
};
struct WorkspaceStripResult {
  std::optional<WorkspaceMenuChoice> choice;
  bool add_agent_clicked = false;
  ImRect add_agent_rect;  // where "＋ agent" was drawn (its menu opens below it)
  ImRect menu_rect;       // where "⋯" was drawn
  std::optional<WorkspaceMenuRects> menu_item_rects;  // while its menu is open
  float right_edge = 0.0f;
};

// Draws the workspace strip from the cursor, left to right, vertically centred in the
// 40-point bar that starts at the cursor's y.
WorkspaceStripResult show_workspace_actions_menu(const WorkspaceStripInput& input);

// The window action the title bar performs after drawing.
enum class WindowAction : std::uint8_t { Maximise = 0, Restore = 1, Minimise = 2, Close = 4 };

// "{n}/32 active".
std::string capacity_label(int active);
// n: conversations that are not stopped plus terminals whose process has not exited.
constexpr int active_count(int conversations_not_stopped, int terminals_running) {
  return conversations_not_stopped + terminals_running;
}

struct WindowStripInput {
  bool maximised = false;
  int active = 0;  // `active_count` over all workspaces
  // The update entry's text while a release is offered ("Update 0.2.0 available", or
  // "Downloading update…" while it downloads); none draws no entry. It stays clickable
  // while downloading.
  std::optional<std::string> update_label;
};
struct WindowStripResult {
  float left_edge = 0.0f;
  bool update_clicked = false;  // the update entry: opens the update window
  ImRect update_rect;           // where the entry was drawn
};

// Draws the window strip from the right edge of the content region leftwards in the bar
// starting at `bar_top`. Writes the activated control's action into `request` and leaves
// it unchanged otherwise.
WindowStripResult show_window_controls(const WindowStripInput& input,
                                       std::optional<WindowAction>& request, float bar_top);

// The area between the strips that is the title bar's drag area "titlebar-drag", less 1
// pixel on each side; none when narrower than 12.
std::optional<ImRect> title_bar_drag_area(float workspace_right, float window_left,
                                          float bar_top);

}  // namespace kestrane::ui
