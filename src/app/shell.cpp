// The shell of the main window: the top bar, the workspace header, the side panel, the
// bottom status bar, the central area's background and pages, and the dialogs of the
// frame. Drawn every frame from `App`; user choices change `App` directly.
#include <algorithm>
#include <cmath>
#include <string>

#include "app/app.h"
#include "app/entry.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "store/operations.h"
#include "store/text.h"
#include "ui/chrome.h"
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
constexpr std::size_t kAgentCapacity = 32;

constexpr Color kWorkspaceAccent = Color::rgb(45, 122, 255);
constexpr Color kLaunchAccent = Color::rgb(226, 62, 224);
constexpr Color kStatusRose = Color::rgb(255, 106, 138);
constexpr Color kAwaiting = Color::rgb(255, 178, 10);

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground;

ImVec2 v(float x, float y) { return ImVec2(x, y); }

// A fixed panel window over [min, max]; the caller ends it.
void begin_panel(const char* name, ImVec2 min, ImVec2 max, ImVec2 padding,
                 ImGuiWindowFlags extra = 0) {
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize(v(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin(name, nullptr, kPanelFlags | extra);
  ImGui::PopStyleVar(3);
}

void coloured_text(Color colour, float size, ui::FontFamily family, const std::string& text,
                   bool wrap = false) {
  ui::ScopedFont font(family, size);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  if (wrap)
    ImGui::TextWrapped("%s", text.c_str());
  else
    ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

// The side panel's small upper-case heading.
void heading(const char* text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  coloured_text(palette::kMuted, 10.5f, ui::FontFamily::Proportional, upper);
}

void note(const std::string& text, float size) {
  coloured_text(palette::kHint, size, ui::FontFamily::Proportional, text, true);
}

// The vertical 1 × 18 separator with its 12-point line.
void separator_line() {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float mid = p.y + 9.0f;
  ImGui::Dummy(v(1, 18));
  ImGui::GetWindowDrawList()->AddLine(v(p.x + 0.5f, mid - 6), v(p.x + 0.5f, mid + 6),
                                      ui::to_imgui(palette::kShellStroke), 1.0f);
}

// A full-width side-bar row: gradient background, underline, its title (and subtitle).
struct RowResult {
  ui::Response response;
  bool overflow_clicked = false;
};
RowResult sidebar_row(const char* id, const std::string& title, const std::string& subtitle,
                      bool selected, Color accent, float trailing_reserve = 0) {
  ImGui::PushID(id);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float title_size = 13.5f, subtitle_size = 11.0f;
  const float height = 18.0f + title_size + 4 + (subtitle.empty() ? 0.0f : subtitle_size + 4);
  const ImRect rect(start, v(start.x + width, start.y + height));
  const ImRect grown(v(rect.Min.x - 14, rect.Min.y), v(rect.Max.x + 14, rect.Max.y));
  ImGui::ItemSize(rect.GetSize());
  RowResult result;
  result.response = ui::interact(
      ImRect(rect.Min, v(rect.Max.x - trailing_reserve, rect.Max.y)), ImGui::GetID("row"),
      ui::Sense::Click);
  const bool hovered = ui::pointer_over(grown);
  Color left, right = ui::kTransparent;
  if (selected) {
    left = ui::lerp_color(Color::hex(0x28282C), accent, 0.3f);
    right = ui::lerp_color(Color::hex(0x080809), accent, 0.04f);
  } else {
    left = hovered ? Color::hex_alpha(0x1D1D1F, 242) : Color::hex_alpha(0x070708, 102);
  }
  ui::paint_gradient_rect(dl, grown.Min, grown.Max, left, right, left, right);
  dl->AddRectFilled(v(grown.Min.x, rect.Max.y - 1), grown.Max,
                    ui::to_imgui(selected ? ui::scale_color(accent, 0.55f)
                                          : Color::hex_alpha(0x121214, 140)));
  const float text_x = rect.Min.x + 4;
  ImGui::PushClipRect(rect.Min, v(rect.Max.x - trailing_reserve, rect.Max.y), true);
  ui::draw_text(dl, ui::FontFamily::Proportional, title_size, v(text_x, rect.Min.y + 9),
                ui::to_imgui(selected ? palette::kText : Color::hex(0xD4D4DA)), title);
  if (!subtitle.empty())
    ui::draw_text(dl, ui::FontFamily::Proportional, subtitle_size,
                  v(text_x, rect.Min.y + 9 + title_size + 4), ui::to_imgui(palette::kMuted),
                  subtitle);
  ImGui::PopClipRect();
  // A thin accent mark at the left makes the row's kind readable at a glance.
  dl->AddRectFilled(v(grown.Min.x, rect.Min.y + 8), v(grown.Min.x + 2, rect.Max.y - 8),
                    ui::to_imgui(ui::scale_color(accent, selected ? 1.0f : 0.5f)));
  if (trailing_reserve > 0) {
    const ImRect dots(v(rect.Max.x - trailing_reserve, rect.Min.y), rect.Max);
    const ui::Response r = ui::interact(dots, ImGui::GetID("overflow"), ui::Sense::Click);
    const ImVec2 c = dots.GetCenter();
    for (int i = -1; i <= 1; ++i)
      dl->AddCircleFilled(v(c.x + 5.0f * i, c.y), 1.6f,
                          ui::to_imgui(r.hovered ? palette::kText : palette::kMuted));
    result.overflow_clicked = r.clicked;
  }
  ImGui::PopID();
  return result;
}

// A tinted card with a title line and a word of state, as the team lists show them.
bool team_card(const char* id, const std::string& title, const std::string& detail,
               bool selected, Color accent) {
  ImGui::PushID(id);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x - 14.0f, 0.0f);
  const ImRect rect(start, v(start.x + width, start.y + 14.0f + 14.0f + 16.0f));
  ImGui::ItemSize(rect.GetSize());
  const ui::Response r = ui::interact(rect, ImGui::GetID("card"), ui::Sense::Click);
  const Color fill = selected   ? ui::lerp_color(Color::hex(0x28282C), accent, 0.22f)
                     : r.hovered ? Color::hex_alpha(0x1B1B1E, 230)
                                 : Color::hex_alpha(0x09090A, 140);
  dl->AddRectFilled(rect.Min, rect.Max, ui::to_imgui(fill), 2.0f);
  dl->AddRect(v(rect.Min.x + 0.5f, rect.Min.y + 0.5f), v(rect.Max.x - 0.5f, rect.Max.y - 0.5f),
              ui::to_imgui(selected ? accent : palette::kWidgetBorder), 2.0f);
  dl->AddCircleFilled(v(rect.Min.x + 14, rect.GetCenter().y), 3.5f, ui::to_imgui(accent));
  ui::draw_text(dl, ui::FontFamily::Proportional, 14.0f, v(rect.Min.x + 26, rect.Min.y + 7),
                ui::to_imgui(palette::kText), title);
  ui::draw_text(dl, ui::FontFamily::Proportional, 11.0f, v(rect.Min.x + 26, rect.Min.y + 25),
                ui::to_imgui(palette::kMuted), detail);
  ImGui::PopID();
  return r.clicked;
}

// A coloured chip with a label (the page title, "← campus").
bool chip(const char* label, Color accent, bool selected) {
  const ImVec2 text = ui::text_size(ui::FontFamily::Monospace, 11.0f, label);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImRect rect(v(p.x, p.y + 9), v(p.x + text.x + 18, p.y + 31));
  ImGui::Dummy(v(rect.GetWidth(), kTopBarHeight));
  const ui::Response r = ui::interact(rect, ImGui::GetID(label), ui::Sense::Click);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Color fill = selected ? ui::lerp_color(Color::hex(0x1E1E21), accent, 0.25f)
                              : (r.hovered ? Color::hex(0x1E1E21) : Color::hex(0x111113));
  dl->AddRectFilled(rect.Min, rect.Max, ui::to_imgui(fill), 2.0f);
  dl->AddRect(rect.Min, rect.Max, ui::to_imgui(ui::scale_color(accent, 0.8f)), 2.0f);
  ui::draw_text(dl, ui::FontFamily::Monospace, 11.0f,
                v(rect.Min.x + 9, rect.GetCenter().y - text.y * 0.5f), ui::to_imgui(accent),
                label);
  return r.clicked;
}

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

// The first n characters (Unicode scalar values) of UTF-8 text; shorter text whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::string letter_spaced_caps(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!out.empty()) out += ' ';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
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

void App::exit_dialog_step(Frame& f) {
  if (!exit_dialog_open) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(v(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, v(0.5f, 0.5f));
  ImGui::SetNextWindowSize(v(440, 0));
  ImGui::Begin("Stop agents and exit?", nullptr,
               ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::TextWrapped(
      "Local processes and application sidecars will be stopped. Saved launch profiles, "
      "conversation references and disconnected application metadata remain.");
  ImGui::Spacing();
  const bool stopping = application_host.shutting_down;
  ImGui::BeginDisabled(stopping);
  if (ImGui::Button("Keep working")) exit_dialog_open = false;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (stopping) {
    coloured_text(palette::kCyan, 13.0f, ui::FontFamily::Proportional,
                  "Stopping application connections…");
  } else if (ImGui::Button("Stop and exit")) {
    application_host.shut_down(f.now);
  }
  ImGui::End();
}

void App::draw_panels(Frame& f) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float top = kTopBarHeight + 1.0f;
  const float bottom = std::max(top, display.y - kStatusBarHeight);
  draw_status_bar(v(0, bottom), display);
  draw_top_bar(f, v(0, 0), v(display.x, top));
  draw_side_panel(v(0, top), v(std::min(kSidePanelWidth, display.x), bottom));
  draw_central_area(f, v(std::min(kSidePanelWidth, display.x), top), v(display.x, bottom));
}

void App::draw_top_bar(Frame& f, const ImVec2& min, const ImVec2& max) {
  begin_panel("##top-bar", min, max, v(0, 0));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ui::paint_gradient_rect(dl, min, max, palette::kShellPanel, palette::kShellPanel,
                          palette::kShellGradientBottom, palette::kShellGradientBottom);
  ui::draw_text(dl, ui::FontFamily::Bold, 15.0f, v(min.x + 18, min.y + 11),
                ui::to_imgui(palette::kText), letter_spaced_caps("Crewstead"));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, v(9, 0));
  ImGui::SetCursorScreenPos(v(min.x + kWordmarkWidth, min.y));

  // The workspace strip: the "⋯" menu, a separator, the workspace's counts.
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 15.0f);
    ImGui::SetCursorScreenPos(v(ImGui::GetCursorScreenPos().x, min.y + 8));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(palette::kHint));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::Button("⋯##workspace-actions")) ImGui::OpenPopup("workspace-actions");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Workspace actions");
    ImGui::PopStyleColor(2);
    ImGui::SetNextWindowPos(v(at.x, min.y + kTopBarHeight));
    if (ImGui::BeginPopup("workspace-actions")) {
      if (ImGui::MenuItem("Add room")) add_room_dialog_open = true;
      if (ImGui::MenuItem("Workspace manager")) workspace_view = 5;
      if (ImGui::MenuItem("Plans")) workspace_view = 4;
      if (ImGui::MenuItem("Diagnostics")) workspace_view = 2;
      if (ImGui::MenuItem("Fit campus")) campus_view_requested = true;
      if (ImGui::MenuItem("Reset arrangement")) reset_arrangement();
      if (ImGui::MenuItem("Workspace settings")) workspace_settings_open = true;
      ImGui::EndPopup();
    }
  }
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(v(ImGui::GetCursorScreenPos().x, min.y + 11));
  separator_line();
  ImGui::SameLine();
  if (selected_workspace < settings.workspaces.size()) {
    const auto& ws = settings.workspaces[selected_workspace];
    std::size_t active = 0;
    for (const auto& c : conversations)
      if (c->workspace() == selected_workspace && !c->stopped()) ++active;
    for (const auto& t : terminals)
      if (t->workspace() == selected_workspace && !t->exited()) ++active;
    const std::string counts = std::to_string(ws.groups.size()) +
                               (ws.groups.size() == 1 ? " room · " : " rooms · ") +
                               std::to_string(active) + " active";
    ImGui::SetCursorScreenPos(v(ImGui::GetCursorScreenPos().x, min.y + 12));
    coloured_text(palette::kHint, 12.0f, ui::FontFamily::Monospace, counts);
  }
  ImGui::SameLine();
  const float left_edge = ImGui::GetItemRectMax().x;

  // The window strip, laid out from the right edge.
  float x = max.x;
  auto control = [&](ui::WindowControl kind, const char* hover) {
    x -= ui::kWindowControlWidth;
    ImGui::SetCursorScreenPos(v(x, min.y));
    const ui::Response r = ui::paint_window_control(kind);
    ui::hover_text(r, hover);
    return r.clicked;
  };
  if (control(ui::WindowControl::Close, "Close")) f.window_action = 4;
  if (f.input.maximized) {
    if (control(ui::WindowControl::Restore, "Restore")) f.window_action = 1;
  } else if (control(ui::WindowControl::Maximise, "Maximise")) {
    f.window_action = 0;
  }
  if (control(ui::WindowControl::Minimise, "Minimise")) f.window_action = 2;
  std::size_t active = 0;
  for (const auto& c : conversations)
    if (!c->stopped()) ++active;
  for (const auto& t : terminals)
    if (!t->exited()) ++active;
  const std::string capacity =
      std::to_string(active) + "/" + std::to_string(kAgentCapacity) + " active";
  const ImVec2 cap = ui::text_size(ui::FontFamily::Monospace, 12.0f, capacity);
  x -= cap.x + 14;
  ImGui::SetCursorScreenPos(v(x, min.y + (kTopBarHeight - cap.y) * 0.5f));
  coloured_text(palette::kHint, 12.0f, ui::FontFamily::Monospace, capacity);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Active agents and terminals across this app; managers included. Queued launches "
        "reserve capacity.");
  // The update button joins here with the updates.
  x -= 10;
  ImGui::SetCursorScreenPos(v(x, min.y + 11));
  separator_line();
  f.header_right_limit = x - 1;

  // The free part of the bar moves the window like a title bar.
  const float free_left = left_edge + 1, free_right = x - 1;
  if (free_right - free_left >= 12) {
    const ui::Response drag = ui::interact(ImRect(v(free_left, min.y), v(free_right, min.y + 40)),
                                           ImGui::GetID("top-bar-drag"), ui::Sense::Drag);
    if (drag.double_clicked)
      f.output.maximize = !f.input.maximized;
    else if (drag.drag_started)
      f.output.begin_drag = ui::WindowDrag{};
  }
  ImGui::PopStyleVar();
  ImGui::SetCursorScreenPos(v(min.x, min.y + kTopBarHeight));
  ui::top_bar_divider();
  ImGui::End();
}

void App::draw_workspace_header(Frame& f, const ImVec2& min, const ImVec2& max) {
  begin_panel("##workspace-header", min, max, v(0, 0));
  ImGui::SetCursorScreenPos(min);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, v(9, 0));
  const std::string name = selected_workspace < settings.workspaces.size()
                               ? settings.workspaces[selected_workspace].name
                               : std::string();
  const bool page_open = show_application_settings || show_application_connections;
  const ui::WorkspaceView current = static_cast<ui::WorkspaceView>(
      workspace_view == 3 || workspace_view == 4 || workspace_view == 5 ? workspace_view : 0);
  ImGui::BeginDisabled(page_open);
  const bool tab_view = workspace_view == 0 || workspace_view >= 3;
  if (auto picked = ui::show_workspace_tabs(name, !page_open && tab_view, current)) {
    show_application_settings = show_application_connections = false;
    workspace_view = static_cast<int>(*picked);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (page_open || workspace_view == 2) {
    ImGui::SetCursorScreenPos(v(ImGui::GetCursorScreenPos().x, min.y + 11));
    separator_line();
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(v(ImGui::GetCursorScreenPos().x, min.y));
    const char* title = show_application_settings      ? "application settings"
                        : show_application_connections ? "application connections"
                                                       : "diagnostics";
    chip(title, palette::kAccentPurple, true);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(v(ImGui::GetCursorScreenPos().x, min.y));
    if (chip("← campus", palette::kAccentCyan, false)) {
      show_application_settings = show_application_connections = false;
      workspace_view = 0;
    }
    ImGui::SameLine();
  }
  const float left = ImGui::GetItemRectMax().x + 1;
  const float right = max.x - 1;
  if (right - left >= 12) {
    const ui::Response drag = ui::interact(ImRect(v(left, min.y), v(right, min.y + 40)),
                                           ImGui::GetID("titlebar-drag"), ui::Sense::Drag);
    if (drag.double_clicked)
      f.output.maximize = !f.input.maximized;
    else if (drag.drag_started)
      f.output.begin_drag = ui::WindowDrag{};
  }
  ImGui::PopStyleVar();
  ImGui::End();
}

void App::draw_status_bar(const ImVec2& min, const ImVec2& max) {
  begin_panel("##status-bar", min, max, v(16, 8));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, ui::to_imgui(palette::kShellPanel));
  dl->AddLine(min, v(max.x, min.y), ui::to_imgui(palette::kShellStroke));
  ui::paint_brand_gradient_bar(dl, v(min.x + 16, min.y + 3), v(max.x - 16, min.y + 4.2f));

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
    ImGui::SetCursorScreenPos(v(x, min.y + 9));
    ImGui::BeginGroup();
    coloured_text(column.colour, 20.0f, ui::FontFamily::Bold, std::to_string(column.count));
    coloured_text(palette::kHint, 12.0f, ui::FontFamily::Proportional, column.label);
    ImGui::EndGroup();
    x = ImGui::GetItemRectMax().x + 28;
  }
  ImGui::SetCursorScreenPos(v(x + 12, min.y + 13));
  ImGui::BeginGroup();
  if (!status.empty())
    coloured_text(kStatusRose, 13.0f, ui::FontFamily::Proportional, "• " + status);
  if (terminal_launches > 0)
    coloured_text(palette::kAccentCyan, 13.0f, ui::FontFamily::Proportional,
                  "Starting " + std::to_string(terminal_launches) + "…");
  ImGui::EndGroup();
  ImGui::End();
}

void App::draw_side_panel(const ImVec2& min, const ImVec2& max) {
  begin_panel("##side-panel", min, max, v(14, 10));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, ui::to_imgui(palette::kShellPanel));
  ui::paint_brand_gradient_bar(dl, v(max.x - 2, min.y), max);
  // The brand strip runs down the right edge; the bar painter draws left to right, so the
  // strip is a 2-point-wide bar of the same colours.

  // The account entry: product sign-in joins here; until then nobody is signed in.
  if (sidebar_row("account", "Sign in to Corvane", "", false, palette::kAccentCyan)
          .response.clicked) {
    show_application_settings = true;
    show_application_connections = false;
    terminal_keyboard_captured = false;
  }
  const float list_height = std::max(ImGui::GetContentRegionAvail().y - 46.0f, 0.0f);
  ImGui::BeginChild("side-panel-list", v(0, list_height), false, ImGuiWindowFlags_NoBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, v(8, 4));
  ImGui::Dummy(v(0, 12));
  if (sidebar_row("app-settings", "Application settings", "", show_application_settings,
                  palette::kAccentCyan)
          .response.clicked) {
    show_application_settings = true;
    show_application_connections = false;
    terminal_keyboard_captured = false;
  }
  if (sidebar_row("app-connections", "Application connections", "",
                  show_application_connections, palette::kAccentPink)
          .response.clicked) {
    show_application_connections = true;
    show_application_settings = false;
    terminal_keyboard_captured = false;
    selected_terminal.reset();
    selected_agent.reset();
  }
  ImGui::Dummy(v(0, 16));
  heading("Workspaces");
  for (std::size_t i = 0; i < settings.workspaces.size(); ++i) {
    const std::string id = "workspace-" + std::to_string(i);
    const bool selected = i == selected_workspace && !show_application_settings;
    const RowResult row =
        sidebar_row(id.c_str(), settings.workspaces[i].name, "", selected, kWorkspaceAccent, 34);
    if (row.response.clicked) {
      show_application_settings = show_application_connections = false;
      terminal_keyboard_captured = false;
      selected_workspace = i;
      selected_terminal.reset();
      selected_agent.reset();
      selected_room = 0;
    }
    if (row.overflow_clicked) ImGui::OpenPopup(("workspace-menu-" + id).c_str());
    if (ImGui::BeginPopup(("workspace-menu-" + id).c_str())) {
      if (ImGui::MenuItem("Rename / workspace settings") || ImGui::MenuItem("Project folder")) {
        selected_workspace = i;
        workspace_settings_open = true;
      }
      if (ImGui::MenuItem("Delete…")) pending_workspace_action = i;
      ImGui::EndPopup();
    }
  }
  // The registrations card of the user's other devices joins here with remote workspaces.

  // The local team of the selected workspace.
  ImGui::Dummy(v(0, 18));
  heading("Team");
  bool any = false;
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    if (terminals[i]->workspace() != selected_workspace) continue;
    any = true;
    const std::string id = "terminal-" + std::to_string(i);
    if (team_card(id.c_str(), terminals[i]->name(),
                  terminals[i]->exited() ? "Exited" : "Running", selected_terminal == i,
                  palette::kAccentPurple)) {
      selected_terminal = i;
      selected_agent.reset();
      show_application_settings = show_application_connections = false;
      terminal_keyboard_captured = false;
    }
  }
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    if (conversations[i]->workspace() != selected_workspace) continue;
    any = true;
    const std::string id = "agent-" + std::to_string(i);
    if (team_card(id.c_str(), conversations[i]->name(), conversations[i]->status_word(),
                  selected_agent == i, palette::kAccentPink)) {
      selected_agent = i;
      selected_terminal.reset();
      show_application_settings = show_application_connections = false;
      terminal_keyboard_captured = false;
    }
  }
  for (std::size_t i = 0; i < settings.conversations.size(); ++i) {
    const auto& saved = settings.conversations[i];
    if (saved.workspace != selected_workspace) continue;
    const bool running = std::any_of(conversations.begin(), conversations.end(),
                                     [&](const auto& c) { return c->agent_id() == saved.agent_id; });
    if (running) continue;
    any = true;
    const std::string id = "saved-" + std::to_string(i);
    // Launching a saved agent joins with the conversations; the card shows it meanwhile.
    team_card(id.c_str(), saved.name, "Saved", false, palette::kHint);
  }
  if (!any) note("No agents in this workspace yet.", 12.0f);

  ImGui::Dummy(v(0, 18));
  for (std::size_t i = 0; i < settings.profiles.size(); ++i) {
    const auto& profile = settings.profiles[i];
    if (profile.workspace != selected_workspace) continue;
    const std::string id = "profile-" + std::to_string(i);
    const RowResult row = sidebar_row(id.c_str(), profile.name, "", false, kLaunchAccent, 30);
    ui::hover_text(row.response, "Review launch settings");
    if (row.overflow_clicked) {
      settings.profiles.erase(settings.profiles.begin() + static_cast<std::ptrdiff_t>(i));
      save_settings_reporting();
      break;
    }
    if (row.response.clicked) {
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

  heading("Conversation history");
  note("Recent 64 provider sessions opened here · independent of kept agents", 11.0f);
  bool any_session = false;
  if (selected_workspace < settings.workspaces.size()) {
    const auto workspace_id = settings.workspaces[selected_workspace].id;
    for (std::size_t k = settings.session_history.size(); k-- > 0;) {
      const auto& record = settings.session_history[k];
      if (record.workspace_id != workspace_id) continue;
      any_session = true;
      const std::string id = "session-" + std::to_string(k);
      const std::string subtitle = std::string(store::provider_kind_label(record.provider)) +
                                   " · " + first_chars(record.session_id, 8);
      // Reopening a recent session joins with the conversations.
      sidebar_row(id.c_str(), record.label, subtitle, false, palette::kAccentCyan);
    }
  }
  if (!any_session)
    note("Provider sessions opened here will appear here, including temporary agents' sessions.",
         11.0f);

  ImGui::Dummy(v(0, 18));
  heading("Local process mode");
  note("Codex coordination is available in conversation mode. Remote/mobile and "
       "application-session tools are not connected.",
       11.5f);
  ImGui::Dummy(v(0, 16));
  ImGui::PopStyleVar();
  ImGui::EndChild();
  ImGui::End();
}

void App::draw_central_area(Frame& f, const ImVec2& min, const ImVec2& max) {
  begin_panel("##central", min, max, v(24, 52));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ui::paint_gradient_rect(dl, min, max, palette::kShellPanel, palette::kShellPanel,
                          palette::kShellGradientBottom, palette::kShellGradientBottom);
  const ImU32 grid = ui::to_imgui(Color::stored(0, 8, 9, 9));
  for (float x = std::floor(min.x / 48.0f) * 48.0f; x <= max.x; x += 48.0f)
    dl->AddLine(v(x, min.y), v(x, max.y), grid);
  for (float y = std::floor(min.y / 48.0f) * 48.0f; y <= max.y; y += 48.0f)
    dl->AddLine(v(min.x, y), v(max.x, y), grid);

  if (show_application_settings) {
    coloured_text(palette::kText, 18.0f, ui::FontFamily::Bold, "Application settings");
    ImGui::Dummy(v(0, 8));
    // The provider accounts and installations join this page with the providers.
    if (ImGui::CollapsingHeader("Campus appearance", ImGuiTreeNodeFlags_DefaultOpen))
      draw_campus_appearance();
  } else if (show_application_connections) {
    coloured_text(palette::kText, 18.0f, ui::FontFamily::Bold, "Application connections");
    // The application connections panel joins here with the connection host.
  } else if (workspace_view == 2) {
    coloured_text(palette::kText, 18.0f, ui::FontFamily::Bold, "Processes & conversations");
    note("Selecting a row opens that agent's inspector. Changing views does not restart "
         "processes.",
         12.0f);
    for (std::size_t i = 0; i < terminals.size(); ++i) {
      if (terminals[i]->workspace() != selected_workspace) continue;
      const std::string label = terminals[i]->name() + " · terminal · " +
                                (terminals[i]->exited() ? "exited" : "running") + "##t" +
                                std::to_string(i);
      if (ImGui::Button(label.c_str())) {
        selected_terminal = i;
        selected_agent.reset();
        terminal_keyboard_captured = false;
      }
    }
  }
  // The campus (view 0), the task boards (1, 3), plans (4) and managers (5) join here
  // with their subsystems.
  ImGui::End();

  // The workspace header overlays the top of the central region, up to the controls.
  const float right = std::min(max.x, f.header_right_limit > 0 ? max.x : max.x);
  if (right > min.x) draw_workspace_header(f, min, v(right, min.y + kTopBarHeight));

  if (create_workspace_dialog_open) draw_create_workspace_dialog();
}

void App::draw_create_workspace_dialog() {
  bool keep_open = true, confirm = false, cancel = false;
  ImGui::SetNextWindowSize(v(420, 0), ImGuiCond_Appearing);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(v(display.x * 0.5f, display.y * 0.4f), ImGuiCond_Appearing,
                          v(0.5f, 0.5f));
  if (ImGui::Begin("Create workspace", &keep_open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::TextUnformatted("Name");
    ImGui::InputText("##new-workspace-name", &new_workspace_name);
    ImGui::TextUnformatted("Project folder");
    ImGui::InputText("##new-workspace-folder", &new_workspace_folder);
    confirm = ImGui::Button("Create");
    ImGui::SameLine();
    cancel = ImGui::Button("Cancel");
  }
  ImGui::End();
  if (confirm) {
    create_workspace_confirmed();
  } else if (cancel || !keep_open) {
    create_workspace_dialog_open = false;
    new_workspace_name.clear();
  }
}

void App::create_workspace_confirmed() {
  const std::string name(store::trim_white_space(new_workspace_name));
  if (name.empty() || name.size() > store::kMaxNameBytes) {
    status = "Enter a workspace name up to 100 bytes";
    return;
  }
  for (const auto& ws : settings.workspaces)
    if (store::equal_ignoring_ascii_case(ws.name, name)) {
      status = "A workspace with that name already exists";
      return;
    }
  const std::string folder(store::trim_white_space(new_workspace_folder));
  if (folder.empty()) {
    status = "Choose a project folder";
    return;
  }
  const store::Settings before = settings;
  store::Workspace ws;
  ws.id = store::next_identity(settings);
  ws.name = name;
  ws.directory = folder;
  for (const auto& [room, desks] :
       {std::pair{"Build", 4}, std::pair{"Review", 4}, std::pair{"Research", 6}}) {
    ws.groups.emplace_back(room);
    ws.group_ids.push_back(store::next_identity(settings));
    ws.seats.push_back(static_cast<std::size_t>(desks));
  }
  settings.workspaces.push_back(std::move(ws));
  if (saving_enabled && !smoke_started && context.settings_file) {
    if (auto saved = context.settings_file->save(settings); !saved) {
      settings = before;
      status = "Could not create workspace: " + saved.error();
      return;
    }
  }
  selected_workspace = settings.workspaces.size() - 1;
  selected_room = 0;
  selected_terminal.reset();
  selected_agent.reset();
  new_workspace_name.clear();
  create_workspace_dialog_open = false;
}

void App::reset_arrangement() {
  if (selected_workspace >= settings.workspaces.size()) return;
  const store::Settings before = settings;
  settings.workspaces[selected_workspace].room_frames.clear();
  if (saving_enabled && context.settings_file) {
    if (auto saved = context.settings_file->save(settings); !saved) {
      settings = before;
      status = "Could not reset arrangement: " + saved.error();
      return;
    }
  }
  campus_view_requested = true;
}

}  // namespace kestrane::app
