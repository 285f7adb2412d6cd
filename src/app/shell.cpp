// The shell of the main window: the top bar, the workspace header, the side panel, the
// bottom status bar, the central area's background and pages, and the dialogs of the
// frame. Drawn every frame from `App`; user choices change `App` directly.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/connections_host.h"
#include "app/discovery_host.h"
#include "app/agent_launch.h"
#include "app/campus_host.h"
#include "app/chat_inspector.h"
#include "app/conversations.h"
#include "app/entry.h"
#include "app/launch_views.h"
#include "app/manager_host.h"
#include "app/manager_pages.h"
#include "app/plans_host.h"
#include "app/product_login_host.h"
#include "app/remote_host.h"
#include "app/accounts_host.h"
#include "app/room_occupants.h"
#include "app/team_cards.h"
#include "app/terminal_sessions.h"
#include "app/updates_host.h"
#include "app/workspace_windows.h"
#include "git/view/git_changes_view.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "inspector/agent_inspector.h"
#include "manager/view/manager_panel_model.h"
#include "store/operations.h"
#include "text/case.h"
#include "ui/cards.h"
#include "ui/dialog_frame.h"
#include "ui/editor_state.h"
#include "ui/chrome.h"
#include "ui/campus_appearance.h"
#include "ui/logos.h"
#include "ui/sidebar_rows.h"
#include "ui/title_bar.h"
#include "ui/widgets.h"
#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::app {
namespace {

using ui::Color;
namespace palette = ui::palette;

constexpr float kTopBarHeight = 40.0f;
constexpr float kStatusBarHeight = 62.0f;
constexpr float kSidePanelWidth = 232.0f;
constexpr float kWordmarkWidth = 216.0f;  // 18 points of margin and the 190-point mark
constexpr float kPageMargin = 24.0f;  // the central area's pages, left and right
// The least width a page lays out at: the widest of its rows that cannot wrap or shorten
// (the tasks page's filters, the managers' pickers, the campus's card, the plans page's
// list beside an editor) keeps whole in it. A narrower page area scrolls sideways across
// it, with its bar shown.
constexpr float kPageLeastWidth = 300.0f;

constexpr Color kStatusRose = Color::rgb(255, 106, 138);
constexpr Color kAwaiting = Color::rgb(255, 178, 10);

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground;


// Floating windows (dialogs, the Voice settings window) keep to the band between the top
// bar and the status bar: the main viewport's work area, which windows that place or size
// themselves read. Dear ImGui locks the offsets built in a frame at the next frame's start;
// they are applied at once too, so a resized window is followed in the same frame.
void keep_floating_windows_between(float top, float bottom) {
  auto* viewport = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
  const float above = std::clamp(top - viewport->Pos.y, 0.0f, viewport->Size.y);
  const float below = std::clamp(bottom - (viewport->Pos.y + viewport->Size.y), -viewport->Size.y + above, 0.0f);
  viewport->WorkOffsetMin = viewport->BuildWorkOffsetMin = ImVec2(0.0f, above);
  viewport->WorkOffsetMax = viewport->BuildWorkOffsetMax = ImVec2(0.0f, below);
  viewport->UpdateWorkRect();
}

// A fixed panel window over [min, max]; the caller ends it.
void begin_panel(const char* name, ImVec2 min, ImVec2 max, ImVec2 padding,
                 ImGuiWindowFlags extra = 0) {
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize(ImVec2(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin(name, nullptr, kPanelFlags | extra);
  ImGui::PopStyleVar(3);
  // Panels paint edge to edge; Dear ImGui would otherwise clip half the padding away.
  ImGui::PushClipRect(min, max, false);
}

void end_panel() {
  ImGui::PopClipRect();
  ImGui::End();
}

// A literal is drawn as it is: no string is made of it each frame.
void coloured_text(Color colour, float size, ui::FontFamily family, const char* text, bool wrap = false) {
  ui::ScopedFont font(family, size);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  if (wrap)
    ImGui::TextWrapped("%s", text);
  else
    ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void coloured_text(Color colour, float size, ui::FontFamily family, const std::string& text,
                   bool wrap = false) {
  coloured_text(colour, size, family, text.c_str(), wrap);
}

void note(const char* text, float size) {
  coloured_text(palette::kHint, size, ui::FontFamily::Proportional, text, true);
}

// What of the page area being drawn shows ("page-visible"), where its content reaches in
// this frame, scrolled with it ("page-content"), and its upright scroll bar while it shows
// one ("page-upright-scrollbar"), traced before it ends.
void note_page_area(App& app) {
  if (!agent_trace_enabled(app)) return;
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  note_control(app, "page-visible", window->InnerClipRect);
  note_control(app, "page-content", ImRect(window->DC.CursorStartPos, window->DC.CursorMaxPos));
  note_control(app, "page-upright-scrollbar", ui::window_scrollbar(ImGuiAxis_Y));
}

// The vertical 1 × 18 separator with its 12-point line.
void separator_line() {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float mid = p.y + 9.0f;
  ImGui::Dummy(ImVec2(1, 18));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x + 0.5f, mid - 6), ImVec2(p.x + 0.5f, mid + 6),
                                      ui::to_imgui(palette::kShellStroke), 1.0f);
}



// A chip of the workspace header, centred in the row of `row_height` that starts at the
// cursor.
bool header_chip(const char* label, Color accent, bool selected, float row_height = kTopBarHeight) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + (row_height - ui::kChipHeight) * 0.5f));
  return ui::small_chip(label, accent, selected, true).clicked;
}

// The second row of the workspace header, which holds a page's chips when they do not fit
// beside the tabs.
constexpr float kHeaderSecondRow = 28.0f;


// A JSON string with only the quotation mark, the backslash and the control characters
// escaped; everything else (the solidus and non-ASCII text included) stays as it is.
std::string json_string(std::string_view text) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}



// A conversation of this run holds the provider session.
bool session_running(const App& app, std::string_view session_id) {
  for (const auto& c : app.conversations) {
    const auto* agent = as_structured(c.get());
    if (agent && !agent->stopped() && console::active_session_id(agent->conversation()) == session_id) return true;
  }
  return false;
}

// The workspace the header's name plate names: over a host's workspace that one, not the
// selected local one.
std::string header_workspace_name(const App& app, const std::optional<RemoteHeader>& remote) {
  if (remote) return remote->title;
  return app.selected_workspace < app.settings.workspaces.size() ? app.settings.workspaces[app.selected_workspace].name
                                                                 : std::string();
}

// An entry of the "⋯" menu after the tabs: leaves an application page or a remote view
// as a tab does, then opens the panel that holds what the entry names.
void open_workspace_panel(App& app, ui::WorkspacePanel panel) {
  open_workspace_page(app, app.workspace_view);  // the workspace's page, as it was
  switch (panel) {
    case ui::WorkspacePanel::Conversations:
    case ui::WorkspacePanel::Terminals:
      // "Processes & conversations" lists the workspace's terminals, then its conversations.
      open_workspace_page(app, 2);
      app.process_rows_focus = panel == ui::WorkspacePanel::Terminals ? App::ProcessRows::Terminals
                                                                      : App::ProcessRows::Conversations;
      break;
    case ui::WorkspacePanel::ApplicationConnections:
      // As the side panel's row opens the page.
      app.show_application_connections = true;
      app.selected_terminal.reset();
      app.selected_agent.reset();
      break;
    case ui::WorkspacePanel::WorkspaceSettings: app.workspace_settings_open = true; break;
  }
}

}  // namespace

void App::resize_zones_step(Frame& f) {
  if (f.input.maximized) return;
  if (auto direction = ui::window_resize_zones()) {
    ui::WindowDrag drag;
    using D = ui::ResizeDirection;
    drag.top = *direction == D::North || *direction == D::NorthEast || *direction == D::NorthWest;
    drag.bottom =
        *direction == D::South || *direction == D::SouthEast || *direction == D::SouthWest;
    drag.left = *direction == D::West || *direction == D::NorthWest || *direction == D::SouthWest;
    drag.right = *direction == D::East || *direction == D::NorthEast || *direction == D::SouthEast;
    f.output.begin_drag = drag;
  }
}

void App::exit_dialog_step(Frame& /*f*/) {
  if (!exit_dialog_open) return;
  ui::DialogFrame dialog("Stop agents and exit?", 440.0f,
                         {.centre = ImVec2(0.5f, 0.5f),
                          .movable = false,
                          .resizable = false,
                          .always_in_front = true,
                          .closable = false});
  if (!dialog.shown()) return;
  ImGui::TextWrapped(
      "Local processes and application sidecars will be stopped. Saved launch profiles, "
      "conversation references and disconnected application metadata remain.");
  dialog.actions();
  const bool stopping = application_host_shutting_down(*this);
  ImGui::BeginDisabled(stopping);
  if (ImGui::Button("Keep working")) exit_dialog_open = false;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (stopping) {
    ui::spinner(ImGui::GetFrameHeight());
    ImGui::SameLine();
    coloured_text(palette::kCyan, 13.0f, ui::FontFamily::Proportional,
                  "Stopping application connections…");
  } else {
    const bool stop = ImGui::Button("Stop and exit");
    note_control(*this, "exit.stop-and-exit");
    if (stop) stop_and_exit();
  }
  note_dialog(*this, "exit-dialog", dialog);
}

void App::draw_panels(Frame& f) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float top = kTopBarHeight + 1.0f;
  const float bottom = std::max(top, display.y - kStatusBarHeight);
  keep_floating_windows_between(top, bottom);
  note_control(*this, "floating-area", ImRect(0.0f, top, display.x, bottom));
  draw_status_bar(ImVec2(0, bottom), display);
  draw_top_bar(f, ImVec2(0, 0), ImVec2(display.x, top));
  draw_side_panel(ImVec2(0, top), ImVec2(std::min(kSidePanelWidth, display.x), bottom));
  f.central_area = ImRect(ImVec2(std::min(kSidePanelWidth, display.x), top), ImVec2(display.x, bottom));
  // The inspectors take the right of the area; the pages keep to the width they leave.
  f.inspectors_width = right_panels_width(f.central_area);
  draw_central_area(f, f.central_area.Min,
                    ImVec2(std::max(f.central_area.Max.x - f.inspectors_width, f.central_area.Min.x), bottom));
}

float App::right_panels_width(const ImRect& central_area) const {
  // A remote view's side panel stands where the local inspectors do.
  return std::max(local_inspectors_width(*this, central_area), remote_side_panel_width(*this, central_area));
}

void App::draw_top_bar(Frame& f, const ImVec2& min, const ImVec2& max) {
  begin_panel("##top-bar", min, max, ImVec2(0, 0));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ui::paint_gradient_rect(dl, min, max, palette::kShellPanel, palette::kShellPanel,
                          palette::kShellGradientBottom, palette::kShellGradientBottom);
  ui::paint_wordmark(dl, min);
  ImGui::SetCursorScreenPos(ImVec2(min.x + kWordmarkWidth, min.y));

  int rooms = 0, workspace_active = 0, all_active = 0;
  if (selected_workspace < settings.workspaces.size())
    rooms = static_cast<int>(settings.workspaces[selected_workspace].groups.size());
  for (const auto& c : conversations)
    if (!c->stopped()) {
      ++all_active;
      if (c->workspace() == selected_workspace) ++workspace_active;
    }
  for (const auto& t : terminals)
    if (!t->exited()) {
      ++all_active;
      if (t->workspace() == selected_workspace) ++workspace_active;
    }
  // Over a host's workspace the strip counts the host's rooms and agents; the window's own
  // capacity stays this computer's.
  const auto remote = remote_header(*this);
  if (remote) {
    rooms = remote->rooms;
    workspace_active = remote->active;
  }
  if (agent_trace_enabled(*this))
    trace_text_changes(*this, traced_header_texts,
                       {{"header-counts", ui::rooms_label(rooms) + " \xC2\xB7 " + ui::workspace_active_label(workspace_active)}});
  const ui::WorkspaceStripResult strip =
      ui::show_workspace_actions_menu(ui::WorkspaceStripInput{rooms, workspace_active});
  note_control(*this, "workspace-actions", strip.menu_rect);
  if (strip.menu_item_rects && agent_trace_enabled(*this))
    for (std::size_t i = 0; i < ui::kWorkspaceMenuItems.size(); ++i) {
      // "Workspace manager" is traced as "workspace-menu-workspace-manager".
      std::string name = "workspace-menu-" + text::to_ascii_lower(ui::kWorkspaceMenuItems[i].label);
      std::replace(name.begin(), name.end(), ' ', '-');
      note_control(*this, name, (*strip.menu_item_rects)[i]);
    }
  // The menu and "＋ agent" act on this computer's selected workspace: over a host's view
  // they leave it first, as a tab does, so that what they change is what the window shows.
  if (remote && (strip.choice || strip.add_agent_clicked)) {
    remote_view_shown = false;
    terminal_keyboard_captured = false;
  }
  if (strip.choice) {
    using C = ui::WorkspaceMenuChoice;
    switch (*strip.choice) {
      case C::AddRoom:
        add_room_dialog_open = true;
        terminal_keyboard_captured = false;
        break;
      case C::WorkspaceManager: open_managers_page(*this, std::nullopt); break;
      case C::Plans: open_workspace_page(*this, 4); break;
      case C::Diagnostics: open_workspace_page(*this, 2); break;
      case C::FitCampus: campus_view_requested = true; break;
      case C::ResetArrangement: reset_arrangement(); break;
      case C::WorkspaceSettings: workspace_settings_open = true; break;
    }
  }
  // "＋ agent" opens the launcher menu below it; its choice is carried out next frame.
  if (strip.add_agent_clicked) ImGui::OpenPopup("agent-launcher");
  note_control(*this, "add-agent", strip.add_agent_rect);
  ImGui::SetNextWindowPos(ImVec2(strip.add_agent_rect.Min.x, strip.add_agent_rect.Max.y));
  if (ImGui::BeginPopup("agent-launcher")) {
    show_launcher_menu(*this);
    ImGui::EndPopup();
  }

  ui::WindowStripInput window_input;
  window_input.maximised = f.input.maximized;
  window_input.active = all_active;
  window_input.update_label = update_entry_text(*this);
  std::optional<ui::WindowAction> request;
  const ui::WindowStripResult window_strip =
      ui::show_window_controls(window_input, request, min.y);
  if (window_input.update_label) note_control(*this, "update-entry", window_strip.update_rect);
  if (window_strip.update_clicked) update_entry_clicked(*this);
  if (request) f.window_action = static_cast<int>(*request);
  f.header_right_limit = window_strip.left_edge;

  // The free part of the bar moves the window like a title bar.
  if (auto free = ui::title_bar_drag_area(strip.right_edge, window_strip.left_edge, min.y)) {
    const ui::Response drag =
        ui::interact(*free, ImGui::GetID("titlebar-drag"), ui::Sense::Drag);
    if (drag.double_clicked)
      f.output.maximize = !f.input.maximized;
    else if (drag.drag_started)
      f.output.begin_drag = ui::WindowDrag{};
  }
  ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + kTopBarHeight));
  ui::top_bar_divider();
  end_panel();
}

float App::draw_workspace_header(Frame& f, const ImVec2& min, const ImVec2& max) {
  const bool page_open = show_application_settings || show_application_connections;
  // A page's chips: its title and the way back from it. The local to-do board has no tab
  // of its own: its chip leads back to the Tasks page.
  const bool todo = !page_open && workspace_view == 1;
  const bool page_chips = page_open || workspace_view == 2 || workspace_view == 1;
  const char* title = show_application_settings      ? "application settings"
                      : show_application_connections ? "application connections"
                      : todo                         ? "to-do list"
                                                     : "diagnostics";
  const char* back = todo ? "← tasks" : "← campus";
  // The separator and the two chips, each 9 points after what comes before it.
  const float chips_width = page_chips ? 9 + 1 + 9 + ui::small_chip_width(title) + 9 + ui::small_chip_width(back) : 0;
  // A header cut short (beside an inspector, or beside the update offered in the top bar)
  // keeps the tabs and "⋯" in view: the page's chips go to a row of their own below the
  // tabs when beside them they would shorten the strip; a row too narrow for the whole
  // strip shortens its texts with "…", the widest first, and then leaves the tabs from the
  // right out of it for the "⋯" menu to list. "⋯" itself always has its room.
  const auto remote_shown = remote_header(*this);
  const std::string whole_name = header_workspace_name(*this, remote_shown);
  const float header_width = max.x - min.x;
  const float panels_width = 9.0f + ui::overflow_button_width();
  const bool chips_below =
      page_chips && ui::workspace_tabs_width(whole_name) + panels_width + chips_width > header_width;
  const float height = kTopBarHeight + (chips_below ? kHeaderSecondRow : 0.0f);
  // Drawn inside the central panel's window, over its top edge: a window of its own
  // would sit behind the panel, which never comes to the front.
  ImGui::PushClipRect(min, ImVec2(max.x, min.y + height), true);
  note_control(*this, "header-visible", ImRect(min, ImVec2(max.x, min.y + height)));
  ImGui::SetCursorScreenPos(min);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(9, 0));
  // Kept from frame to frame: fitting the same texts again builds no string.
  static ui::WorkspaceTabStrip strip;
  ui::fit_workspace_tabs(strip, whole_name, header_width - panels_width - (chips_below ? 0.0f : chips_width));
  // The trace reports the plate's own text: a name worked out beside it could say another
  // workspace than the one drawn.
  if (agent_trace_enabled(*this)) trace_text_changes(*this, traced_name_plate, {{"header-workspace", strip.name}});
  const ui::WorkspaceView current = static_cast<ui::WorkspaceView>(
      workspace_view == 3 || workspace_view == 4 || workspace_view == 5 ? workspace_view : 0);
  // The tabs stay usable on every page: picking one leaves an application page for it.
  const bool tab_view = workspace_view == 0 || workspace_view >= 3;
  std::array<ImRect, 4> tab_rects;
  // Over a remote workspace's view no local tab is current; picking one leaves the view.
  const bool remote = remote_shown.has_value();
  const bool show_selected = !page_open && !remote && tab_view;
  auto picked = ui::show_workspace_tabs(strip, show_selected, current, &tab_rects);
  // A tab left out of the strip is not drawn, so it is not traced either.
  for (std::size_t i = 0; i < tab_rects.size(); ++i)
    note_control(*this, "tab-" + std::string(ui::kWorkspaceTabs[i].label),
                 i < strip.tabs ? std::optional<ImRect>(tab_rects[i]) : std::nullopt);
  ImGui::SameLine();
  const ui::OverflowButtonResult panels = ui::show_overflow_button(min.y, strip.tabs, show_selected, current);
  note_control(*this, "workspace-panels", panels.button);
  if (panels.entry_rects && agent_trace_enabled(*this)) {
    for (std::size_t i = 0; i < ui::kOverflowEntries.size(); ++i) {
      // "Application connections" is traced as "workspace-panels-application-connections".
      std::string name = "workspace-panels-" + text::to_ascii_lower(ui::kOverflowEntries[i].label);
      std::replace(name.begin(), name.end(), ' ', '-');
      note_control(*this, name, (*panels.entry_rects)[i]);
    }
    // A tab the menu lists is traced as "workspace-panels-tab-plans".
    for (std::size_t i = 0; i < ui::kWorkspaceTabs.size(); ++i)
      note_control(*this, "workspace-panels-tab-" + std::string(ui::kWorkspaceTabs[i].label),
                   i >= strip.tabs ? std::optional<ImRect>(panels.tab_entry_rects[i]) : std::nullopt);
  }
  if (panels.view) picked = panels.view;
  if (picked) open_workspace_page(*this, static_cast<int>(*picked));
  if (panels.chosen) open_workspace_panel(*this, *panels.chosen);
  float left = panels.button.Max.x + 1;
  if (page_chips) {
    // Where the chips go is the header's row of chips: beside the tabs, or below them.
    ui::WrapLayout row(9.0f, min.x + kPageMargin, max.x);
    const float row_top = row.next(chips_width - 9) ? min.y + kTopBarHeight : min.y;
    const float row_height = row_top > min.y ? kHeaderSecondRow : kTopBarHeight;
    if (row_top == min.y) {
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, min.y + 11));
      separator_line();
      ImGui::SameLine();
    }
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_top));
    header_chip(title, palette::kAccentPurple, true, row_height);
    note_control(*this, "header-page");
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_top));
    if (header_chip(back, palette::kAccentCyan, false, row_height)) open_workspace_page(*this, todo ? 3 : 0);
    note_control(*this, todo ? "header-tasks" : "header-campus");
    if (row_top == min.y) left = ImGui::GetItemRectMax().x + 1;
  }
  const float right = max.x - 1;
  if (right - left >= 12) {
    const ui::Response drag = ui::interact(ImRect(ImVec2(left, min.y), ImVec2(right, min.y + 40)),
                                           ImGui::GetID("titlebar-drag"), ui::Sense::Drag);
    note_control(*this, "header-drag");
    if (drag.double_clicked)
      f.output.maximize = !f.input.maximized;
    else if (drag.drag_started)
      f.output.begin_drag = ui::WindowDrag{};
  } else {
    note_control(*this, "header-drag", std::nullopt);
  }
  ImGui::PopStyleVar();
  ImGui::PopClipRect();
  return height;
}

void App::draw_status_bar(const ImVec2& min, const ImVec2& max) {
  begin_panel("##status-bar", min, max, ImVec2(16, 8));
  note_control(*this, "status-bar", ImRect(min, max));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, ui::to_imgui(palette::kShellPanel));
  dl->AddLine(min, ImVec2(max.x, min.y), ui::to_imgui(palette::kShellStroke));
  ui::paint_brand_gradient_bar(dl, ImVec2(min.x + 16, min.y + 3), ImVec2(max.x - 16, min.y + 4.2f));

  std::size_t running = 0, live = 0, awaiting = 0;
  for (const auto& t : terminals)
    if (!t->exited()) ++running;
  for (const auto& c : conversations) {
    if (!c->stopped()) ++live;
    if (c->awaiting_approval()) ++awaiting;
  }
  struct Column {
    std::size_t count;
    const char* label;
    Color colour;
  };
  const Column columns[] = {
      {running, "terminals", palette::kAccentCyan},
      {live, "conversations", palette::kAccentPurple},
      {awaiting, "awaiting approval", awaiting > 0 ? kAwaiting : palette::kHint},
  };
  float x = min.x + 16;
  for (const auto& column : columns) {
    ImGui::SetCursorScreenPos(ImVec2(x, min.y + 9));
    ImGui::BeginGroup();
    coloured_text(column.colour, 20.0f, ui::FontFamily::Bold, std::to_string(column.count));
    coloured_text(palette::kHint, 12.0f, ui::FontFamily::Proportional, column.label);
    ImGui::EndGroup();
    x = ImGui::GetItemRectMax().x + 28;
  }
  ImGui::SetCursorScreenPos(ImVec2(x + 12, min.y + 13));
  ImGui::BeginGroup();
  if (!status.empty()) {
    // One line to the bar's end: a longer one (a refusal naming a folder) is shortened,
    // and shown whole while hovered.
    ui::ScopedFont font(ui::FontFamily::Proportional, 13.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(kStatusRose));
    ui::fitted_text("• " + status, std::max(max.x - 16 - ImGui::GetCursorScreenPos().x, 1.0f));
    ImGui::PopStyleColor();
    note_control(*this, "status-line");
  }
  if (!terminal_launches.empty())
    coloured_text(palette::kAccentCyan, 13.0f, ui::FontFamily::Proportional,
                  "Starting " + std::to_string(terminal_launches.size()) + "…");
  ImGui::EndGroup();
  end_panel();
}

void App::draw_side_panel(const ImVec2& min, const ImVec2& max) {
  begin_panel("##side-panel", min, max, ImVec2(14, 10));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, ui::to_imgui(palette::kShellPanel));
  // The brand strip along the right edge: the gradient's colours from top to bottom.
  for (int i = 0; i < 24; ++i) {
    const float y0 = min.y + (max.y - min.y) * i / 24.0f;
    const float y1 = min.y + (max.y - min.y) * (i + 1) / 24.0f;
    ui::paint_gradient_rect(dl, ImVec2(max.x - 2, y0), ImVec2(max.x, y1), ui::brand_gradient_color(i),
                            ui::brand_gradient_color(i), ui::brand_gradient_color(i + 1),
                            ui::brand_gradient_color(i + 1));
  }

  // The account entry (never shown selected): "Your Corvane account" or "Sign in to Corvane".
  const bool entry_clicked =
      ui::sidebar_title_row(account_entry_label(*this), std::nullopt, false, ui::kRowAccentSettings).clicked;
  note_control(*this, "account-entry");
  trace_account_entry(*this);
  if (entry_clicked) account_entry_clicked(*this);
  const float list_height = std::max(ImGui::GetContentRegionAvail().y - 46.0f, 0.0f);
  ImGui::BeginChild("side-panel-list", ImVec2(0, list_height), false, ImGuiWindowFlags_NoBackground);
  note_control(*this, "side-panel-list-visible", ImGui::GetCurrentWindow()->InnerClipRect);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  ImGui::Dummy(ImVec2(0, 12));
  const bool settings_clicked = ui::sidebar_title_row("Application settings", std::nullopt,
                                                      show_application_settings, ui::kRowAccentSettings)
                                    .clicked;
  note_control(*this, "application-settings");
  if (settings_clicked) {
    show_application_settings = true;
    show_application_connections = false;
    terminal_keyboard_captured = false;
  }
  const bool connections_clicked = ui::sidebar_title_row("Application connections", std::nullopt,
                                                         show_application_connections, ui::kRowAccentConnections)
                                       .clicked;
  note_control(*this, "application-connections");
  if (connections_clicked) {
    show_application_connections = true;
    show_application_settings = false;
    terminal_keyboard_captured = false;
    selected_terminal.reset();
    selected_agent.reset();
  }
  ImGui::Dummy(ImVec2(0, 16));
  ui::sidebar_heading("Workspaces");
  ImGui::SameLine();
  show_create_workspace_control(*this);
  for (std::size_t i = 0; i < settings.workspaces.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    const bool selected = i == selected_workspace && !show_application_settings;
    const ui::WorkspaceRowResult row = ui::workspace_row(settings.workspaces[i].name, selected);
    ImGui::PopID();
    if (agent_trace_enabled(*this)) note_control(*this, "workspace-row-" + std::to_string(i), row.title);
    if (row.clicked) {
      show_application_settings = show_application_connections = false;
      remote_view_shown = false;
      terminal_keyboard_captured = false;
      selected_workspace = i;
      selected_terminal.reset();
      selected_agent.reset();
      selected_room = 0;
    }
    if (row.choice == 0 || row.choice == 1) {
      selected_workspace = i;
      workspace_settings_open = true;
    } else if (row.choice == 2) {
      pending_workspace_action = i;
    }
  }
  // The workspaces of the user's other computers, and whether this one refuses viewers.
  show_remote_workspace_entries(*this);
  show_host_refusal(*this);

  // A workspace hosted elsewhere is viewed: its team is the host's.
  if (remote_workspace_shown(*this)) {
    show_remote_side_team(*this);
    ImGui::PopStyleVar();
    ImGui::EndChild();
    end_panel();
    return;
  }

  // The local team of the selected workspace.
  ImGui::Dummy(ImVec2(0, 18));
  ui::sidebar_heading("Team");
  const TeamCardsResult team = show_team_cards(*this);
  if (!team.any) note("No agents in this workspace yet.", 12.0f);
  // A saved agent's card launches it once the list is drawn (the launch changes the lists
  // the cards were drawn from).
  if (team.saved_clicked && *team.saved_clicked < settings.conversations.size()) {
    const store::ConversationProfile profile = settings.conversations[*team.saved_clicked];
    launch_saved_agent(*this, profile);
  }

  ImGui::Dummy(ImVec2(0, 18));
  for (std::size_t i = 0; i < settings.profiles.size(); ++i) {
    const auto& profile = settings.profiles[i];
    if (profile.workspace != selected_workspace) continue;
    ImGui::PushID(4000 + static_cast<int>(i));
    const ui::LaunchRowResult row = ui::launch_settings_row(profile.name);
    ImGui::PopID();
    if (agent_trace_enabled(*this)) {
      note_control(*this, "launch-profile-" + std::to_string(i), row.row);
      note_control(*this, "launch-profile-forget-" + std::to_string(i), row.forget_button);
    }
    if (row.forget) {
      settings.profiles.erase(settings.profiles.begin() + static_cast<std::ptrdiff_t>(i));
      save_settings_reporting();
      break;
    }
    if (row.clicked) {
      launch_name = profile.name;
      launch_executable = profile.executable;
      launch_arguments = "[";
      for (std::size_t a = 0; a < profile.args.size(); ++a) {
        if (a) launch_arguments += ',';
        launch_arguments += json_string(profile.args[a]);
      }
      launch_arguments += "]";
      selected_room = profile.group;
      terminal_launch_dialog_open = true;
      terminal_keyboard_captured = false;
    }
  }

  // The history-or-changes switch; "File changes" lists the project folder's git changes.
  ImGui::Dummy(ImVec2(0, 18));
  bool changes_shown = false;
  if (selected_workspace < settings.workspaces.size()) {
    const auto& workspace = settings.workspaces[selected_workspace];
    const std::string view_key = ui::local_workspace_key(workspace.id);
    changes_shown = git::show_history_or_changes_switch(view_key, 14.0f);
    note_control(*this, "git-changes-switch");  // its "File changes" half
    if (changes_shown) git::show_local_git_changes(view_key, workspace.directory);
  }
  if (!changes_shown) {
    ui::sidebar_heading("Conversation history");
    note("Recent 64 provider sessions opened here · independent of kept agents", 11.0f);
    bool any_session = false;
    std::optional<store::ProviderSessionRecord> reopen;
    if (selected_workspace < settings.workspaces.size()) {
      const auto workspace_id = settings.workspaces[selected_workspace].id;
      for (std::size_t k = settings.session_history.size(); k-- > 0;) {
        const auto& record = settings.session_history[k];
        if (record.workspace_id != workspace_id) continue;
        any_session = true;
        ImGui::PushID(5000 + static_cast<int>(k));
        // A manager's worker is not restored: once its session is not running, its row
        // says it ended with the run it was launched for.
        const bool ended = !session_running(*this, record.session_id) && manager &&
                           manager::launched_by_manager(manager->runtime.snapshot, workspace_id,
                                                              settings.workspaces[selected_workspace].group_ids,
                                                              record.label);
        const std::string label = ended ? record.label + " \xC2\xB7 ended with the run" : record.label;
        if (ui::recent_session_row(label, record.session_id,
                                   store::provider_kind_label(record.provider)))
          reopen = record;
        ImGui::PopID();
        if (agent_trace_enabled(*this)) {
          note_control(*this, "history-" + record.session_id);
          if (manager) manager->frame_texts["history-" + record.session_id] = label;
        }
      }
    }
    if (reopen) open_recent_session(*reopen);
    if (!any_session)
      note("Provider sessions opened here will appear here, including temporary agents' sessions.",
           11.0f);
  }

  ImGui::Dummy(ImVec2(0, 18));
  ui::sidebar_heading("Local process mode");
  note("Codex coordination is available in conversation mode. Remote/mobile and "
       "application-session tools are connected.",
       11.5f);
  ImGui::Dummy(ImVec2(0, 16));
  ImGui::PopStyleVar();
  ImGui::EndChild();
  end_panel();
}

namespace {

// "Processes & conversations": the workspace's terminals, then its conversations, each a
// row that opens its inspector. The window's page area scrolls the page, the rows with it:
// an area of their own inside it would lie across the page's least width, its upright
// scroll bar out of view where the page is narrower and scrolls sideways.
void show_process_rows_page(App& app) {
  coloured_text(palette::kText, 18.0f, ui::FontFamily::Bold, "Processes & conversations");
  note("Selecting a row opens that agent's inspector. Changing views does not restart "
       "processes.",
       12.0f);
  const std::vector<ProcessRow> rows = process_page_rows(app);
  const std::optional<App::ProcessRows> focus = std::exchange(app.process_rows_focus, std::nullopt);
  if (focus == App::ProcessRows::Terminals) ImGui::SetScrollY(0.0f);
  bool focused = focus != App::ProcessRows::Conversations;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ProcessRow& row = rows[r];
    const std::string label = row.label + "##process-" + std::to_string(r);
    const bool clicked = ImGui::Button(label.c_str());
    if (agent_trace_enabled(app)) note_control(app, "process-row-" + std::to_string(r));
    // The first conversation's row comes to the top of the page area.
    if (!focused && !row.terminal) {
      ImGui::SetScrollHereY(0.0f);
      focused = true;
    }
    if (!clicked) continue;
    if (row.terminal) {
      app.selected_terminal = row.index;
      app.selected_agent.reset();
    } else {
      app.selected_agent = row.index;
      app.selected_terminal.reset();
    }
    app.terminal_keyboard_captured = false;
  }
}

}  // namespace

void App::draw_central_area(Frame& f, const ImVec2& min, const ImVec2& max) {
  // Beside an inspector, the pages and the header keep clear of the close tab that hangs
  // over the inspector's left edge.
  const float tab_clearance = max.x < f.central_area.Max.x ? inspector::kCloseTabReach + 1.0f : 0.0f;
  const float window_right = std::max(max.x - std::max(tab_clearance - kPageMargin, 0.0f), min.x + 1.0f);
  begin_panel("##central", min, ImVec2(window_right, max.y), ImVec2(kPageMargin, 52));
  note_control(*this, "central-visible", ImRect(min, ImVec2(window_right, max.y)));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::PushClipRect(min, max, false);
  ui::paint_gradient_rect(dl, min, max, palette::kShellPanel, palette::kShellPanel,
                          palette::kShellGradientBottom, palette::kShellGradientBottom);
  const ImU32 grid = ui::to_imgui(Color::stored(0, 8, 9, 9));
  for (float x = std::floor(min.x / 48.0f) * 48.0f; x <= max.x; x += 48.0f)
    dl->AddLine(ImVec2(x, min.y), ImVec2(x, max.y), grid);
  for (float y = std::floor(min.y / 48.0f) * 48.0f; y <= max.y; y += 48.0f)
    dl->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), grid);
  ImGui::PopClipRect();

  // The workspace header overlays the top of the central region, up to where the top
  // bar's window controls begin.
  const float header_limit = f.header_right_limit > min.x ? f.header_right_limit : max.x;
  const float header_right = std::min(max.x - tab_clearance, header_limit);
  if (header_right > min.x) {
    const ImVec2 content = ImGui::GetCursorScreenPos();
    // A page's chips on a row of their own push the page down by that row.
    const float header = draw_workspace_header(f, min, ImVec2(header_right, min.y + kTopBarHeight));
    ImGui::SetCursorScreenPos(content + ImVec2(0, header - kTopBarHeight));
  } else if (agent_trace_enabled(*this)) {
    trace_text_changes(*this, traced_name_plate, {});  // no room for the header: no plate drawn
  }

  // Each page scrolls in an area of its own below the header, both ways, with a scroll bar
  // whenever it does, and keeps its scroll while another page is shown: the panel around
  // them, which holds the header too, never scrolls.
  const auto page_area = [this](const char* id, auto&& page, ImGuiWindowFlags flags = 0) {
    ui::begin_page_area(id, ImVec2(0, 0), flags, kPageLeastWidth);
    page();
    note_page_area(*this);
    note_control(*this, "page-scrollbar", ui::end_page_area());
  };
  // The open view of another computer's workspace takes the place of the local pages.
  const bool remote = remote_workspace_shown(*this);
  if (show_application_settings) {
    ui::begin_page_area("##application-settings", ImVec2(0, 0), 0, kPageLeastWidth);
    note_control(*this, "settings-visible", ImGui::GetCurrentWindow()->InnerClipRect);
    coloured_text(palette::kText, 18.0f, ui::FontFamily::Bold, "Application settings");
    ImGui::Dummy(ImVec2(0, 8));
    if (auto repaint = show_product_account_section(*this)) f.repaint_after(*repaint);
    if (auto repaint = show_discovery_section(*this)) f.repaint_after(*repaint);
    if (ImGui::CollapsingHeader("Campus appearance")) {
      ui::ProviderColorMap colors(settings.campus_provider_colors.begin(),
                                  settings.campus_provider_colors.end());
      bool reduced = settings.campus_reduced_motion;
      if (ui::show_campus_appearance(reduced, colors)) {
        settings.campus_reduced_motion = reduced;
        settings.campus_provider_colors =
            std::map<std::string, store::Rgb>(colors.begin(), colors.end());
        save_settings_reporting();
      }
    }
    f.repaint_after(show_accounts_page(*this));
    note_page_area(*this);
    note_control(*this, "page-scrollbar", ui::end_page_area());
  } else if (show_application_connections) {
    page_area("##application-connections", [this] { show_application_connections_page(*this); });
  } else if (remote) {
    // Its side panel lies along the right of the whole area, where the pages keep clear of it.
    if (auto repaint = show_remote_workspace_area(*this, f.now, f.central_area.Min, f.central_area.Max))
      f.repaint_after(*repaint);
  } else if (workspace_view == 2) {
    page_area("##page-processes", [this] { show_process_rows_page(*this); });
  }
  settle_page_status(*this);
  if (!show_application_settings && !show_application_connections && !remote) {
    // The Add room row sits above the campus; view 1 is the local to-do board, 3 the
    // managed Tasks page, 5 the Managers page.
    if (workspace_view == 0)
      page_area("##page-campus", [&] {
        show_add_room_area(*this);
        show_campus_area(*this);
      });
    if (workspace_view == 1) page_area("##page-to-do", [&] { show_task_board_area(*this); });
    // The board's columns keep their width as the page grows taller than its area.
    if (workspace_view == 3)
      page_area(
          "##page-tasks",
          [&] {
            if (auto repaint = show_tasks_page(*this, f.now)) f.repaint_after(*repaint);
          },
          ImGuiWindowFlags_AlwaysVerticalScrollbar);
    if (workspace_view == 4) page_area("##page-plans", [&] { f.repaint_after(show_plans_page(*this, f.now)); });
    if (workspace_view == 5) page_area("##page-managers", [&] { show_managers_page(*this); });
  }
  trace_manager_page_texts(*this);
  end_panel();

  // A closed form keeps no refusal for the next time it opens.
  if (create_workspace_dialog_open)
    draw_create_workspace_dialog();
  else
    forms.create_workspace_error.clear();
  show_terminal_launch_dialog(*this);
  show_workspace_windows(*this);
}

void App::draw_create_workspace_dialog() {
  bool keep_open = true, confirm = false, cancel = false;
  {
    ui::DialogFrame dialog("Create workspace", 420.0f);
    if (dialog.shown()) {
      ImGui::TextUnformatted("Name");
      ImGui::InputText("##new-workspace-name", &new_workspace_name);
      note_control(*this, "create-workspace-name");
      ImGui::TextUnformatted("Project folder");
      // The field gives way to the button beside it, so the row ends inside the dialog.
      const ImGuiStyle& style = ImGui::GetStyle();
      const float browse = ui::button_width("Browse folders…");
      ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - browse - style.ItemSpacing.x, 1.0f));
      ImGui::InputText("##new-workspace-folder", &new_workspace_folder);
      note_control(*this, "create-workspace-folder");
      ImGui::SameLine();
      if (ImGui::Button("Browse folders…")) {
        forms.folder_chooser = folder_chooser_start(new_workspace_folder);
        forms.folder_chooser_for_new_workspace = true;
      }
      note_control(*this, "create-workspace-browse");
      dialog.actions();
      if (!forms.create_workspace_error.empty()) ui::warning_text(forms.create_workspace_error);
      confirm = ImGui::Button("Create");
      note_control(*this, "create-workspace-create");
      ImGui::SameLine();
      cancel = ImGui::Button("Cancel");
      note_control(*this, "create-workspace-cancel");
      note_dialog(*this, "create-workspace-dialog", dialog);
    }
    keep_open = dialog.open();
  }
  if (confirm) {
    create_workspace_confirmed();
  } else if (cancel || !keep_open) {
    create_workspace_dialog_open = false;
    new_workspace_name.clear();
    forms.create_workspace_error.clear();
  }
}

void App::create_workspace_confirmed() { confirm_create_workspace(*this); }

void App::open_recent_session(const store::ProviderSessionRecord& record) {
  auto started = start_recent_session(*this, record);
  if (!started) {
    status = started.error();
    if (status.starts_with("Locate ")) open_provider_library(*this);
    return;
  }
  selected_agent.reset();
  for (std::size_t i = 0; i < conversations.size(); ++i)
    if (conversations[i]->agent_id() == *started && !selected_agent) selected_agent = i;
  selected_terminal.reset();
}

void App::reset_arrangement() { reset_workspace_arrangement(*this); }

}  // namespace kestrane::app
