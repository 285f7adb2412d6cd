// The plans page as drawn: the heading, the folder row, warnings and the page's error and
// notice lines, the blocks of drafts left from another folder, the create row, the list of
// plan files and drafts on the left, and the plan editor on the right (the plan's header,
// lifecycle badge and controls, linked tasks, the reading or editing view, and the blocks
// that recover unsaved text when the file changed or vanished).
//
// Drawing touches no file and no index: every control records a PlansPageAction, which the
// page driver (plans/plans_page.h) carries out after the frame. Only the text boxes (the
// new title, the lifecycle texts, the draft) are edited in place, and "Copy folder path"
// sets the notice.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plans_page.h"

namespace kestrane::plans {

struct PlansViewWorkspace {
  std::string directory;
  WorkspaceId id = 0;
  std::span<const GroupId> room_ids;
  std::span<const std::string> room_names;  // in the order of room_ids
};

struct PlansView {
  PlansState& state;
  std::string& plan_lifecycle_text;
  std::string& plan_waiver_text;
  PlansViewWorkspace workspace;
  const PlanIndex& plan_index;
  std::span<const PlanTask> tasks;
  bool writable = false;
  bool manager_ready = false;
  // The plan index's storage error, shown as a warning while changes are refused.
  std::string_view storage_error;
  // Whole seconds since 1970-01-01 UTC for the files' ages; none when the clock is unread.
  std::optional<std::uint64_t> now_seconds;
  // When set, where each control was drawn this frame ({x, y, width, height}), under
  // "plans/{label}" for buttons, "plans/row/{name}" for the list's rows,
  // "plans/row-text/{name}" for their labels as drawn and "plans/row-cut/{name}" for a
  // label shortened to the list, "plans/no-plans" for the line that says the folder holds
  // none, the list's pane within its border ("plans/list-pane"), and what of the list's rows
  // and of the editor is in view ("plans/list-visible", "plans/editor-visible").
  std::map<std::string, std::array<float, 4>>* controls = nullptr;
};

// Draws the page into the current window and returns what the user did, in order.
std::vector<PlansPageAction> show_workspace_plans(PlansView& view);

// The editor pane (called by show_workspace_plans).
void show_plan_editor(PlansView& view, std::vector<PlansPageAction>& actions);

}  // namespace kestrane::plans
