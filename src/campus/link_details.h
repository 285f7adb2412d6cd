// The link details panel at the bottom of the campus: opened by a click on a
// link's route, it shows the link, its current rule (or the default rule of a
// link without one) and the rule editor, and saves the edited rule as one
// command that replaces the workspace's whole graph, based on the revision the
// rule was loaded at. The panel's draft survives a workspace change: it is
// quietly reloaded only while untouched, and an edited draft stays visible
// with a warning so the user can copy it before reopening the link.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "campus/collaboration.h"
#include "actions/action.h"
#include "ui/interact.h"

namespace kestrane::campus {

namespace details_text {
inline constexpr std::string_view kStale =
    "Workspace changed or editing access is unavailable. Reopen the link to edit its current rule.";
inline constexpr std::string_view kLinkGone = "This link no longer exists.";
inline constexpr std::string_view kWarning =
    "Workspace changed or editing access was lost. Close and reopen this link; your draft is "
    "still visible below.";
}  // namespace details_text

// The save check: the command that replaces the link's rule by the draft, or
// the text of the first reason it cannot be saved. Changes nothing.
std::expected<actions::Action, std::string> check_link_rule_editable(const CollaborationView& view,
                                                                  const LinkDetailsState& state);

// The panel's height range in an area `available` high: 100 to 0.6 × available, but
// never so high that less than kReadableCampusHeight is left for the campus; it starts at
// min(that, 280) and its body scrolls. Where even 100 would squeeze the campus, the panel
// floats over the campus's foot instead of taking its height.
inline constexpr float kReadableCampusHeight = 320.0f;
float link_details_max_height(float available);
float link_details_default_height(float available);
bool link_details_floats(float available);

struct LinkDetailsResult {
  std::optional<actions::Action> action;  // a saved rule
  float height = 0;                    // taken from the bottom of the area; 0 when closed or floating
};

// Takes a pending open request, keeps the state in step with the view and
// draws the panel along the bottom of `area` when it is open for the view's
// workspace.
LinkDetailsResult show_link_details_window(const CollaborationView& view, const ImRect& area);

// Whether `hovered` (the toolkit's hovered window) is the details pane as drawn in the
// last frame, or a window inside it or opened from it (its trigger list), while the
// workflow links panel of card `opener` opened that pane.
bool in_link_details_opened_by(const ImGuiWindow* hovered, std::string_view opener);

}  // namespace kestrane::campus
