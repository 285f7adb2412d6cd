// What the task detail, the task form, the cancellation window and the Managers page show
// and send, without drawing; the snapshot gauge, the save status and the turn context's
// event entries. Commands the views build are applied to a real engine where the answer
// matters.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "json/record.h"
#include "manager/formats/event_entries.h"
#include "manager/formats/queries.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/view/manager_panel_model.h"
#include "manager/view/task_detail_model.h"
#include "manager/view/task_presentation.h"
#include "manager/view/view_gauge.h"

namespace kestrane::manager {
namespace {

using S = ManagedTaskState;
using testing::kNow;
constexpr WorkspaceId kW = 1;
constexpr GroupId kRoom = 10;

// Every task gets the room kRoom, even when its workspace is another one, so tests that filter by
// workspace cannot pass by looking at the room.
ManagedTask task(TaskId id, S state, WorkspaceId workspace = kW) {
  ManagedTask t;
  t.id = id;
  t.workspace_id = workspace;
  t.group_id = kRoom;
  t.state = state;
  t.title = "Task " + std::to_string(id);
  // Ten times the id gives each task its own revision. An expected 30 in a command therefore shows
  // that it was read from task 3.
  t.revision = id * 10;
  t.attempt = 1;
  return t;
}

store::Workspace workspace_record() {
  store::Workspace w;
  w.id = kW;
  // Names and ids are matched by position: room 10 is "Build" and room 11 is "Review".
  w.groups = {"Build", "Review"};
  w.group_ids = {kRoom, 11};
  return w;
}

// --- the task form and the engine's answers ---------------------------------------------

class TaskFormEngine : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the room is added to a new snapshot each
  // time and tasks do not carry over between tests.
  void SetUp() override { testing::add_group(snapshot, kRoom, kW, "Build"); }
  Outcome<CommandSuccess> create(const TaskDraft& draft) {
    // Applying a command adds to snapshot.tasks, so the index is built again on every call; one
    // kept from an earlier call would not know the newer tasks.
    const TaskIndex index = index_tasks(snapshot.tasks);
    return apply_manager_command(snapshot, std::nullopt, create_task_command(draft, snapshot.tasks, index), kNow);
  }
  ManagerSnapshot snapshot = fresh_manager_snapshot();
};

TEST_F(TaskFormEngine, PrerequisitesGoOutAscendingAndLimitsAreTheEngines) {
  TaskDraft draft;
  draft.room = kRoom;
  draft.description = "Do it";
  draft.acceptance_criteria = "Done";
  // Seven tasks are made through the real engine, so their ids are those the engine gave them. The
  // checks below read the ids from the snapshot and assume no numbers.
  for (const char* title : {"A", "B", "C", "D", "E", "F", "G"}) {
    draft.title = title;
    const auto created = create(draft);
    ASSERT_TRUE(created) << title << ": " << created.error();
  }
  const TaskId a = snapshot.tasks[0].id;
  TaskDraft deps;
  deps.room = kRoom;
  deps.title = "depends";
  // Chosen in the order 6, 2, 4 and expected as 2, 4, 6: the order of clicks must not reach the
  // command.
  for (int i : {6, 2, 4}) deps.prerequisites.insert(snapshot.tasks[i].id);
  const auto command = std::get<CreateTaskCommand>(create_task_command(deps, snapshot.tasks, index_tasks(snapshot.tasks)));
  EXPECT_EQ(command.dependencies,
            (std::vector<TaskId>{snapshot.tasks[2].id, snapshot.tasks[4].id, snapshot.tasks[6].id}));
  // The draft names no reviewer, and the command leaves the field empty instead of sending an id
  // of 0.
  EXPECT_FALSE(command.reviewer_id);

  deps.parent = a;
  const auto with_parent =
      std::get<CreateTaskCommand>(create_task_command(deps, snapshot.tasks, index_tasks(snapshot.tasks)));
  // The command carries the parent's revision as it was when the form was sent, next to the parent
  // itself.
  EXPECT_EQ(with_parent.expected_parent_revision, snapshot.tasks[0].revision);

  // The copy keeps the valid room, instructions and criteria of the last draft, so the title is
  // the only thing the engine can object to.
  TaskDraft long_title = draft;
  long_title.title = std::string(201, 't');
  // substr counts bytes: the text up to the space after "bytes" is 21 long and the middle dot
  // takes two in UTF-8, which makes 23.
  EXPECT_EQ(draft_bytes_line(long_title).substr(0, 23), "Title: 201/200 bytes ·");
  const auto refused = create(long_title);
  ASSERT_FALSE(refused);
  // The engine's bounds check answers before its task limits do.
  EXPECT_EQ(refused.error(), "Manager command contains an empty or oversized field");

  TaskDraft accented;
  // One character but two bytes in UTF-8. The line must count bytes, since the limit is in bytes.
  accented.title = "é";
  EXPECT_EQ(draft_bytes_line(accented).substr(0, 18), "Title: 2/200 bytes");
}

TEST(TaskForm, DraftRoomFollowsTheWorkspace) {
  TaskDraft draft;
  draft.room = 99;
  const GroupId rooms[] = {4, 5};
  // Room 99 is not in the list, so the first one, 4, replaces it. Room 5 is in the list and is
  // kept, and an empty list gives 0, meaning no room.
  settle_draft_room(draft, rooms);
  EXPECT_EQ(draft.room, 4u);
  draft.room = 5;
  settle_draft_room(draft, rooms);
  EXPECT_EQ(draft.room, 5u);
  settle_draft_room(draft, {});
  EXPECT_EQ(draft.room, 0u);
}

// The engine refuses a blank or oversized text without naming it; the form names the
// first one, in the engine's order.
TEST(TaskForm, TheFieldTheEngineRefusesIsNamed) {
  // Some rows break more than one rule to fix the order. A 201-byte title with empty instructions
  // and criteria names the title, and oversized instructions with empty criteria name the
  // instructions.
  struct Case {
    std::string title, description, acceptance;
    std::optional<std::string> problem;
  };
  const std::string wide(65537, 'x');
  const Case cases[] = {
      {"T", "D", "C", std::nullopt},
      {std::string(200, 't'), std::string(65536, 'd'), "C", std::nullopt},
      {std::string(201, 't'), "", "", "the title is 201 bytes, over 200"},
      {" \t\n", "D", "C", "the title is empty"},
      {"T", "", "C", "the instructions are empty"},
      {"T", wide, "", "the instructions are 65537 bytes, over 65536"},
      {"T", "D", "   ", "the acceptance criteria are empty"},
      {"T", "D", wide, "the acceptance criteria are 65537 bytes, over 65536"},
  };
  for (const Case& c : cases) {
    TaskDraft draft;
    draft.title = c.title;
    draft.description = c.description;
    draft.acceptance_criteria = c.acceptance;
    // Failures print the lengths and not the texts, which can be over 64 KiB.
    EXPECT_EQ(draft_field_problem(draft), c.problem) << c.title.size() << " " << c.description.size();
    // Exactly the drafts the engine's bounds refuse.
    CreateTaskCommand command;
    command.title = c.title;
    command.description = c.description;
    command.acceptance_criteria = c.acceptance;
    // Ties the form's wording to the engine's check: if a limit changed in one of them alone, the
    // 200/201 or 65536/65537 rows would no longer agree.
    EXPECT_EQ(validate_manager_command_bounds(command).has_value(), !c.problem) << c.title.size();
  }
}

TEST(Amendment, TheFieldTheEngineRefusesIsNamed) {
  struct Case {
    std::string description, acceptance, reason;
    // When set, the task takes its instructions from a plan reference. An empty draft text is then
    // no problem, because the command does not contain it.
    bool description_pinned;
    std::optional<std::string> problem;
  };
  const std::string wide(65537, 'x');
  const Case cases[] = {
      {"D", "C", "why", false, std::nullopt},
      {"D", "C", std::string(2001, 'r'), false, "the reason is 2001 bytes, over 2000"},
      {"", "C", "why", false, "the instructions are empty"},
      {"", "C", "why", true, std::nullopt},  // pinned instructions are not sent
      {"D", " ", "why", false, "the acceptance criteria are empty"},
      {"D", wide, "why", false, "the acceptance criteria are 65537 bytes, over 65536"},
  };
  for (const Case& c : cases) {
    ManagedTask t = task(5, S::Todo);
    // The pinned task has a reference and no text of its own, so the check has to look at the task
    // as well as the draft.
    if (c.description_pinned) {
      t.description.clear();
      t.description_ref = plans::PlanFieldReference{};
    }
    TaskAmendmentDraft draft;
    draft.description = c.description;
    draft.acceptance_criteria = c.acceptance;
    draft.base_revision = t.revision;
    EXPECT_EQ(amendment_field_problem(draft, t, c.reason), c.problem) << c.description.size();
    // Exactly the amendments the engine's bounds refuse as a field.
    const auto bounds = validate_manager_command_bounds(amendment_command(draft, t, c.reason, 1));
    // The bounds check can also refuse for other reasons, so only its field refusal is counted as
    // the engine's side of the comparison.
    EXPECT_EQ(!bounds && bounds.error() == kCommandFieldRefusal, c.problem.has_value()) << c.description.size();
  }
}

// --- the detail --------------------------------------------------------------------------

TEST(TaskDetail, ActionsByState) {
  struct Case {
    S state;
    bool assign, review, cancel;
  };
  // Review is open in AwaitingReview alone. Failed and Cancelled can be assigned again but have
  // nothing left to cancel, Done allows none of the three, and Uncertain can be cancelled but not
  // assigned.
  const Case cases[] = {
      {S::Todo, true, false, true},         {S::ChangesRequested, true, false, true},
      {S::Running, false, false, true},     {S::Uncertain, false, false, true},
      {S::AwaitingReview, false, true, true}, {S::Cancelling, false, false, true},
      {S::Done, false, false, false},       {S::Failed, true, false, false},
      {S::Cancelled, true, false, false},   {S::Blocked, true, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(can_assign(c.state), c.assign) << task_state_name(c.state);
    EXPECT_EQ(can_review(c.state), c.review) << task_state_name(c.state);
    EXPECT_EQ(can_cancel(c.state), c.cancel) << task_state_name(c.state);
  }
  // The label depends on where the result came from. A task without a result gets the plain
  // wording, then the same task is given a harvested result and a legacy one.
  ManagedTask t = task(1, S::AwaitingReview);
  EXPECT_EQ(accept_label(t), "Accept result");
  t.result = TaskResult{"", {}, false, SessionHarvested{1, 1, 2}};
  EXPECT_EQ(accept_label(t), "Accept harvested narration");
  t.result->provenance = LegacyUnknown{};
  EXPECT_EQ(accept_label(t), "Accept legacy result");
  EXPECT_FALSE(has_reason(" \n\t"));
  EXPECT_TRUE(has_reason(" x "));
  // A clock value before the epoch becomes 0; a plain conversion to unsigned would turn -5 into a
  // huge time.
  EXPECT_EQ(recorded_at_seconds(-5), 0u);

  const auto reopen = std::get<TaskLifecycleCommand>(reopen_command(t, "again", 1767225600));
  EXPECT_EQ(reopen.expected_task_revision, t.revision);
  EXPECT_EQ(reopen.recorded_at, 1767225600u);
}

TEST(TaskDetail, PrerequisiteAndLinkedPlanRows) {
  // Task 2 is in workspace 5 while the task that needs it is in workspace 1. The row must still
  // show its title and state, so the lookup covers all tasks.
  std::vector<ManagedTask> tasks = {task(1, S::Done), task(2, S::Running, 5)};
  ManagedTask t = task(3, S::Todo);
  t.dependencies = {2, 42};
  const auto rows = prerequisite_rows(t, tasks, index_tasks(tasks));
  // Task 42 is not in the list: the row falls back to "task 42" with no state, and the
  // prerequisite is not dropped.
  EXPECT_EQ(rows, (std::vector<PrerequisiteRow>{{"Task 2", 2, S::Running}, {"task 42", 42, std::nullopt}}));

  plans::PlanIndex index;
  plans::PlanMetadata meta;
  meta.workspace_id = kW;
  meta.name = "spec.md";
  meta.metadata_revision = 3;
  meta.last_seen_title = "";
  index.plans.push_back(meta);
  // The link is pinned to a revision of all a's while the catalogue below reports all b's, so the
  // row counts as drifted. The chips show just the first eight characters.
  plans::PlanLink spec{"spec.md", plans::PlanLinkRole::ImplementationSpec, plans::PlanLinkRequirement::Required,
                       "aaaaaaaaaaaaaaaa", 3, 1};
  plans::PlanLink gone = spec;
  // A copy under another name, found neither in the index nor in the catalogue. It keeps the
  // ImplementationSpec role, so two links now have that role.
  gone.name = "gone.md";
  t.plan_links = {spec, gone};
  plans::PlanCatalogSnapshot catalog;
  plans::PlanSummary summary;
  summary.name = "spec.md";
  summary.revision = "bbbbbbbbbbbbbbbb";
  catalog.plans.push_back(summary);
  // The value is the plan's position in catalog.plans, so 0 has to match the one summary pushed
  // above.
  catalog.index.emplace("spec.md", 0);
  const auto links = linked_plan_rows(t, index, &catalog);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(linked_plan_chip(links[0], false), (ChipText{"≠", "drifted · now bbbbbbbb / metadata 3", view_colour::kAmber}));
  EXPECT_EQ(linked_plan_chip(links[1], false).text, "missing · last seen gone.md @ unknown");
  // The same row under a true flag reads as still loading, since a plan not found yet may just not
  // have been read.
  EXPECT_EQ(linked_plan_chip(links[1], true).text, "reading plans…");
  EXPECT_EQ(spec_chip(links[0].drift, false).text, "drifted from its pinned revision · now bbbbbbbb");
  EXPECT_EQ(linked_plan_label(spec), "spec.md · ImplementationSpec · Required");
  // The first of the two links with this role is chosen. The result points into links, so it is
  // valid only while that vector exists unchanged.
  EXPECT_EQ(implementation_spec_row(links), &links[0]);
}

TEST(TaskDetail, ProgressAndHistoryTexts) {
  TaskStepSummary summary;
  summary.done = 3;
  summary.total = 3;
  EXPECT_EQ(step_progress(summary), (StepProgress{true, view_colour::kGreen, 1.0f, "3 of 3 steps done"}));
  // No steps gives 0 done of 0. The fraction must be 0 and not a division by zero, and equal
  // counts must not pass for completion here.
  summary = {};
  EXPECT_EQ(step_progress(summary), (StepProgress{false, view_colour::kCyan, 0.0f, "0 of 0 steps done"}));

  TaskStepJournal journal;
  // One step left in progress selects the wording that goes on with "while". Setting it back to
  // NotStarted selects the other, even though the first step is done.
  journal.steps = {{"a", TaskStepState::Done, {}}, {"b", TaskStepState::InProgress, {}}};
  ManagedTask uncertain = task(1, S::Uncertain);
  EXPECT_TRUE(uncertain_journal_warning(uncertain, journal)->starts_with("This attempt ended without a durable outcome while"));
  journal.steps[1].state = TaskStepState::NotStarted;
  EXPECT_TRUE(uncertain_journal_warning(uncertain, journal)->starts_with("This attempt ended without a durable outcome. How"));
  // The journal is the same; the Failed state alone means there is no warning, because the outcome
  // of that attempt is known.
  EXPECT_FALSE(uncertain_journal_warning(task(2, S::Failed), journal));

  CancellationRecord record{"User", "stop", 100, S::Running, std::nullopt, std::nullopt};
  EXPECT_EQ(cancellation_heading(record), "Cancelled by User from running");
  EXPECT_EQ(cancellation_request_line(record), "requested at 100");
  record.completed_at = 105;
  EXPECT_EQ(cancellation_request_line(record), "requested at 100 · completed at 105");
  EXPECT_EQ(earlier_cancellation_line(record), "User from running at 100 — stop");
  TaskAmendmentRecord amendment;
  amendment.actor = "User";
  amendment.prior_revision = 2;
  amendment.new_revision = 3;
  // Only the new description digest is set. It is cut to eight characters, and each of the three
  // missing ones reads "unknown".
  amendment.new_description_digest = "0123456789abcdef";
  EXPECT_EQ(amendment_heading(amendment), "r2 → r3 by User");
  EXPECT_EQ(amendment_digests(amendment), "digests unknown → 01234567 · unknown → unknown");
}

TEST(Cancellation, DependentsAndCommands) {
  // C depends on B, B on A; B is done. D depends on A in another workspace.
  std::vector<ManagedTask> tasks = {task(1, S::Running), task(2, S::Done), task(3, S::Todo), task(4, S::Todo, 9),
                                    task(5, S::Queued)};
  tasks[1].dependencies = {1};
  tasks[2].dependencies = {2};
  tasks[3].dependencies = {1};
  tasks[4].dependencies = {1};
  const auto dependents = unfinished_dependents(tasks, tasks[0]);
  // The result holds positions in the list and not ids: 2 and 4 are tasks 3 and 5. The walk passes
  // through finished task 2 to reach task 3, leaves task 2 itself out, and does not take task 4
  // from the other workspace.
  EXPECT_EQ(dependents, (std::vector<std::size_t>{2, 4}));
  EXPECT_TRUE(unfinished_dependents(tasks, tasks[2]).empty());

  // The task itself comes first, then its dependents. The reason is trimmed from " stop " to
  // "stop", and the first command carries the 7 passed in, not the task's own revision of 10.
  const auto commands = cancellation_commands(tasks[0], 7, " stop ", true, tasks, 1767225600);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], (CancelTaskCommand{1, 7, "stop", 1767225600}));
  EXPECT_EQ(commands[1].task_id, 3u);
  // A dependent's revision is read from the task list, so task 3 gives 30.
  EXPECT_EQ(commands[1].expected_task_revision, 30u);
  EXPECT_EQ(commands[2].task_id, 5u);
  EXPECT_EQ(cancellation_commands(tasks[0], 7, "x", false, tasks, 0).size(), 1u);
  EXPECT_EQ(cancellation_stopped_text(5, "Task revision changed"),
            "Cancellation stopped at task 5: Task revision changed. Earlier requests remain applied; refresh before "
            "retrying.");
}

TEST(Amendment, DraftsKeepTheirRevisionAndSkipPinnedFields) {
  std::map<TaskId, TaskAmendmentDraft> drafts;
  ManagedTask t = task(1, S::Todo);
  t.description = "old";
  t.acceptance_criteria = "crit";
  // The reference stays valid during the later calls, because std::map does not move its entries.
  TaskAmendmentDraft& draft = task_amendment_draft_entry(drafts, t);
  EXPECT_EQ(draft, (TaskAmendmentDraft{"old", 10, "crit"}));
  draft.description = "new";
  // The task moves on to revision 11 while the draft is open. Asking for the entry again must
  // return the edited text and must not fill it from the task a second time.
  t.revision = 11;
  EXPECT_EQ(task_amendment_draft_entry(drafts, t).description, "new");  // kept, stale
  EXPECT_NE(task_amendment_draft_entry(drafts, t).base_revision, t.revision);
  t.description_ref = plans::PlanFieldReference{};
  auto command = std::get<AmendTaskCommand>(amendment_command(draft, t, "why", 1767225600));
  // The command names revision 10, which the text was written against, although the task is at 11.
  // Sending the current one would hide that the draft is stale.
  EXPECT_EQ(command.expected_task_revision, 10u);
  // The instructions have since become a plan reference, so the edited text "new" is left out
  // while the criteria are still sent.
  EXPECT_FALSE(command.description);
  EXPECT_EQ(command.acceptance_criteria, "crit");
  EXPECT_EQ(command.recorded_at, 1767225600u);
  // Reloading discards the edit and takes both text and revision from the task, so the draft is no
  // longer stale.
  reload_amendment_draft(draft, t);
  EXPECT_EQ(draft.base_revision, 11u);
  EXPECT_EQ(draft.description, "old");

  PlanLinkForm form{true, 5, "x.md", plans::PlanLinkRole::Evidence, plans::PlanLinkRequirement::Supporting};
  // The form was left filled in for task 5. Opening it for task 6 clears the name and resets the
  // role and requirement, so no choice made for one task is carried into another.
  open_link_form(form, 6);
  EXPECT_EQ(form, (PlanLinkForm{true, 6, "", plans::PlanLinkRole::ImplementationSpec,
                                plans::PlanLinkRequirement::Required}));
  EXPECT_EQ(plans::plan_link_role_label(form.role), "ImplementationSpec");
  EXPECT_EQ(plan_role_choice_label(form.role), "Implementation spec");
}

// --- the Managers page -------------------------------------------------------------------

TEST(ManagerPanel, PickerLists) {
  const store::Workspace w = workspace_record();
  std::vector<ManagedTask> tasks = {task(1, S::Done),      task(2, S::Failed),    task(3, S::Cancelled),
                                    task(4, S::Cancelling), task(5, S::Uncertain), task(6, S::Blocked),
                                    task(7, S::Todo, 2)};
  std::vector<TaskId> parents;
  for (const ManagedTask* t : parent_objective_choices(tasks, kW)) parents.push_back(t->id);
  // Done, Failed and Cancelled tasks cannot be a parent, whereas Cancelling, Uncertain and Blocked
  // ones still can. Task 7 is left out because of its workspace.
  EXPECT_EQ(parents, (std::vector<TaskId>{4, 5, 6}));
  EXPECT_EQ(workspace_tasks(tasks, kW).size(), 6u);
  EXPECT_EQ(task_choice_text(tasks, 99), "None");

  std::vector<AgentRecord> agents(3);
  agents[0] = {.id = 1, .workspace_id = kW, .group_id = kRoom, .display_name = "A", .active = true};
  agents[1] = {.id = 2, .workspace_id = kW, .group_id = 11, .display_name = "B", .active = true};
  agents[2] = {.id = 3, .workspace_id = kW, .group_id = kRoom, .display_name = "C", .active = false};
  EXPECT_EQ(agent_picker_text(agents, 0), "Choose agent");
  // Agent 3 is inactive and is not offered in the choices below, but one already picked still
  // shows its name.
  EXPECT_EQ(agent_picker_text(agents, 3), "C");
  EXPECT_EQ(agent_choices(agents, std::nullopt).size(), 2u);
  ASSERT_EQ(agent_choices(agents, kRoom).size(), 1u);
  EXPECT_EQ(agent_choices(agents, kRoom)[0]->id, 1u);

  EXPECT_EQ(room_choice_text(w, 11, "All rooms"), "Review");
  // An unknown room gives the text the caller passed in, so each picker has its own wording for no
  // room.
  EXPECT_EQ(room_choice_text(w, 99, "Whole workspace"), "Whole workspace");
  store::Workspace uneven = w;
  // Three ids now stand against two names. Rooms are paired up to the shorter list, so room 12,
  // which has no name, is left out.
  uneven.group_ids.push_back(12);
  EXPECT_EQ(workspace_rooms(uneven).size(), 2u);
}

TEST(ManagerPanel, RolesAndTheirRequests) {
  ManagerSnapshot s = fresh_manager_snapshot();
  const store::Workspace w = workspace_record();
  ManagerRecord whole;
  whole.agent_id = 1;
  whole.scope = WorkspaceScope{kW};
  whole.role_revision = 2;
  whole.state = ManagerRunState::Running;
  ManagerRecord room;
  room.agent_id = 2;
  room.scope = GroupScope{kW, 11};
  room.role_revision = 5;
  room.state = ManagerRunState::NeedsAttention;
  room.policy.max_turns_per_run = 8;
  room.policy.daily_turn_allowance = 40;
  room.turns_today = 3;
  ManagerRecord other;
  other.agent_id = 3;
  other.scope = WorkspaceScope{9};
  s.managers = {whole, room, other};
  // There is a record for agent 2 but none for agent 1, so the whole-workspace manager's row reads
  // "Unavailable agent" and the role is still listed.
  s.agents = {{.id = 2, .workspace_id = kW, .display_name = "Builder"}};

  const auto managers = workspace_managers(s, kW);
  ASSERT_EQ(managers.size(), 2u);
  // Each role is sent with its own revision. The manager in workspace 9 has already been left out
  // by workspace_managers.
  EXPECT_EQ(pause_workspace_action(managers).roles,
            (std::vector<std::pair<AgentId, std::uint64_t>>{{1, 2}, {2, 5}}));
  EXPECT_EQ(manager_row_label(whole, w, s.agents), "Whole workspace manager · Unavailable agent · Running");
  EXPECT_EQ(manager_row_label(room, w, s.agents), "Review manager · Builder · NeedsAttention");
  EXPECT_EQ(manager_budget_line(room), "OnDemand · 0/8 run turns · 3/40 today · cost telemetry not guaranteed");
  // Tasks sent back for changes wait on their manager: its row says so until a new
  // attempt is assigned. The room manager hears only of its room's.
  const std::vector<ManagedTask> tasks = {task(3, S::ChangesRequested), task(4, S::Running),
                                          task(5, S::ChangesRequested), task(6, S::ChangesRequested, 9)};
  EXPECT_EQ(manager_waiting_line(whole, tasks), "Needs a new attempt: task 3, 5");
  EXPECT_FALSE(manager_waiting_line(room, tasks)) << "kRoom is not the room manager's room";
  std::vector<ManagedTask> in_room = tasks;
  for (auto& t : in_room) t.group_id = 11;
  EXPECT_EQ(manager_waiting_line(room, in_room), "Needs a new attempt: task 3, 5");
  EXPECT_FALSE(manager_waiting_line(whole, std::vector<ManagedTask>{task(4, S::Running)}));
  // The button turns the present state round: a Running role is asked to stop, while one that
  // needs attention is asked to run.
  EXPECT_FALSE(role_running_action(whole).running);
  EXPECT_TRUE(role_running_action(room).running);
  // Removal is a role action for the same scope and revision with neither an agent nor a policy in
  // it.
  EXPECT_EQ(remove_role_action(room), (view_action::Role{GroupScope{kW, 11}, 5, std::nullopt, std::nullopt}));

  RolesPanelState panel;
  panel.assign_agent = 7;
  // The scope has not been chosen yet, so the whole workspace is meant. The revision of 2 comes
  // from the role already there, even though agent 7 is to take it over.
  EXPECT_EQ(assign_manager_action(s, w, panel), (view_action::Role{WorkspaceScope{kW}, 2, 7, std::nullopt}));
  panel.assign_scope = 11;
  EXPECT_EQ(assign_manager_action(s, w, panel).expected_revision, 5u);
  panel.assign_scope = kRoom;  // no manager yet
  // A scope without a manager is sent with revision 0. The room with one gave 5 above.
  EXPECT_EQ(assign_manager_action(s, w, panel), (view_action::Role{GroupScope{kW, kRoom}, 0, 7, std::nullopt}));

  configure_manager(panel, room);
  panel.policy_draft.instructions = "go";
  const auto save = save_policy_action(s, panel);
  ASSERT_TRUE(save);
  EXPECT_EQ(save->expected_revision, 5u);
  EXPECT_EQ(save->policy->instructions, "go");
  // Position 1 is the room manager being edited. With its role gone the save must report an error
  // and not fall through to the manager that remains.
  s.managers.erase(s.managers.begin() + 1);
  EXPECT_EQ(save_policy_action(s, panel).error(), "Manager role is no longer available");

  for (int i = 0; i < 6; ++i) {
    PendingManagerEvent e;
    e.id = i + 1;
    // The third event belongs to manager 99 and the first is acknowledged, so events 1, 3, 4 and 5
    // remain, in the order they were added.
    e.manager_id = i == 2 ? 99 : 1;
    e.acknowledged = i == 0;
    e.summary = "event " + std::to_string(i);
    s.pending_events.push_back(e);
  }
  EXPECT_EQ(manager_event_summaries(s, 1), (std::vector<std::string>{"event 1", "event 3", "event 4", "event 5"}));
}

TEST(ManagerPanel, ConfigurationFormEdits) {
  ManagerPolicy policy;
  set_scheduled_checks(policy, true);
  EXPECT_EQ(policy.schedule_minutes, 10u);
  policy.schedule_minutes = 30;
  set_scheduled_checks(policy, false);
  EXPECT_FALSE(policy.schedule_minutes);
  set_scheduled_checks(policy, true);
  // Switching the checks off forgets the 30 minutes; switching them on again starts from 10.
  EXPECT_EQ(policy.schedule_minutes, 10u);

  set_template_allowed(policy, 9, true);
  set_template_allowed(policy, 4, true);
  // Templates stay in the order they were allowed and are not sorted by id.
  EXPECT_EQ(policy.allowed_templates, (std::vector<std::uint64_t>{9, 4}));
  set_template_allowed(policy, 9, false);
  EXPECT_EQ(policy.allowed_templates, (std::vector<std::uint64_t>{4}));
  // The list may already hold an id twice. Disallowing 4 must remove both copies, or the template
  // would still be allowed.
  policy.allowed_templates = {4, 8, 4};
  set_template_allowed(policy, 4, false);
  EXPECT_EQ(policy.allowed_templates, (std::vector<std::uint64_t>{8}));
}

TEST(ManagerPanel, TemplatesAndLaunches) {
  ManagerSnapshot s = fresh_manager_snapshot();
  s.templates = {{.id = 4, .workspace_id = kW, .group_id = kRoom, .name = "Fast", .model = ""},
                 {.id = 5, .workspace_id = 9, .name = "Elsewhere", .model = "gpt"}};
  // An empty model is shown as the provider's default instead of leaving a gap at the end of the
  // row.
  EXPECT_EQ(template_row_text(s.templates[0]), "Fast · Codex · provider default");
  EXPECT_EQ(template_choice_text(s, 5), "Elsewhere");
  EXPECT_EQ(template_choice_text(s, 6), "Select template");
  EXPECT_EQ(launchable_template(s, kW, 4), &s.templates[0]);
  // Template 5 belongs to workspace 9. Its name can be looked up, as above, but it cannot be
  // launched from here.
  EXPECT_EQ(launchable_template(s, kW, 5), nullptr);
  const auto launch = std::get<LaunchWorkerCommand>(launch_worker_action(s.templates[0], "Helper").command);
  EXPECT_EQ(launch, (LaunchWorkerCommand{4, kRoom, "Helper", std::nullopt}));

  // Launch intents: this workspace's room, another workspace's room, an unknown room, a
  // notice of another workspace's manager, a dispatch of this workspace's delivery.
  const store::Workspace w = workspace_record();
  // Room 77 is known to the snapshot as workspace 9's. kRoom is missing from this list and is
  // found through the workspace's own group_ids.
  s.groups = {{77, 9, "Far"}};
  ManagerRecord far_manager;
  far_manager.agent_id = 30;
  far_manager.scope = WorkspaceScope{9};
  s.managers = {far_manager};
  Delivery mine;
  mine.id = 50;
  mine.workspace_id = kW;
  s.deliveries = {mine};
  auto intent = [](std::uint64_t id, CommandEffect effect) {
    LaunchIntent i;
    i.id = id;
    i.effect = std::move(effect);
    return i;
  };
  // The workspace of an intent is worked out from its effect: a launch from its room, a notice
  // from the scope of manager 30, and a dispatch from the workspace of delivery 50.
  s.launches = {intent(1, LaunchWorkerEffect{4, kRoom, "Here", std::nullopt}),
                intent(2, LaunchWorkerEffect{5, 77, "There", std::nullopt}),
                intent(3, LaunchWorkerEffect{0, 555, "Unknown", std::nullopt}),
                intent(4, NeedsAttentionEffect{30, "Far notice"}),
                intent(5, DispatchEffect{50})};
  std::vector<std::uint64_t> listed, unplaced;
  for (const LaunchIntent* i : workspace_launch_intents(s, w)) listed.push_back(i->id);
  // The unknown room's launch is no workspace's: it is listed once, as unplaced work, not
  // in every workspace.
  const std::vector<store::Workspace> all{w};
  // Intents 2 and 4 are not unplaced, although workspace 9 is not among those passed in: their
  // workspace is known, while room 555 leads to none.
  for (const LaunchIntent* i : unplaced_launch_intents(s, all)) unplaced.push_back(i->id);
  EXPECT_EQ(listed, (std::vector<std::uint64_t>{1, 5}));
  EXPECT_EQ(unplaced, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(launch_intent_heading(s.launches[0]), "Here · Queued");
  EXPECT_EQ(launch_intent_heading(s.launches[3]), "Far notice · Queued");
  // A dispatch intent is in the list, but it has no heading and the caller must allow for that.
  EXPECT_FALSE(launch_intent_heading(s.launches[4]));
}

TEST(ManagerPanel, DeliveriesOutcomesAndHelpRequests) {
  ManagerSnapshot s = fresh_manager_snapshot();
  s.agents = {{.id = 1, .workspace_id = kW, .display_name = "Worker"}};
  for (DeliveryId id = 1; id <= 62; ++id) {
    Delivery d;
    d.id = id;
    // Of the 62 deliveries, 61 is in another workspace and 62 is finished. That leaves 60 to list,
    // and the cap of 50 shows 60 down to 11.
    d.workspace_id = id == 61 ? 9 : kW;
    d.target_agent_id = 1;
    d.state = id == 62 ? DeliveryState::Finished : DeliveryState::Queued;
    d.kind = DeliveryKind::Assignment;
    s.deliveries.push_back(d);
  }
  const auto rows = queued_delivery_rows(s, kW);
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows.front()->id, 60u);  // newest first; 61 is another workspace's, 62 finished
  EXPECT_EQ(rows.back()->id, 11u);
  EXPECT_EQ(delivery_heading(*rows.front(), s, kW), "Worker · Assignment · Queued");
  // Position 60 holds delivery 61. Its target, agent 1, exists but in workspace 1, so seen from
  // workspace 9 it is unavailable.
  EXPECT_EQ(delivery_heading(s.deliveries[60], s, 9), "Unavailable agent · Assignment · Queued");

  Delivery assignment = s.deliveries[0];
  // Removing an assignment needs a reason with more than white space in it; a message can go
  // without one.
  EXPECT_FALSE(can_remove_delivery(assignment, "   "));
  EXPECT_TRUE(can_remove_delivery(assignment, " why "));
  assignment.kind = DeliveryKind::Message;
  EXPECT_TRUE(can_remove_delivery(assignment, ""));
  ManagedTask t = task(3, S::Queued);
  s.tasks = {t};
  Delivery with_task = s.deliveries[0];
  with_task.task_id = 3;
  // The 30 is task 3's revision, read from the snapshot. For task 4, which is not there, the
  // action has no expected revision instead of 0.
  EXPECT_EQ(remove_delivery_action(with_task, "why", s),
            (view_action::Delivery{1, DeliveryState::Queued, 30, false, "why"}));
  with_task.task_id = 4;
  EXPECT_FALSE(remove_delivery_action(with_task, "why", s).expected_task_revision);
  // A retry names Uncertain as the state it expects, even though this delivery is Queued, and it
  // carries no task revision or reason.
  EXPECT_EQ(retry_delivery_action(with_task), (view_action::Delivery{1, DeliveryState::Uncertain, std::nullopt, true, ""}));

  for (int i = 0; i < 45; ++i) {
    CommandOutcome o;
    // Outcomes 0, 9, 18, 27 and 36 go to manager 99, who is not among the agents. Of the 40 left
    // the newest 30 are shown, starting with 44.
    o.manager_id = i % 9 == 0 ? 99 : 1;
    o.message = "outcome " + std::to_string(i);
    s.outcomes.push_back(o);
  }
  const auto outcomes = workspace_outcomes(s, s.agents);
  ASSERT_EQ(outcomes.size(), 30u);
  EXPECT_EQ(outcomes.front()->message, "outcome 44");
  // A tool's reply kept as the message reads as its detail; other texts as they are.
  const auto line = [](std::string message) {
    CommandOutcome o;
    o.message = std::move(message);
    return outcome_line_text(o);
  };
  EXPECT_EQ(line(R"({"outcome_class":"applied","detail":"Queued task 5 for agent 7","receipt_id":"r-1"})"),
            "Queued task 5 for agent 7");
  EXPECT_EQ(line("Queued task 5 for agent 7"), "Queued task 5 for agent 7");
  // The detail is used only when it is a string. A number there, or text that does not parse,
  // leaves the message as it was.
  EXPECT_EQ(line(R"({"detail": 7})"), R"({"detail": 7})");
  EXPECT_EQ(line("{not json"), "{not json");

  // The action is compared whole and by case, so the suffixed and the capitalised ones do not
  // count and two requests remain.
  for (const char* action : {"request_help", "request_help_x", "Request_help", "request_help"}) {
    AuditRecord r;
    r.action = action;
    r.detail = action;
    s.audit.push_back(r);
  }
  EXPECT_EQ(help_requests(s, kW).size(), 0u) << "no task named: no workspace's";
  EXPECT_EQ(unplaced_help_requests(s).size(), 2u);

  // A help request names its task: one of another workspace's tasks is that workspace's;
  // one whose task is gone, or whose detail names none, is unplaced work, listed once.
  s.tasks.push_back(task(70, S::Running));
  s.tasks.push_back(task(71, S::Running, 9));
  s.audit.clear();
  // One request for each way of being placed: a task here, a task in workspace 9, a task that does
  // not exist, a missing colon and a missing number.
  for (const char* detail : {"Task 70: stuck", "Task 71: stuck", "Task 72: stuck", "Task 70 stuck", "Task : stuck"}) {
    AuditRecord r;
    r.action = "request_help";
    r.detail = detail;
    s.audit.push_back(r);
  }
  std::vector<std::string> mine, theirs;
  for (const AuditRecord* r : help_requests(s, kW)) mine.push_back(r->detail);
  for (const AuditRecord* r : help_requests(s, 9)) theirs.push_back(r->detail);
  EXPECT_EQ(mine, (std::vector<std::string>{"Task 70: stuck"}));
  EXPECT_EQ(theirs, (std::vector<std::string>{"Task 71: stuck"}));
  std::vector<std::string> unplaced;
  for (const AuditRecord* r : unplaced_help_requests(s)) unplaced.push_back(r->detail);
  // Unplaced requests are listed newest first, the reverse of the audit order.
  EXPECT_EQ(unplaced, (std::vector<std::string>{"Task : stuck", "Task 70 stuck", "Task 72: stuck"}));
}

// --- gauge, save status, event entries ---------------------------------------------------

TEST(SnapshotGauge, TextsFractionsAndWarning) {
  struct Case {
    SnapshotGauge gauge;
    GaugePresentation shown;
  };
  // The warning starts above three quarters and not at it: 750 of 1000 gives none, 751 does, and
  // so does 751 of 1001, where the line is 750.75. A pending or unknown size, or a limit of 0,
  // gives a fraction of 0 and no warning.
  const Case cases[] = {
      {{750, false, 1000}, {"Manager snapshot: 750 / 1000 bytes", 0.75f, false}},
      {{751, false, 1000}, {"Manager snapshot: 751 / 1000 bytes", 0.751f, true}},
      {{751, false, 1001}, {"Manager snapshot: 751 / 1001 bytes", 751.0f / 1001.0f, true}},
      {{900, true, 1000}, {"Manager snapshot: last saved 900 / 1000 bytes; update pending", 0, false}},
      {{std::nullopt, false, 8388608}, {"Manager snapshot: size unavailable / 8388608 bytes", 0, false}},
      {{5, false, 0}, {"Manager snapshot: 5 / 0 bytes", 0, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(gauge_presentation(c.gauge), c.shown) << c.shown.text;
}

TEST(EventEntries, SummaryCutBeyondTheBudget) {
  PendingManagerEvent event;
  event.id = 4;
  event.manager_id = 2;
  // Works on the shared event through the reference and returns a copy. The summary is emptied
  // first so that base is the fixed part of the length, and the inner check confirms the size
  // reached.
  auto sized = [&](std::size_t bytes) {
    event.summary.clear();
    const std::size_t base = json::write_json(event)->size();
    event.summary = std::string(bytes - base, 's');
    EXPECT_EQ(json::write_json(event)->size(), bytes);
    return event;
  };
  const PendingManagerEvent at_budget = sized(3000);
  const PendingManagerEvent over = sized(3001);
  PendingManagerEvent short_summary = over;
  short_summary.summary = std::string(150, 'x');
  // Here the blocked reason is what puts the entry over the budget. The 150-character summary is
  // below the cut of 160 and stays whole, yet truncated is true, so the flag reports the entry's
  // size and not a shortened summary.
  short_summary.wake_blocked_reason = std::string(3000, 'r');
  const PendingManagerEvent events[] = {at_budget, over, short_summary};
  const json::Value entries = pending_event_entries(events);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["summary"].get<std::string>().size(), at_budget.summary.size());
  EXPECT_FALSE(entries[0]["truncated"].get<bool>());
  EXPECT_EQ(entries[1]["summary"].get<std::string>(), std::string(160, 's'));
  EXPECT_TRUE(entries[1]["truncated"].get<bool>());
  EXPECT_EQ(entries[2]["summary"].get<std::string>().size(), 150u);
  EXPECT_TRUE(entries[2]["truncated"].get<bool>());
  EXPECT_EQ(entries[0]["id"].get<std::uint64_t>(), 4u);
}

}  // namespace
}  // namespace kestrane::manager
