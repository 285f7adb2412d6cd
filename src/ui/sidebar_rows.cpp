/*
 * Draws the side bar's rows for titles, workspaces, launch settings and recent sessions, each
 * inside sidebar_row() under an id of its own. A row with a button at its right end first measures
 * the title with a reserve, draws it with that same reserve, and then moves the cursor so the
 * button ends at the content edge. Clicks come back as values, and carrying them out is left to
 * the caller. The recent-session row keeps one string between calls to reuse its storage.
 */
#include "ui/sidebar_rows.h"

#include <algorithm>

#include "text/utf8.h"
#include "ui/widgets.h"

namespace kestrane::ui {
namespace {

// Puts the cursor so that an item `width` wide ends at the right edge of the content
// region, on the current row: within the reserve the title block left it, which the item
// spacing after the title need not take (the title's text stops short of its block's end).
void to_right_edge(RowLayout& row, float width, float height) {
  // Must come before the cursor is set: it moves on to the next item of the row and gives the
  // vertical position, of which only x is then replaced.
  row.next(height);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float right = window->ContentRegionRect.Max.x;
  const float title_end = window->DC.CursorPosPrevLine.x;
  // With the content edge at 300, an item 24 wide starts at 276. If the title ends at 290 it
  // starts there instead, running past the edge rather than covering the title.
  ImGui::SetCursorScreenPos(ImVec2(std::max(title_end, right - width), ImGui::GetCursorScreenPos().y));
}

}  // namespace

// Measures against the width left at the cursor, so call it where the title will start and with
// the reserve it will be drawn with. The result is at least 20, even for a short title.
float title_job_height(std::string_view title, const std::optional<std::string>& subtitle,
                       float reserve) {
  const float wrap = title_job_wrap_width(ImGui::GetContentRegionAvail().x, reserve);
  float height = 0.0f;
  for (const TitleJobRow& row : layout_title_job_reused(title, subtitle, wrap)) height += row.height;
  return std::max(height, 20.0f);
}

Response sidebar_title_row(std::string_view title, const std::optional<std::string>& subtitle,
                           bool selected, Color accent) {
  // The id is hashed from the begin and end pointers, so the view needs no terminator. Rows in one
  // id scope need different titles to have different ids.
  ImGui::PushID(title.data(), title.data() + title.size());
  auto [row, title_block] = sidebar_row(selected, accent, [&] {
    return title_subtitle_job(title, subtitle, selected, 0.0f);
  });
  ImGui::PopID();
  (void)row;
  return title_block;
}

WorkspaceRowResult workspace_row(std::string_view name, bool selected) {
  ImGui::PushID(name.data(), name.data() + name.size());
  auto [row, result] = sidebar_row(selected, kRowAccentWorkspace, [&] {
    WorkspaceRowResult r;
    // At least as tall as the 22 given to the menu button below, so a title 20 high gets a row of
    // 22.
    const float height = std::max(title_job_height(name, std::nullopt, kWorkspaceRowReserve), 22.0f);
    RowLayout layout(height, ImGui::GetStyle().ItemSpacing.x);
    layout.next(title_job_height(name, std::nullopt, kWorkspaceRowReserve));
    const Response title = title_subtitle_job(name, std::nullopt, selected, kWorkspaceRowReserve);
    r.clicked = title.clicked;
    r.title = title.rect;
    to_right_edge(layout, 24.0f, 22.0f);
    WorkspaceRowAction action = WorkspaceRowAction::None;
    row_overflow_button(action);
    // The numbers are what the caller receives: 0 renames, 1 is the project folder, 2 deletes.
    // Without a pick, choice keeps its initial value.
    switch (action) {
      case WorkspaceRowAction::Rename: r.choice = 0; break;
      case WorkspaceRowAction::ProjectFolder: r.choice = 1; break;
      case WorkspaceRowAction::Delete: r.choice = 2; break;
      case WorkspaceRowAction::None: break;
    }
    return r;
  });
  ImGui::PopID();
  (void)row;
  return result;
}

void show_forget_launch_settings(bool& forget) {
  // ImGui hides what follows ## but hashes it into the id. The flag is only ever set, so the
  // caller must clear it beforehand.
  if (ImGui::SmallButton("×##forget-launch-settings")) forget = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kForgetLaunchHover);
}

LaunchRowResult launch_settings_row(std::string_view name) {
  ImGui::PushID(name.data(), name.data() + name.size());
  auto [row, result] = sidebar_row(false, kRowAccentLaunch, [&] {
    LaunchRowResult r;
    const float title_h = title_job_height(name, std::nullopt, kLaunchRowReserve);
    // A SmallButton has no vertical frame padding, so it is as high as a text line.
    const float button_h = ImGui::GetTextLineHeight();
    RowLayout layout(std::max(title_h, button_h), ImGui::GetStyle().ItemSpacing.x);
    layout.next(title_h);
    const Response title = title_subtitle_job(name, std::nullopt, false, kLaunchRowReserve);
    hover_text(title, kReviewLaunchHover);
    r.clicked = title.clicked;
    const float button_w = button_width("×");
    to_right_edge(layout, button_w, button_h);
    show_forget_launch_settings(r.forget);
    // Reads the last submitted item, so nothing else may be drawn between the button and this
    // line.
    r.forget_button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return r;
  });
  ImGui::PopID();
  // The row's rectangle is known only after sidebar_row() returns, so it cannot be filled in
  // inside the lambda.
  result.row = row.rect;
  return result;
}

std::string recent_session_subtitle(std::string_view provider_display_name,
                                    std::string_view session_id) {
  std::string s;
  write_recent_session_subtitle(s, provider_display_name, session_id);
  return s;
}

// Replaces the old text but keeps its capacity, so a reused string stops allocating once it is
// long enough. Neither view may point into out, which is overwritten first.
void write_recent_session_subtitle(std::string& out, std::string_view provider_display_name,
                                   std::string_view session_id) {
  out.assign(provider_display_name);
  out += " · ";
  out += text::first_characters(session_id, 8);
}

std::string recent_session_hover(std::string_view session_id) {
  std::string s = "Provider session ";
  s += session_id;
  s += ". Opens temporarily unless you explicitly keep its agent.";
  return s;
}

bool recent_session_row(std::string_view label, std::string_view session_id,
                        std::string_view provider_display_name) {
  // Keyed by the session and not by its label, so two sessions with the same label stay separate.
  ImGui::PushID(session_id.data(), session_id.data() + session_id.size());
  // Written over the last row's subtitle, so that its storage is reused. UI thread only.
  static std::optional<std::string> subtitle;
  // Created on the first call and never reset, since a reset would give up the storage. The text
  // is rewritten for each row, so nothing may hold on to it after the row is drawn.
  if (!subtitle) subtitle.emplace();
  write_recent_session_subtitle(*subtitle, provider_display_name, session_id);
  auto [row, clicked] = sidebar_row(false, kRowAccentHistory, [&] {
    const Response title = title_subtitle_job(label, subtitle, false, 0.0f);
    // The hover sentence is built only while the pointer is on the title, so the other rows do not
    // pay for it.
    if (title.hovered) ImGui::SetTooltip("%s", recent_session_hover(session_id).c_str());
    return title.clicked;
  });
  ImGui::PopID();
  (void)row;
  return clicked;
}

}  // namespace kestrane::ui
