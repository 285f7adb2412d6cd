// One handoff route carried out for one task, as the manager responsible for its
// destination: a review request (the destination becomes the reviewer and gets a review
// delivery), a correction (the task goes back to its assignee through assign_task) or the
// next stage (a new task for the destination, created and assigned through the command
// path). The texts embed whole task records; when one would pass its bound the record is
// replaced by a note naming the task, and a next stage's source description is cut.
#include <algorithm>
#include <limits>

#include "manager/engine/brief.h"
#include "manager/engine/deliveries.h"
#include "manager/engine/engine.h"
#include "manager/engine/handoffs.h"
#include "manager/engine/roles.h"
#include "manager/formats/checks.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "text/utf8.h"

namespace kestrane::manager {
namespace {


constexpr std::string_view kOutsideScope = "Actor cannot operate outside its manager scope";
constexpr std::size_t kMaxTitleBytes = 200;
// Room kept in an assignment after its brief for the question and submit lines.
constexpr std::size_t kAssignmentLinesReserve = 2048;

std::string too_large_to_embed(std::size_t bytes, TaskId task) {
  return "too large to embed (" + std::to_string(bytes) + " bytes); read task " + std::to_string(task) +
         " with kestrane_inspect";
}

std::string_view stage_name(std::optional<store::Specialty> role) {
  if (!role) return "Next stage";
  return store::specialty_caption(role);
}

Outcome<std::optional<TaskId>> review_request(ManagerSnapshot& s, const ManagedTask& source, const store::LinkRule& rule,
                                              std::uint64_t now_ms) {
  const AgentId destination = rule.link.to;
  if (source.assignee_id == destination) return refuse("Handoff cannot assign self-review");
  auto it = std::find_if(s.tasks.begin(), s.tasks.end(), [&](const ManagedTask& t) { return t.id == source.id; });
  it->reviewer_id = destination;
  it->revision = it->revision == std::numeric_limits<std::uint64_t>::max() ? it->revision : it->revision + 1;
  const ManagedTask& task = *it;
  std::string head = "Review task " + std::to_string(task.id) + ": " + task.title + ". Expected task revision " +
                     std::to_string(task.revision) +
                     ". Inspect its complete result/evidence and pinned implementation spec. Record accept or changes "
                     "requested with kestrane_task with command op=review_result (task_id, expected_task_revision, "
                     "accept, rationale); do not submit a worker result or forward manually. Route instructions: " +
                     rule.text + "\nAuthoritative task record: ";
  std::string record = write_record_json(task);
  if (head.size() + record.size() > kMaxPayloadBytes) record = too_large_to_embed(record.size(), task.id);
  head += record;
  auto queued = enqueue_delivery(s, task.workspace_id, destination, task.id, task.attempt, DeliveryKind::Review,
                                 std::move(head), std::nullopt, now_ms);
  if (!queued) return std::unexpected(queued.error());
  return std::optional<TaskId>();
}

// The description of a next-stage task, within what its creation and assignment accept:
// the description bound, and the assignment brief with room for its closing lines.
std::string next_stage_description(const ManagedTask& source, const store::LinkRule& rule, std::string_view stage,
                                   const ManagedTask& draft) {
  const std::string first = "Continue accepted task " + std::to_string(source.id) + " under the destination's " +
                            std::string(stage) + " role.\nRoute instructions: " + rule.text +
                            "\nSource objective (context, not a request to repeat completed work): ";
  const std::string middle =
      "\nRead the source task's accepted result, evidence and linked plans before starting. Preserve that completed "
      "task.\nAccepted source record: ";
  const std::string record = write_record_json(source);
  ManagedTask empty = draft;
  empty.description.clear();
  const std::size_t brief_without = compose_assignment_brief(empty, 1, 2, std::nullopt).size();
  const std::size_t gate = kAssignmentGateBytes - std::min(kAssignmentGateBytes, brief_without + kAssignmentLinesReserve);
  const std::size_t limit = std::min<std::size_t>(kMaxTextBytes, gate);
  auto joined = [&](std::string_view objective, std::string_view embedded) {
    return first + std::string(objective) + middle + std::string(embedded);
  };
  std::string text = joined(source.description, record);
  if (text.size() <= limit) return text;
  const std::string note = too_large_to_embed(record.size(), source.id);
  text = joined(source.description, note);
  if (text.size() <= limit) return text;
  const std::size_t fixed = first.size() + middle.size() + note.size();
  const std::size_t room = limit > fixed ? limit - fixed : 0;
  return joined(text::utf8_prefix(source.description, room), note);
}

Outcome<std::optional<TaskId>> next_stage(ManagerSnapshot& s, AgentId manager, const ManagedTask& source,
                                          const store::LinkRule& rule, std::uint64_t now_ms) {
  const AgentId destination = rule.link.to;
  const auto agent = std::find_if(s.agents.begin(), s.agents.end(), [&](const AgentRecord& a) { return a.id == destination; });
  const GroupId group = agent->group_id;
  const ManagerRecord* role = find_manager_role(s, manager);
  if (!scope_covers(role->scope, source.workspace_id, group)) return refuse(kOutsideScope);
  const std::string_view stage = stage_name(rule.link.to_role);
  // A stage prefix on a long title would pass the title bound: cut at a character.
  std::string title = std::string(stage) + ": " + source.title;
  title = std::string(text::utf8_prefix(title, kMaxTitleBytes));
  CreateTaskCommand create;
  create.title = title;
  create.acceptance_criteria = "Complete the " + std::string(stage) + " stage described by the route. Preserve source task " +
                               std::to_string(source.id) + " and its accepted evidence. Submit new stage evidence for "
                               "independent review.";
  create.group_id = group;
  create.dependencies = {source.id};
  ManagedTask draft;
  draft.id = s.next_id;
  draft.title = create.title;
  draft.acceptance_criteria = create.acceptance_criteria;
  create.description = next_stage_description(source, rule, stage, draft);
  auto created = apply_manager_command(s, manager, create, now_ms);
  if (!created) return std::unexpected(created.error());
  const ManagedTask& made = s.tasks.back();
  const TaskId id = made.id;
  AssignTaskCommand assign{id, made.revision, destination};
  auto assigned = apply_manager_command(s, manager, assign, now_ms);
  if (!assigned) return std::unexpected(assigned.error());
  return std::optional<TaskId>(id);
}

}  // namespace

Outcome<std::optional<TaskId>> dispatch_handoff(ManagerSnapshot& s, AgentId manager, const ManagedTask& task,
                                                const store::LinkRule& rule, std::uint64_t now_ms) {
  const ManagerRecord* role = find_manager_role(s, manager);
  if (!role || !scope_covers(role->scope, task.workspace_id, task.group_id)) return refuse(kOutsideScope);
  switch (rule.trigger) {
    case store::RuleTrigger::WorkReady: return review_request(s, task, rule, now_ms);
    case store::RuleTrigger::ChangesRequested: {
      if (task.assignee_id != rule.link.to) return refuse("Correction route must return to this task's original assignee");
      auto assigned = apply_manager_command(s, manager, AssignTaskCommand{task.id, task.revision, rule.link.to}, now_ms);
      if (!assigned) return std::unexpected(assigned.error());
      return std::optional<TaskId>();
    }
    case store::RuleTrigger::Approved: return next_stage(s, manager, task, rule, now_ms);
    case store::RuleTrigger::Custom:
    case store::RuleTrigger::Blocked: break;
  }
  return refuse("Only typed task transitions may transfer work");
}

}  // namespace kestrane::manager
