// Window chrome of the main window, which has no system frame: the divider under the top
// bar, the window controls, the strip of workspace view tabs, the resize zones along the
// window edges, and the two rows the top bar draws (the main row with the tabs and the
// secondary row). Everything returns what the user asked for; the caller acts on it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ui/interact.h"

namespace kestrane::ui {

// ---- Window controls -------------------------------------------------------------------

enum class WindowControl { Maximise, Restore, Minimise, Close };

inline constexpr float kWindowControlWidth = 34.0f;
inline constexpr float kWindowControlHeight = 40.0f;

// A 34 × 40 control with its glyph; the caller acts on `clicked`.
Response paint_window_control(WindowControl kind);

// ---- Divider --------------------------------------------------------------------------

// The violet hairline with its glow under the top bar, across the available width.
// Pulls itself up by the item spacing and lets the next item follow directly below.
ImRect top_bar_divider();

// ---- Workspace tabs -------------------------------------------------------------------

// The view a workspace tab opens; the values are those the top bar maps screens to.
enum class WorkspaceView : std::uint8_t { Campus = 0, Tasks = 3, Plans = 4, Managers = 5 };

enum class TabIcon { Grid, CheckedBox, Person, Document };

struct WorkspaceTab {
  const char* label;
  WorkspaceView view;
  TabIcon icon;
};

inline constexpr std::array<WorkspaceTab, 4> kWorkspaceTabs = {{
    {"campus", WorkspaceView::Campus, TabIcon::Grid},
    {"tasks", WorkspaceView::Tasks, TabIcon::CheckedBox},
    {"managers", WorkspaceView::Managers, TabIcon::Person},
    {"plans", WorkspaceView::Plans, TabIcon::Document},
}};

inline constexpr float kTabHeight = 40.0f;
inline constexpr float kTabSlant = 7.0f;
inline constexpr float kTabLabelSize = 12.5f;
inline constexpr float kNamePlateTextSize = 13.5f;

// Width of a tab whose label is `label_width` wide.
constexpr float tab_width(float label_width) { return label_width + 51.0f; }
// Width of the name plate for a name `text_width` wide.
constexpr float name_plate_width(float text_width) { return text_width + 22.0f; }

// Whether `p` hits the slanted tab whose allocated rectangle starts at (x, y) and is `w`
// wide: inside the rectangle and right of the slanted left edge at p's height.
bool tab_shape_contains(float x, float y, float w, ImVec2 p);

// Left edges of the four tabs after a name plate starting at `x0` (spacing 0).
std::array<float, 4> tab_lefts(float x0, float name_width, const std::array<float, 4>& label_widths);

// Which tab, if any, the point hits in a strip whose name plate starts at (x0, y).
std::optional<std::size_t> tab_hit(float x0, float y, float name_width,
                                   const std::array<float, 4>& label_widths, ImVec2 p);

// Draws the name plate and the four tabs; returns the view of the tab activated this frame.
// `show_selected` false draws no tab as selected (the window shows a secondary screen).
// With `rects`, each tab's rectangle in kWorkspaceTabs order (for the diagnostic trace).
std::optional<WorkspaceView> show_workspace_tabs(std::string_view workspace_name,
                                                 bool show_selected, WorkspaceView current,
                                                 std::array<ImRect, 4>* rects = nullptr);

// ---- Resize zones ---------------------------------------------------------------------

enum class ResizeDirection {
  North, South, East, West, NorthEast, SouthEast, NorthWest, SouthWest
};

struct ResizeZone {
  ResizeDirection direction;
  ImRect rect;
  ImGuiMouseCursor cursor;
};

// The eight zones over the window rectangle, in the order they are created.
std::array<ResizeZone, 8> resize_zones(const ImRect& window);

// Creates the eight invisible zones over the display (call once per frame, outside any
// window). Returns the direction of a resize drag that started this frame; the window
// host then begins a native resize in that direction.
std::optional<ResizeDirection> window_resize_zones();

// ---- Top bar rows ---------------------------------------------------------------------

// The window's screens; values from 4 on are secondary screens without a tab. The window
// may define further secondary screens above 7.
enum class Screen : int {
  Campus = 0, Tasks = 1, Managers = 2, Plans = 3,
  Conversations = 4, ApplicationConnections = 5, WorkspaceSettings = 6, Terminals = 7,
};

inline constexpr bool is_main_screen(Screen s) { return int(s) >= 0 && int(s) <= 3; }

// The tab view shown for a screen (campus for the secondary screens, which show no tab).
WorkspaceView view_for_screen(Screen s);
// The screen a tab opens.
Screen screen_for_view(WorkspaceView v);

// The screen as the window holds it: the current screen, a copy that only tab clicks
// update, and an optional time value cleared whenever the user picks a tab or menu entry.
struct ScreenPlaces {
  Screen current = Screen::Campus;
  Screen tab_copy = Screen::Campus;
  std::optional<double> time_value;
};

// What the main row reports; apply it with `apply_top_bar`.
struct MainTopBarResult {
  std::optional<Screen> tab_screen;   // a tab was activated
  std::optional<Screen> menu_screen;  // an entry of the "⋯" menu was chosen
  bool start_window_move = false;     // a drag started on the empty area
  bool toggle_maximize = false;       // the empty area was double-clicked
  ImRect drag_area;                   // the empty area, for the host's hit test
};

// A tab sets both places, a menu entry the current screen only; both clear the time value.
void apply_top_bar(ScreenPlaces& places, const MainTopBarResult& result);

// The "⋯" menu entries, in order, with the screen each opens.
struct OverflowEntry {
  const char* label;
  Screen screen;
};
inline constexpr std::array<OverflowEntry, 4> kOverflowEntries = {{
    {"Conversations", Screen::Conversations},
    {"Terminals", Screen::Terminals},
    {"Application connections", Screen::ApplicationConnections},
    {"Workspace settings", Screen::WorkspaceSettings},
}};

// The body of the "⋯" menu (call inside an open pop-up): returns the chosen screen and
// closes the pop-up.
std::optional<Screen> show_overflow_menu();

// The main row: workspace tabs, the "⋯" menu button and the empty drag area, 40 high.
MainTopBarResult show_main_top_bar(const ScreenPlaces& places, std::string_view workspace_name);

// The secondary row: at least 40 high around the caller's content.
void top_bar_row(const std::function<void()>& content);

}  // namespace kestrane::ui
