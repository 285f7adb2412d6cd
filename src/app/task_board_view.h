// The task board page drawn in the central area: the form for a new task, the choice of
// the conversation tasks are sent to, and three columns (to do, queued, done) of task
// cards. The page draws from a copy of the tasks taken before the columns and applies the
// buttons through task_board.h in the same frame, so a change shows from the next frame.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/task_board.h"
#include "imgui_internal.h"

namespace kestrane::app {

struct TaskBoardPage {
  store::Settings& settings;
  const Storage& storage;
  std::size_t workspace;
  std::string& title_input;
  std::string& instructions_input;
  std::optional<std::size_t>& target;
  std::span<const TaskBoardAgent> agents;
  const SendPrompt& send;
  const SetStatusLine& status_line;
  // Says why a button's change was refused or undone, in the window's status line.
  std::function<void(std::string text)> refused;
  // Where a control or a column's visible area was drawn (the window's trace); may be empty.
  std::function<void(std::string_view name, const ImRect& rect)> note_area = {};
};

void show_task_board(TaskBoardPage& page);

}  // namespace kestrane::app
