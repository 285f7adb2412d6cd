// Window chrome of the main window, which has no system frame: the divider under the top
// bar, the window controls, the strip of workspace view tabs, the resize zones along the
// window edges, the "⋯" menu of the workspace panels that follows the tabs, and the
// secondary row of the top bar. Everything returns what the user asked for; the caller
// acts on it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// ---- Fitting the strip to a width ------------------------------------------------------

// A text shortened to fit keeps at least this many characters before its "…".
inline constexpr std::size_t kShortestCut = 3;
// The width of the name plate's text that a strip with a tab shown keeps of the name.
inline constexpr float kNameKeptWidth = 110.0f;

// How the name plate and the tabs fit a width. The texts are numbered name first, then the
// labels in kWorkspaceTabs order; `whole` is each one's width whole and `shortest` its
// width cut to its first kShortestCut characters and "…". Whole when everything fits;
// else the widest texts give way first, all of them to one width and none below its
// shortest; when even that leaves no room, the tabs from the right are left out (the "⋯"
// menu lists them) and the rest fitted again; with no tab left the name alone gives way,
// down to "…".
struct TabStripFit {
  std::size_t tabs = kWorkspaceTabs.size();  // drawn, from the left
  // The most each text may take; at least its whole width when it shows whole.
  std::array<float, kWorkspaceTabs.size() + 1> text_widths{};
};
TabStripFit fit_tab_strip(float width, const std::array<float, kWorkspaceTabs.size() + 1>& whole,
                          const std::array<float, kWorkspaceTabs.size() + 1>& shortest);

// The strip's texts as they fit a width. Fitted again into the same value, a text of an
// earlier frame keeps its memory (no string is built per frame).
struct WorkspaceTabStrip {
  std::string whole_name;  // as given: a plate that shortens it says it whole on hover
  std::string name;        // as the plate shows it
  std::array<std::string, kWorkspaceTabs.size()> labels;
  std::size_t tabs = kWorkspaceTabs.size();  // drawn, from the left
};
// Fits the plate of `workspace_name` and the tabs into `width` (fit_tab_strip).
void fit_workspace_tabs(WorkspaceTabStrip& strip, std::string_view workspace_name, float width);
// The width the plate and the four tabs take whole.
float workspace_tabs_width(std::string_view workspace_name);

// Draws the name plate and the tabs of a fitted strip with its texts; a shortened text
// says itself whole on hover. Returns the view of the tab activated this frame.
// `show_selected` false draws no tab as selected (the window shows a secondary screen).
// With `rects`, each tab's rectangle in kWorkspaceTabs order (for the diagnostic trace);
// the tabs left out of the strip are not drawn and their `rects` stay empty.
std::optional<WorkspaceView> show_workspace_tabs(const WorkspaceTabStrip& strip, bool show_selected,
                                                 WorkspaceView current, std::array<ImRect, 4>* rects = nullptr);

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

// ---- Workspace panels menu -----------------------------------------------------------

// The panels of a workspace that have no tab of their own; the "⋯" menu after the tabs
// reaches them.
enum class WorkspacePanel : std::uint8_t {
  Conversations, Terminals, ApplicationConnections, WorkspaceSettings
};

struct OverflowEntry {
  const char* label;
  WorkspacePanel panel;
};
inline constexpr std::array<OverflowEntry, 4> kOverflowEntries = {{
    {"Conversations", WorkspacePanel::Conversations},
    {"Terminals", WorkspacePanel::Terminals},
    {"Application connections", WorkspacePanel::ApplicationConnections},
    {"Workspace settings", WorkspacePanel::WorkspaceSettings},
}};

// Where the menu's entries were drawn, in kOverflowEntries order.
using OverflowMenuRects = std::array<ImRect, kOverflowEntries.size()>;

// The body of the "⋯" menu (call inside an open pop-up): returns the chosen panel and
// closes the pop-up; the entries below a chosen one are still drawn this frame. `rects`,
// when given, receives where each entry was drawn.
std::optional<WorkspacePanel> show_overflow_menu(OverflowMenuRects* rects = nullptr);

struct OverflowButtonResult {
  std::optional<WorkspacePanel> chosen;
  std::optional<WorkspaceView> view;           // a tab listed in the menu was chosen
  ImRect button;                               // where "⋯" was drawn
  std::optional<OverflowMenuRects> entry_rects;  // while its menu is open
  // While the menu is open, where each tab it lists was drawn (kWorkspaceTabs order; empty
  // for a tab of the strip).
  std::array<ImRect, kWorkspaceTabs.size()> tab_entry_rects{};
};

// The width of the "⋯" button in the current font.
float overflow_button_width();

// The "⋯" button at the cursor, centred in the 40-point row that starts at `row_top`,
// and its menu, which opens below it. The tabs from `first_listed` on, which the strip
// has no room for, head the menu (the current one shown selected when `show_selected`).
OverflowButtonResult show_overflow_button(float row_top, std::size_t first_listed = kWorkspaceTabs.size(),
                                          bool show_selected = false, WorkspaceView current = WorkspaceView::Campus);

// The secondary row: at least 40 high around the caller's content.
void top_bar_row(const std::function<void()>& content);

}  // namespace kestrane::ui
