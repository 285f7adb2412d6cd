/*
 * Draws the title bar's two strips at absolute screen positions, the workspace strip growing
 * rightwards and the window strip leftwards. Each keeps a running x edge that moves past every
 * item by its drawn size plus the common spacing. Clicks and drawn rectangles go back to the
 * caller, and the edges the strips report are what title_bar_drag_area needs to work out the free
 * space between them. The workspace strip claims layout space for the bar, while the window strip
 * puts the cursor back where it found it.
 */
#include "ui/title_bar.h"

#include <algorithm>

#include "ui/fonts.h"
#include "ui/widgets.h"

namespace kestrane::ui {
namespace {


constexpr Color kGlyph = palette::kMuted;
constexpr Color kSeparator = Color::rgb(32, 32, 36);
constexpr Color kAddAgent = Color::rgb(255, 74, 196);

// Centres an item of the given height in the bar: a height of 18 starts (40 - 18) / 2 = 11 below
// bar_top.
void place(float x, float bar_top, float height) {
  ImGui::SetCursorScreenPos(ImVec2(x, bar_top + (kTitleBarHeight - height) * 0.5f));
}

// A 1 × 18 area with a 12-pixel vertical line through its centre.
void paint_separator_at(float x, float bar_top) {
  place(x, bar_top, 18.0f);
  const Response r = allocate(ImVec2(1.0f, 18.0f), 0, Sense::Hover);
  const ImVec2 c = r.rect.GetCenter();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(c.x, c.y - 6.0f), ImVec2(c.x, c.y + 6.0f),
                                      to_imgui(kSeparator), 1.0f);
}

// A label in the hint style, drawn at x; returns its response.
Response hint_label_at(float x, float bar_top, const std::string& text) {
  // Measured before placing, because the vertical centring depends on the text's height.
  const ImVec2 size = text_size(FontFamily::Proportional, kHintTextSize, text);
  place(x, bar_top, size.y);
  const Response r = allocate(size, 0, Sense::Hover);
  draw_text(ImGui::GetWindowDrawList(), FontFamily::Proportional, kHintTextSize, r.rect.Min,
            to_imgui(palette::kHint), text);
  return r;
}

}  // namespace

std::optional<WorkspaceMenuChoice> show_campus_toolbar_menu(WorkspaceMenuRects* rects) {
  std::optional<WorkspaceMenuChoice> chosen;
  for (std::size_t i = 0; i < kWorkspaceMenuItems.size(); ++i) {
    const WorkspaceMenuItem& item = kWorkspaceMenuItems[i];
    const bool clicked = ImGui::MenuItem(item.label);
    // Has to follow MenuItem directly, since Dear ImGui reports the rectangle of the last
    // submitted item.
    if (rects) (*rects)[i] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (clicked) {
      chosen = item.choice;
      ImGui::CloseCurrentPopup();
    }
  }
  return chosen;
}

std::string rooms_label(int rooms) { return std::to_string(rooms) + " rooms"; }
std::string workspace_active_label(int active) { return std::to_string(active) + " active"; }
std::string capacity_label(int active) {
  return std::to_string(active) + "/" + std::to_string(kAgentCapacity) + " active";
}

WorkspaceStripResult show_workspace_actions_menu(const WorkspaceStripInput& input) {
  WorkspaceStripResult result;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float bar_top = start.y;
  float x = start.x;

  // The "⋯" menu button.
  {
    // The font is set before GetFrameHeight so that the height used for centring is that of the
    // button drawn with it. A font size of 15 with the theme's vertical padding of 4 gives 23,
    // placed 8.5 below the bar's top.
    ScopedFont font(FontFamily::Proportional, 15.0f);
    const float h = ImGui::GetFrameHeight();
    place(x, bar_top, h);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(kGlyph));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    const bool open = ImGui::Button("⋯##workspace-actions");
    // Popped before the tooltip and the menu are drawn, so neither inherits the glyph colour or
    // the clear button background.
    ImGui::PopStyleColor(2);
    // Saved at once, because the tooltip and the menu submit items of their own before x is
    // advanced.
    const ImRect button(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    result.menu_rect = button;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kWorkspaceActionsHover);
    // Runs only in the frame of the click; BeginPopup then returns true in each frame until the
    // menu closes. Both calls must be made at the same ID stack level for the name to match.
    if (open) ImGui::OpenPopup("workspace-actions");
    // Applies to the next window begun, so it comes after the tooltip, which is a window too.
    ImGui::SetNextWindowPos(ImVec2(button.Min.x, button.Max.y));
    if (ImGui::BeginPopup("workspace-actions")) {
      {
        ScopedFont body(FontFamily::Proportional, 14.5f);
        // Created only while the menu is open, so an empty optional tells the caller that there
        // are no entry rectangles this frame.
        result.menu_item_rects.emplace();
        result.choice = show_campus_toolbar_menu(&*result.menu_item_rects);
      }
      // Called only when BeginPopup returned true, as Dear ImGui requires.
      ImGui::EndPopup();
    }
    x = button.Max.x + kTitleBarSpacing;
  }

  // "＋ agent".
  {
    ScopedFont font(FontFamily::Proportional, 12.0f);
    const float h = ImGui::GetFrameHeight();
    place(x, bar_top, h);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(kAddAgent));
    result.add_agent_clicked = ImGui::Button("＋ agent##add-agent");
    ImGui::PopStyleColor();
    result.add_agent_rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    x = ImGui::GetItemRectMax().x + kTitleBarSpacing;
  }

  paint_separator_at(x, bar_top);
  x += 1.0f + kTitleBarSpacing;

  const Response rooms = hint_label_at(x, bar_top, rooms_label(input.rooms));
  x = rooms.rect.Max.x + kTitleBarSpacing;
  const Response active = hint_label_at(x, bar_top, workspace_active_label(input.active_agents));
  result.right_edge = active.rect.Max.x;
  // Leave the layout cursor under the bar.
  ImGui::SetCursorScreenPos(start);
  // The items above were placed absolutely, so this one stands for the whole strip in the layout.
  // A start at x = 10 and a right edge of 300 make it 290 × 40.
  ImGui::Dummy(ImVec2(result.right_edge - start.x, kTitleBarHeight));
  return result;
}

WindowStripResult show_window_controls(const WindowStripInput& input,
                                       std::optional<WindowAction>& request, float bar_top) {
  WindowStripResult result;
  const ImVec2 saved = ImGui::GetCursorScreenPos();
  // Taken from the window's content region, so the strip's position does not depend on where the
  // cursor stands.
  float right = ImGui::GetCurrentWindow()->ContentRegionRect.Max.x;

  struct Control {
    WindowControl kind;
    WindowAction action;
    const char* hover;
  };
  // Listed from right to left, so Close sits outermost. The middle slot swaps between Restore and
  // Maximise, which keeps the other two in place when the window state changes.
  const Control controls[] = {
      {WindowControl::Close, WindowAction::Close, "Close"},
      input.maximised ? Control{WindowControl::Restore, WindowAction::Restore, "Restore"}
                      : Control{WindowControl::Maximise, WindowAction::Maximise, "Maximise"},
      {WindowControl::Minimise, WindowAction::Minimise, "Minimise"},
  };
  for (const Control& control : controls) {
    const float x = right - kWindowControlWidth;
    ImGui::SetCursorScreenPos(ImVec2(x, bar_top));
    const Response r = paint_window_control(control.kind);
    hover_text(r, control.hover);
    if (r.clicked) request = control.action;
    right = x - kTitleBarSpacing;
  }

  const std::string capacity = capacity_label(input.active);
  // hint_label_at takes a left edge, so the width is needed first to make the label end at
  // `right`.
  const float capacity_w = text_size(FontFamily::Proportional, kHintTextSize, capacity).x;
  const Response label = hint_label_at(right - capacity_w, bar_top, capacity);
  hover_text(label, kCapacityHover);
  right = label.rect.Min.x - kTitleBarSpacing;

  // Without a label `right` stays as it is, and the separator closes up to the capacity count.
  if (input.update_label) {
    ScopedFont font(FontFamily::Proportional, 12.0f);
    // The suffix is not displayed, but the button's ID is hashed from the whole string, so a
    // changed label also changes the ID.
    const std::string text = *input.update_label + "##update";
    const float w = button_width(text);
    place(right - w, bar_top, ImGui::GetFrameHeight());
    if (ImGui::Button(text.c_str())) result.update_clicked = true;
    result.update_rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    right = ImGui::GetItemRectMin().x - kTitleBarSpacing;
  }

  // The separator is 1 wide and ends at `right`; its left side is the strip's reported edge.
  paint_separator_at(right - 1.0f, bar_top);
  result.left_edge = right - 1.0f;
  ImGui::SetCursorScreenPos(saved);
  return result;
}

std::optional<ImRect> title_bar_drag_area(float workspace_right, float window_left, float bar_top) {
  const float left = workspace_right + 1.0f, right = window_left - 1.0f;
  // Edges at 300 and 314 leave 301 to 313, exactly 12, which is accepted; 300 and 313 leave 11 and
  // give none. Overlapping strips make the width negative and also give none.
  if (right - left < 12.0f) return std::nullopt;
  return ImRect(left, bar_top, right, bar_top + kTitleBarHeight);
}

}  // namespace kestrane::ui
