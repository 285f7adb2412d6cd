/*
 * Adds, sends, completes and removes the tasks held in the settings, and answers the page's
 * questions about them. Each change goes through guarded(), which works on a copy, so an error on
 * the way leaves the caller's settings untouched. Sending is the one change with an effect outside
 * the settings: the prompt goes out first and the task is updated afterwards.
 */
#include "app/task_board.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "store/validation.h"
#include "text/white_space.h"

namespace kestrane::app {
namespace {

// Copy, change, validate, save, keep.
template <class Edit>
std::expected<void, std::string> guarded(store::Settings& settings, const Storage& storage,
                                         Edit&& edit) {
  // The edit sees this copy alone. Iterators into the caller's task list stay valid during the
  // edit but not after the final move.
  store::Settings edited = settings;
  edit(edited);
  // Validation comes before saving, so a document that breaks the rules does not reach storage.
  if (auto valid = store::validate_settings(edited); !valid)
    return std::unexpected(valid.error());
  // With saving switched off the change is still kept, in memory.
  if (storage.saves_always()) {
    if (auto saved = storage.save(edited); !saved)
      return std::unexpected("Could not save workspace: " + saved.error());
  }
  settings = std::move(edited);
  return {};
}

}  // namespace

std::expected<std::uint64_t, std::string> add_task(store::Settings& settings,
                                                   const Storage& storage, std::size_t workspace,
                                                   std::string_view title,
                                                   std::string_view instructions) {
  const std::string_view trimmed = text::trim_white_space(title);
  // The length test uses the untrimmed title: 198 letters followed by 3 spaces are 201 bytes and
  // are refused. The task limit counts the tasks of all workspaces together.
  if (trimmed.empty() || title.size() > kMaxTaskTitleBytes ||
      instructions.size() > kMaxTaskInstructionBytes ||
      settings.tasks.size() >= store::kMaxTasks)
    return std::unexpected(std::string(task_text::kFormRule));
  std::uint64_t largest = 0;
  // Ids 1, 2 and 7 give 8, so the gap left by a removed task is not filled; an empty list gives 1.
  for (const auto& t : settings.tasks) largest = std::max(largest, t.id);
  const std::uint64_t id =
      largest == std::numeric_limits<std::uint64_t>::max() ? largest : largest + 1;
  store::Task task;
  task.id = id;
  task.workspace = workspace;
  task.title = std::string(trimmed);
  task.description = std::string(instructions);
  task.state = store::TaskState::Todo;
  auto done = guarded(settings, storage, [&](store::Settings& s) { s.tasks.push_back(task); });
  if (!done) return std::unexpected(done.error());
  return id;
}

std::string task_prompt(const store::Task& task) {
  return "Task: " + task.title + "\n" + task.description;
}

std::expected<void, std::string> send_task(store::Settings& settings, const Storage& storage,
                                           std::span<const TaskBoardAgent> agents,
                                           std::optional<std::size_t> target,
                                           std::size_t workspace, std::uint64_t task_id,
                                           const SendPrompt& send,
                                           const SetStatusLine& status_line) {
  if (!target || *target >= agents.size() || agents[*target].workspace != workspace ||
      agents[*target].exited)
    return std::unexpected(std::string(task_text::kSelectActive));
  auto task = std::find_if(settings.tasks.begin(), settings.tasks.end(),
                           [&](const store::Task& t) { return t.id == task_id; });
  // A task that is no longer there counts as success, and nothing is sent or saved.
  if (task == settings.tasks.end()) return {};
  // The send precedes the edit, so a refused prompt leaves the task in its old state.
  if (auto sent = send(*target, task_prompt(*task)); !sent) return sent;
  if (status_line) status_line(*target, task->title);
  const std::string assignee = agents[*target].name;
  return guarded(settings, storage, [&](store::Settings& s) {
    for (auto& t : s.tasks) {
      if (t.id != task_id) continue;
      t.state = store::TaskState::Queued;
      t.assignee = assignee;
      break;
    }
  });
}

std::expected<void, std::string> mark_task_done(store::Settings& settings,
                                                const Storage& storage, std::uint64_t task_id) {
  // The task's present state is not checked; the board decides which columns offer this.
  return guarded(settings, storage, [&](store::Settings& s) {
    for (auto& t : s.tasks)
      if (t.id == task_id) t.state = store::TaskState::Done;
  });
}

std::expected<void, std::string> remove_task(store::Settings& settings, const Storage& storage,
                                             std::uint64_t task_id) {
  return guarded(settings, storage, [&](store::Settings& s) {
    std::erase_if(s.tasks, [&](const store::Task& t) { return t.id == task_id; });
  });
}

std::vector<store::Task> column_tasks(const store::Settings& settings, std::size_t workspace,
                                      store::TaskState state) {
  std::vector<store::Task> out;
  for (const auto& t : settings.tasks)
    if (t.workspace == workspace && t.state == state) out.push_back(t);
  return out;
}

std::string task_target_label(std::span<const TaskBoardAgent> agents,
                              std::optional<std::size_t> target) {
  // Workspace and exit are not tested here, so the name of an exited agent can still show;
  // send_task is where such a target is refused.
  if (target && *target < agents.size()) return agents[*target].name;
  return std::string(task_text::kSelectConversation);
}

}  // namespace kestrane::app
