// The local task board of a workspace: a plain to-do list kept in the settings document.
// The user writes a task, sends its text as a prompt to one of the workspace's running
// structured agents ("Queued" only records that it was sent) and marks it done after
// reviewing the result. Nothing here is automatic and nothing here draws (the page is
// task_board_view.h).
//
// Every change is a guarded edit: made on a copy, validated, saved whenever saving is
// enabled, and only then kept; a failed save leaves the tasks as they were and returns
// "Could not save workspace: {error}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace_actions.h"
#include "store/settings.h"

namespace kestrane::app {

inline constexpr std::size_t kMaxTaskTitleBytes = 200;
inline constexpr std::size_t kMaxTaskInstructionBytes = 16 * 1024;

namespace task_text {
inline constexpr std::string_view kFormRule =
    "Enter a title up to 200 bytes and instructions up to 16 KiB (500 tasks maximum).";
inline constexpr std::string_view kSelectActive = "Select an active conversation in this workspace";
inline constexpr std::string_view kSelectConversation = "Select a conversation";
}  // namespace task_text

// A conversation as the board sees it.
struct TaskBoardAgent {
  std::string name;
  std::size_t workspace = 0;
  bool exited = false;
};

// Sends a prompt to the conversation at a position; fails with a sentence.
using SendPrompt =
    std::function<std::expected<void, std::string>(std::size_t conversation, const std::string&)>;
// Shows a text on the conversation's status line.
using SetStatusLine = std::function<void(std::size_t conversation, const std::string&)>;

// Appends a task: the title trimmed (its length counted as typed), the instructions as
// typed, state Todo, id one past the largest present. Returns the new id.
std::expected<std::uint64_t, std::string> add_task(store::Settings& settings,
                                                   const Storage& storage, std::size_t workspace,
                                                   std::string_view title,
                                                   std::string_view instructions);

// "Task: {title}\n{description}".
std::string task_prompt(const store::Task& task);

// Sends the task to the conversation at `target`, which must belong to `workspace` and not
// have exited; once the prompt went out the task's title goes on the conversation's
// status line, and the task becomes Queued with the conversation's name as assignee and
// is saved. A failed send changes nothing and returns the conversation's reason.
std::expected<void, std::string> send_task(store::Settings& settings, const Storage& storage,
                                           std::span<const TaskBoardAgent> agents,
                                           std::optional<std::size_t> target,
                                           std::size_t workspace, std::uint64_t task_id,
                                           const SendPrompt& send,
                                           const SetStatusLine& status_line = {});

// Marks every task with the id Done, and saves (also when none has the id).
std::expected<void, std::string> mark_task_done(store::Settings& settings,
                                                const Storage& storage, std::uint64_t task_id);

// Removes every task with the id, keeping the others' order, and saves.
std::expected<void, std::string> remove_task(store::Settings& settings, const Storage& storage,
                                             std::uint64_t task_id);

// The tasks of a workspace in one state, in document order.
std::vector<store::Task> column_tasks(const store::Settings& settings, std::size_t workspace,
                                      store::TaskState state);

// The combo box's shown text: the target's name, or "Select a conversation".
std::string task_target_label(std::span<const TaskBoardAgent> agents,
                              std::optional<std::size_t> target);

}  // namespace kestrane::app
