// Worker reports and steps: the check every report of a worker passes (the task's current
// assignee, at its current attempt, at a revision it has seen, while the task is queued
// or running), the one assignment an agent may report against when it names none, the
// declaration and update of an attempt's steps, moving a task's text field out to a plan
// file and back inline, and the list of an agent's supervisors.
//
// Pure changes of the snapshot; a refused operation changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manager/engine/engine.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"
#include "plans/records.h"

namespace kestrane::manager {

inline constexpr std::size_t kMaxDeclaredSteps = 16;
inline constexpr std::size_t kMaxStepLabelBytes = 120;

// The position of the task in the list, or the first broken rule's text.
Outcome<std::size_t> check_worker_report(std::span<const ManagedTask> tasks, AgentId caller, TaskId task,
                                         std::uint32_t attempt, std::uint64_t expected_revision);

// The task's current revision, for a report that passes the check.
Outcome<std::uint64_t> current_report_revision(const ManagerSnapshot& snapshot, AgentId caller, TaskId task,
                                               std::uint32_t attempt, std::uint64_t expected_revision);

struct ReportableAssignment {
  TaskId task_id = 0;
  std::uint32_t attempt = 0;
  std::uint64_t revision = 0;
  bool operator==(const ReportableAssignment&) const = default;
};
// The agent's one queued or running assignment.
Outcome<ReportableAssignment> find_reportable_assignment(const ManagerSnapshot& snapshot, AgentId agent);

// A journal's summary is the TaskStepProgress the report tool answers with
// (manager/commands.h): the attempt, the step counts by state, the steps that carry a
// change time with the first and last of those times, and the journal's claims flag.
using TaskStepSummary = TaskStepProgress;

const TaskStepJournal* find_task_step_journal(const ManagerSnapshot& snapshot, TaskId task, std::uint32_t attempt);
// The summary of the task's current attempt, when the task and that journal exist.
std::optional<TaskStepSummary> task_step_summary(const ManagerSnapshot& snapshot, TaskId task);

// Declares the attempt's steps (trimmed labels, in order); the journal's summary.
Outcome<TaskStepSummary> declare_task_steps(ManagerSnapshot& snapshot, AgentId caller, TaskId task,
                                            std::uint32_t attempt, std::uint64_t expected_revision,
                                            std::span<const std::string> labels);

// Sets one step's state (counted from 0); the summary after the change.
Outcome<TaskStepSummary> update_task_step(ManagerSnapshot& snapshot, AgentId caller, TaskId task,
                                          std::uint32_t attempt, std::uint64_t expected_revision,
                                          std::uint64_t step_index, TaskStepState state, std::uint64_t now_ms);

// Puts a field's text back inline and clears its plan reference. An agent must be a
// manager over the task's room; the user passes.
Outcome<void> reinline_task_field(ManagerSnapshot& snapshot, ManagerActor actor, TaskId task,
                                  std::uint64_t expected_revision, TaskField field, std::string_view text);

// Empties a field and points it at the plan file written for it. Same authority as
// above; all or nothing, the snapshot validated.
Outcome<void> move_task_field_record(ManagerSnapshot& snapshot, ManagerActor actor, TaskId task,
                                     std::uint64_t expected_revision, TaskField field,
                                     const plans::PlanFieldReference& reference);

// The managers over the agent and the reviewers of its tasks that are active agents of
// its workspace, in order; empty for an inactive agent.
std::vector<AgentId> collect_agent_supervisors(const ManagerSnapshot& snapshot, AgentId agent);

}  // namespace kestrane::manager
