// The engine's shared record operations, command bounds and snapshot queries, the display
// forms, and the small walks over parsed values.
#include <gtest/gtest.h>

#include "json/record.h"
#include "manager/engine/operations.h"
#include "manager/formats/queries.h"
#include "manager/formats/status.h"
#include "manager/records/values.h"

namespace kestrane::manager {
namespace {

// Starts every manager running, with a wake flag, an active decision and role revision 5, so the
// pausing test can see which of these are cleared and which are kept.
ManagerRecord manager_of(AgentId agent, ManagerScope scope, ManagerMode mode = ManagerMode::OnDemand) {
  ManagerRecord m;
  m.agent_id = agent;
  m.scope = scope;
  m.policy.mode = mode;
  m.state = ManagerRunState::Running;
  m.wake_on_report = true;
  m.active_decision_id = "d";
  m.role_revision = 5;
  return m;
}

// Always in workspace 3, the one the managers' scopes below refer to; only the room varies.
ManagedTask task_in(GroupId room) {
  ManagedTask t;
  t.id = 1;
  t.workspace_id = 3;
  t.group_id = room;
  return t;
}

TEST(Operations, ReviewerResolution) {
  ManagerSnapshot s = fresh_manager_snapshot();
  // The workspace manager comes first and the right room's manager last, so choosing simply the
  // first match in the list would give the wrong reviewer.
  s.managers = {manager_of(9, WorkspaceScope{3}), manager_of(8, GroupScope{3, 6}), manager_of(7, GroupScope{3, 5})};
  ManagedTask t = task_in(5);
  EXPECT_EQ(resolve_task_reviewer(s, t, 1), 7u);  // the room's manager wins over the workspace's
  // The last argument is the assignee, who is not chosen to review their own work. Without agent 7
  // the search falls back to the workspace manager 9, and never to agent 8, who manages another
  // room.
  EXPECT_EQ(resolve_task_reviewer(s, t, 7), 9u);
  EXPECT_EQ(resolve_task_reviewer(s, t, 9), 7u);
  s.managers = {manager_of(7, GroupScope{3, 5})};
  // The only candidate is the assignee, so there is no reviewer at all.
  EXPECT_EQ(resolve_task_reviewer(s, t, 7), std::nullopt);
  t.reviewer_id = 7;
  EXPECT_EQ(resolve_task_reviewer(s, t, 7), 7u);  // set even when it is the assignee
}

TEST(Operations, JournalsLaunchesAndRemovals) {
  // reported_by serves as a label here, because two of the journals have the same attempt number.
  auto journal = [](std::uint32_t attempt, AgentId by) {
    TaskStepJournal j;
    j.task_id = 1;
    j.attempt = attempt;
    j.reported_by = by;
    return j;
  };
  std::vector<TaskStepJournal> journals{journal(1, 1), journal(3, 2), journal(3, 3), journal(5, 4)};
  // Prior means strictly before attempt 5, which leaves 1, 3 and 3. The highest attempt wins, and
  // of two equal ones the later in the list, reported by agent 3.
  EXPECT_EQ(latest_prior_step_journal(journals, 1, 5)->reported_by, 3u);
  EXPECT_FALSE(latest_prior_step_journal(journals, 1, 1));
  std::vector<TaskStepJournal> zero{journal(0, 1), journal(1, 2), journal(2, 3)};
  // The current attempt and the one before it are kept. At attempt 1 that includes attempt 0, so
  // nothing goes; at attempt 2 the journal of attempt 0 is dropped and 1 and 2 stay. The case also
  // covers counting back from 1 to 0 on an unsigned number.
  drop_stale_step_journals(zero, 1, 1);
  EXPECT_EQ(zero.size(), 3u);
  drop_stale_step_journals(zero, 1, 2);
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_EQ(zero[0].attempt, 1u);

  LaunchIntent launch;
  // The last field, 4, is what the has_reserved_launch calls below look for.
  launch.effect = LaunchWorkerEffect{1, 1, "w", 4};
  launch.state = DeliveryState::Finished;
  launch.assignment_complete = true;
  std::vector<LaunchIntent> launches{launch};
  EXPECT_FALSE(has_reserved_launch(launches, 4));
  // A finished launch still holds its reservation while the assignment is incomplete. An uncertain
  // one does not, even though its assignment is just as incomplete.
  launches[0].assignment_complete = false;
  EXPECT_TRUE(has_reserved_launch(launches, 4));
  launches[0].state = DeliveryState::Uncertain;
  EXPECT_FALSE(has_reserved_launch(launches, 4));
  launches[0].state = DeliveryState::Finished;
  launches[0].assignment_complete = true;
  LaunchIntent other = launches[0];
  // The second launch differs only in its effect, so the empty list shows that finished and
  // complete launches are dropped whatever they were for.
  other.effect = DispatchEffect{3};
  launches.push_back(other);
  drop_completed_launches(launches);
  EXPECT_TRUE(launches.empty());

  std::vector<AgentRecord> agents(2);
  agents[0].id = 1;
  agents[0].active = true;  // never observed, counted by its flag even though "stopped"
  agents[1].id = 2;
  agents[1].active = true;
  // A nonzero status revision marks the agent as observed. From then on the phase counts, and
  // SessionLost outweighs the active flag that is still set.
  agents[1].status.status_revision = 4;
  agents[1].status.phase = AgentPhase::SessionLost;
  EXPECT_TRUE(is_live_agent(agents[0]));
  EXPECT_FALSE(is_live_agent(agents[1]));
}

TEST(Operations, DisplayForms) {
  EXPECT_EQ(agent_id_form(7), "AgentId(7)");
  // An absent actor stands for the user, whereas an absent agent in optional_agent_form below is
  // "None"; the two forms are not interchangeable.
  EXPECT_EQ(actor_form(std::nullopt), "User");
  EXPECT_EQ(actor_form(7), "Agent(AgentId(7))");
  EXPECT_EQ(scope_form(WorkspaceScope{3}), "Workspace { workspace_id: WorkspaceId(3) }");
  // The match is exact, including the spaces inside the braces and the wrapper around each id.
  EXPECT_EQ(scope_form(GroupScope{3, 5}), "Group { workspace_id: WorkspaceId(3), group_id: GroupId(5) }");
  EXPECT_EQ(optional_agent_form(7), "Some(AgentId(7))");
  EXPECT_EQ(optional_agent_form(std::nullopt), "None");
  EXPECT_EQ(display_form(ManagedTaskState::AwaitingReview), "AwaitingReview");
  EXPECT_EQ(display_form(AgentPhase::SessionLost), "SessionLost");
  EXPECT_EQ(display_form(DeliveryKind::UserInstruction), "UserInstruction");
  EXPECT_EQ(display_form(PlanLinkAction::SetRequirement), "SetRequirement");
}

TEST(Queries, CommandBounds) {
  auto bounds = [](ManagerCommand c) {
    auto r = validate_manager_command_bounds(c);
    return r ? std::string("ok") : r.error();
  };
  // Title and dependency list are both exactly at their limits, 200 and 128, and are accepted.
  CreateTaskCommand create{std::string(200, 't'), "d", "a", 1, {}, {}, {}, std::vector<TaskId>(128, 1)};
  EXPECT_EQ(bounds(create), "ok");
  create.title.push_back('t');
  // Now the title and the dependencies are both too long, and the field message is the one
  // returned, so fields are checked first. The dependency message appears only once the title is
  // valid again.
  create.dependencies.resize(200);
  EXPECT_EQ(bounds(create), "Manager command contains an empty or oversized field");
  // Three spaces count as an empty field.
  create.title = "   ";
  EXPECT_EQ(bounds(create), "Manager command contains an empty or oversized field");
  create.title = "t";
  EXPECT_EQ(bounds(create), "Task contains more than 128 dependencies");
  SendMessageCommand message{1, {}, "hi", "chain", 8, {}};
  EXPECT_EQ(bounds(message), "ok");
  // Eight hops were just accepted, so 9 is the first refused value.
  message.hop_count = 9;
  EXPECT_EQ(bounds(message), "Peer message exceeded the maximum hop count of 8");
  AmendTaskCommand amend{1, 1, std::nullopt, std::string(" "), "why", 0};
  EXPECT_EQ(bounds(amend), "Manager command contains an empty or oversized field");
  // Only the reason "why" remains, and a reason alone is not a change. Before this, the blank
  // criteria text was refused even though the title was left unset.
  amend.acceptance_criteria.reset();
  EXPECT_EQ(bounds(amend), "Task amendment must request at least one field change");
  SubmitResultCommand submit{1, 1, 1, "s", std::vector<EvidenceReference>(129)};
  EXPECT_EQ(bounds(submit), "Result evidence exceeds bounded limits");
  PlanStatusCommand status;
  status.name = "release-plan";
  // One character short of the 16 that the link command below uses.
  status.expected_content_revision = std::string(15, 'a');
  status.expected_metadata_revision = 1;
  EXPECT_EQ(bounds(status), "Plan status command exceeds field or revision bounds");
  // The short revision is still there, but the error is about the name, so the name is checked
  // before the revisions.
  status.name = "Release";
  EXPECT_EQ(bounds(status),
            "Plan names use lowercase letters, digits and hyphens, start with a letter or digit, and are at most 64 "
            "characters: got \"Release\"");
  PlanLinkCommand link;
  link.name = "p";
  link.expected_content_revision = std::string(16, 'a');
  // The content revision is present and the metadata revision was never set; one without the other
  // is not enough.
  EXPECT_EQ(bounds(link), "Plan link command requires content and metadata revisions");
  // A default command passes, because this check covers sizes and blank fields and does not ask
  // whether the ids refer to anything.
  EXPECT_EQ(bounds(AssignTaskCommand{}), "ok");
  EXPECT_EQ(bounds(LaunchWorkerCommand{1, 1, "   ", {}}), "Manager command contains an empty or oversized field");
}

TEST(Queries, ManagersDispatchAndTools) {
  ManagerSnapshot s = fresh_manager_snapshot();
  // Manager 6 has the same room number, 5, in workspace 4. The lookups must compare the workspace
  // as well as the room.
  s.managers = {manager_of(9, WorkspaceScope{3}), manager_of(7, GroupScope{3, 5}), manager_of(6, GroupScope{4, 5})};
  EXPECT_EQ(responsible_manager_agent(s, 3, 5), 7u);
  // Room 6 has no manager of its own, so the workspace's manager answers for it; workspace 8 has
  // neither.
  EXPECT_EQ(responsible_manager_agent(s, 3, 6), 9u);
  EXPECT_EQ(responsible_manager_agent(s, 8, 1), std::nullopt);
  // Pausing a workspace also reaches the managers of its rooms. The active decision and the wake
  // flag are cleared, the role revision stays, and the manager in workspace 4 keeps running.
  pause_managers_in_scope(s, WorkspaceScope{3});
  EXPECT_EQ(s.managers[0].state, ManagerRunState::Paused);
  EXPECT_EQ(s.managers[1].state, ManagerRunState::Paused);
  EXPECT_FALSE(s.managers[1].active_decision_id);
  EXPECT_FALSE(s.managers[1].wake_on_report);
  EXPECT_EQ(s.managers[1].role_revision, 5u);
  EXPECT_EQ(s.managers[2].state, ManagerRunState::Running);
  // Here the scope has to match exactly, so workspace manager 9 is not counted although its scope
  // contains the room.
  EXPECT_EQ(managers_with_scope(s, GroupScope{3, 5}).size(), 1u);

  auto queued = [](DeliveryId id, DeliveryKind kind) {
    Delivery d;
    d.id = id;
    d.target_agent_id = 5;
    d.kind = kind;
    return d;
  };
  s.deliveries = {queued(1, DeliveryKind::Message), queued(2, DeliveryKind::UserInstruction)};
  // The user's instruction goes before the message that was queued ahead of it.
  EXPECT_EQ(peek_next_dispatch(s, 5)->id, 2u);
  PendingManagerEvent e;
  // A delivery already referred to by a pending event is passed over, so the ordinary message
  // becomes next.
  e.delivery_id = 2;
  s.pending_events.push_back(e);
  EXPECT_EQ(peek_next_dispatch(s, 5)->id, 1u);
  EXPECT_EQ(peek_next_dispatch(s, 6), nullptr);

  AgentRecord acp;
  acp.id = 5;
  acp.provider = store::ProviderKind::OpenCode;
  AgentRecord codex = acp;
  codex.id = 6;
  codex.provider = store::ProviderKind::Codex;
  s.agents = {acp, codex};
  // Without a status flag the provider decides: Codex has native tools and OpenCode does not. An
  // unknown agent has none, and the flag set below turns the answer to true for OpenCode.
  EXPECT_FALSE(agent_has_native_tools(s, 5));
  EXPECT_TRUE(agent_has_native_tools(s, 6));
  EXPECT_FALSE(agent_has_native_tools(s, 99));
  s.agents[0].status.native_tools = true;
  EXPECT_TRUE(agent_has_native_tools(s, 5));
  s.agents[0].active = true;
  s.agents[0].workspace_id = 3;
  s.agents[0].group_id = 5;
  s.agents[0].display_name = "Builder \u00c9";
  // Only ASCII letters are compared without regard to case: "bUILDER" matches, but the lower-case
  // é in the next check does not match É. The result points into s.agents, so it is valid only
  // while that vector is not changed.
  EXPECT_EQ(find_active_agent_in_room(s, 3, 5, "bUILDER \u00c9"), &s.agents[0]);
  EXPECT_EQ(find_active_agent_in_room(s, 3, 5, "builder \u00e9"), nullptr);
}

TEST(Values, PreviewsIndexesAndCounts) {
  auto v = json::read_json_value(R"({"b":[1,2,3,4,5,6,7,8,9],"a":"x","c":{"d":"y"},"e":[]})").value();
  // 170 characters, so the preview must cut the string to 160.
  v["a"] = std::string(150, 'a') + std::string(20, 'b');
  const auto preview = preview_object_members(v);
  ASSERT_EQ(preview.size(), 4u);
  // Members come in key order, so "a" is first although the text starts with "b". The array of
  // nine is previewed with eight elements.
  EXPECT_EQ(preview[0].second.get<std::string>().size(), 160u);
  EXPECT_EQ(preview[1].second.size(), 8u);
  EXPECT_TRUE(preview_object_members(json::Value::object()).empty());
  const auto counts = array_member_counts(v);
  // Only arrays are counted, so "a" and "c" are skipped. The count is the full 9 and not the
  // previewed 8, and the empty array is listed with 0.
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].first, "b");
  EXPECT_EQ(counts[0].second, 9);
  EXPECT_EQ(counts[1].second, 0);
  auto list = json::read_json_value(R"([{"id":3,"n":1},{"id":1},{"id":3,"n":2},{"id":-1},{"id":2.5},{"id":"7"},5])").value();
  const auto index = index_elements_by_id(list);
  // Of the seven elements only ids 3 and 1 are usable: negative, fractional and text ids and the
  // bare 5 are skipped without an error. Id 3 occurs twice and the later element replaces the
  // earlier.
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ((*index.at(3))["n"], 2);
  auto message = json::read_json_value(R"({"kind":"message","correlation_id":"Chain"})").value();
  EXPECT_TRUE(is_correlated_message(message, "Chain"));
  // Correlation ids are compared with case, and the kind must be "message" even when the id
  // matches, as the last check shows.
  EXPECT_FALSE(is_correlated_message(message, "chain"));
  message["kind"] = "review";
  EXPECT_FALSE(is_correlated_message(message, "Chain"));
}

}  // namespace
}  // namespace kestrane::manager
