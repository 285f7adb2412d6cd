// The contents of the side bar's navigation rows: title rows that open panels, the
// workspace list with its overflow menu, saved launch settings with their forget control,
// and recent provider sessions. Each function draws one whole `sidebar_row` from plain
// values and reports what the user did; the side bar decides what happens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/cards.h"
#include "ui/widgets.h"

namespace kestrane::ui {

inline constexpr float kWorkspaceRowReserve = 34.0f;
inline constexpr float kLaunchRowReserve = 30.0f;

inline constexpr const char* kReviewLaunchHover = "Review launch settings";
inline constexpr const char* kForgetLaunchHover =
    "Forget saved settings; running processes are untouched";

// Height the title block will take at the current available width.
float title_job_height(std::string_view title, const std::optional<std::string>& subtitle,
                       float reserve);

// A title row ("Application settings", "Application connections", the account row);
// returns the title block's response, which the side bar tests for a click.
Response sidebar_title_row(std::string_view title, const std::optional<std::string>& subtitle,
                           bool selected, Color accent);

struct WorkspaceRowResult {
  bool clicked = false;
  ImRect title;  // where its name was drawn, which a click selects the workspace on
  // The overflow menu entry chosen this frame: 0 rename / settings, 1 project folder,
  // 2 delete.
  std::optional<int> choice;
};
WorkspaceRowResult workspace_row(std::string_view name, bool selected);

// The "×" forget control; sets `forget` when clicked, leaves it alone otherwise.
void show_forget_launch_settings(bool& forget);

struct LaunchRowResult {
  bool clicked = false;
  bool forget = false;
  ImRect row, forget_button;  // where they were drawn, for the window's trace
};
LaunchRowResult launch_settings_row(std::string_view name);

// "{provider} · " followed by the first 8 characters of the session id.
std::string recent_session_subtitle(std::string_view provider_display_name,
                                    std::string_view session_id);
// The same written over `out`.
void write_recent_session_subtitle(std::string& out, std::string_view provider_display_name,
                                   std::string_view session_id);
// "Provider session {id}. Opens temporarily unless you explicitly keep its agent."
std::string recent_session_hover(std::string_view session_id);

bool recent_session_row(std::string_view label, std::string_view session_id,
                        std::string_view provider_display_name);

}  // namespace kestrane::ui
