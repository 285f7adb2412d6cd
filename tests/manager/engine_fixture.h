// A small managed workspace for the engine's tests, built through the engine's own
// operations: rooms, agents registered by structured observations (so their statuses are
// canonical), manager roles set and started, plans in the plan index, and accessors for
// the records a test looks at.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "manager/engine/deliveries.h"
#include "manager/engine/engine.h"
#include "manager/engine/observations.h"
#include "manager/engine/receipts.h"
#include "manager/engine/workspace_actions.h"
#include "manager/engine/roles.h"
#include "manager/formats/checks.h"
#include "manager/formats/encoding.h"
#include "plans/plans_index.h"

namespace kestrane::manager::testing {

// 2026-01-01T00:00:00Z.
inline constexpr std::uint64_t kNow = 1767225600000;
inline constexpr std::uint64_t kNowSeconds = kNow / 1000;

inline void add_group(ManagerSnapshot& s, GroupId id, WorkspaceId workspace, std::string name) {
  s.groups.push_back({id, workspace, std::move(name)});
}

inline StructuredAgentObservation observation_of(AgentId id, WorkspaceId workspace, GroupId group, std::string name,
                                                 store::ProviderKind provider = store::ProviderKind::Codex) {
  StructuredAgentObservation o;
  o.display_name = std::move(name);
  o.session_id = "session-" + std::to_string(id);
  o.agent_id = id;
  o.workspace_id = workspace;
  o.group_id = group;
  o.generation = 1;
  o.observed_at_ms = kNow;
  o.provider_busy = ProviderBusy::No;
  o.dispatch_paused = DispatchHold::No;
  o.native_tools = NativeToolsReport::Keep;
  o.provider = provider;
  return o;
}

// A running, idle structured agent.
inline void add_agent(ManagerSnapshot& s, AgentId id, WorkspaceId workspace, GroupId group, std::string name,
                      store::ProviderKind provider = store::ProviderKind::Codex) {
  auto recorded = record_structured_agent_observation(s, observation_of(id, workspace, group, std::move(name), provider));
  ASSERT_TRUE(recorded) << recorded.error();
}

// The role of the scope, held by the agent and running.
inline void add_manager(ManagerSnapshot& s, AgentId agent, ManagerScope scope, bool running = true) {
  auto set = set_manager_role(s, scope, agent, std::nullopt, std::nullopt);
  ASSERT_TRUE(set) << set.error();
  if (running) {
    auto started = update_manager_run_state(s, agent, true);
    ASSERT_TRUE(started) << started.error();
  }
}

inline const std::string kPlanRevision = "0123456789abcdef";

inline void add_plan(ManagerSnapshot& s, WorkspaceId workspace, std::string name) {
  auto observed = plans::observe_plan_metadata(s.plan_index, workspace, name, "Plan " + name, kPlanRevision);
  ASSERT_TRUE(observed) << observed.error();
}

inline ManagedTask& task(ManagerSnapshot& s, TaskId id) {
  for (auto& t : s.tasks)
    if (t.id == id) return t;
  ADD_FAILURE() << "no task " << id;
  static ManagedTask none;
  return none;
}

inline Delivery& delivery(ManagerSnapshot& s, DeliveryId id) {
  for (auto& d : s.deliveries)
    if (d.id == id) return d;
  ADD_FAILURE() << "no delivery " << id;
  static Delivery none;
  return none;
}

inline AgentRecord& agent(ManagerSnapshot& s, AgentId id) {
  for (auto& a : s.agents)
    if (a.id == id) return a;
  ADD_FAILURE() << "no agent " << id;
  static AgentRecord none;
  return none;
}

inline ManagerRecord& role(ManagerSnapshot& s, AgentId id) {
  for (auto& m : s.managers)
    if (m.agent_id == id) return m;
  ADD_FAILURE() << "no role of " << id;
  static ManagerRecord none;
  return none;
}

inline std::string compact(const ManagerSnapshot& s) { return encode_manager_state_compact(s).value(); }

// Applies a command that must succeed.
inline CommandSuccess apply_ok(ManagerSnapshot& s, ManagerActor actor, const ManagerCommand& command,
                               std::uint64_t now_ms = kNow) {
  auto applied = apply_manager_command(s, actor, command, now_ms);
  EXPECT_TRUE(applied) << applied.error();
  return applied.value_or(CommandSuccess{});
}

// Applies a command that must be refused, checks that nothing changed and returns the text.
inline std::string apply_refused(ManagerSnapshot& s, ManagerActor actor, const ManagerCommand& command,
                                 std::uint64_t now_ms = kNow) {
  const std::string before = compact(s);
  const std::uint64_t next_id = s.next_id;
  auto applied = apply_manager_command(s, actor, command, now_ms);
  EXPECT_FALSE(applied) << "applied: " << (applied ? applied->message : "");
  EXPECT_EQ(compact(s), before);
  EXPECT_EQ(s.next_id, next_id);
  return applied ? std::string() : applied.error();
}

inline TaskId created_id(const CommandSuccess& success) {
  const std::string prefix = "Created task ";
  EXPECT_TRUE(success.message.starts_with(prefix)) << success.message;
  return std::stoull(success.message.substr(prefix.size()));
}

inline DeliveryId dispatched(const CommandSuccess& success) {
  const auto* dispatch = success.effect ? std::get_if<DispatchEffect>(&*success.effect) : nullptr;
  EXPECT_TRUE(dispatch) << success.message;
  return dispatch ? dispatch->delivery_id : 0;
}

inline CreateTaskCommand create_command(GroupId group, std::string title = "Implement the parser") {
  CreateTaskCommand c;
  c.title = std::move(title);
  c.description = "Parse the input into records.";
  c.acceptance_criteria = "The parser tests pass.";
  c.group_id = group;
  return c;
}

inline PlanLinkCommand link_spec(TaskId task, std::uint64_t revision, std::string name = "road-map") {
  PlanLinkCommand c;
  c.action = PlanLinkAction::Add;
  c.task_id = task;
  c.expected_task_revision = revision;
  c.name = std::move(name);
  c.role = plans::PlanLinkRole::ImplementationSpec;
  c.expected_content_revision = kPlanRevision;
  c.expected_metadata_revision = 1;
  c.recorded_at = kNowSeconds;
  return c;
}

inline void expect_valid(const ManagerSnapshot& s) {
  auto valid = validate_manager_snapshot(s);
  EXPECT_TRUE(valid) << valid.error();
}

// The turn events of one kind the manager has open.
inline std::vector<PendingManagerEvent> open_events(const ManagerSnapshot& s, AgentId manager) {
  std::vector<PendingManagerEvent> out;
  for (const auto& e : s.pending_events)
    if (e.manager_id == manager && !e.acknowledged) out.push_back(e);
  return out;
}

// The standard workspace of the engine tests: workspace 1 with the rooms "Backend" (10)
// and "Docs" (11); in Backend a running workspace manager "Lead" (2), the workers
// "Builder" (3) and "Second" (5), and "Room lead" (6) holding Backend's paused room role;
// the plan "road-map" in the plan index.
inline constexpr WorkspaceId kWorkspace = 1;
inline constexpr GroupId kRoom = 10;
inline constexpr AgentId kManager = 2;
inline constexpr AgentId kWorker = 3;
inline constexpr AgentId kOther = 5;
inline constexpr AgentId kRoomManager = 6;

inline ManagerSnapshot standard_workspace() {
  ManagerSnapshot s = fresh_manager_snapshot();
  add_group(s, kRoom, kWorkspace, "Backend");
  add_group(s, 11, kWorkspace, "Docs");
  add_agent(s, kManager, kWorkspace, kRoom, "Lead");
  add_agent(s, kWorker, kWorkspace, kRoom, "Builder");
  add_agent(s, kOther, kWorkspace, kRoom, "Second");
  add_agent(s, kRoomManager, kWorkspace, kRoom, "Room lead");
  add_manager(s, kManager, WorkspaceScope{kWorkspace});
  add_manager(s, kRoomManager, GroupScope{kWorkspace, kRoom}, false);
  add_plan(s, kWorkspace, "road-map");
  return s;
}

inline TaskId create_task_in(ManagerSnapshot& s, GroupId room = kRoom, ManagerActor actor = std::nullopt) {
  return created_id(apply_ok(s, actor, create_command(room)));
}

// Assigns the task to the worker and sends its assignment; the delivery.
inline DeliveryId assign_and_send(ManagerSnapshot& s, TaskId id, AgentId worker = kWorker) {
  const DeliveryId d = dispatched(apply_ok(s, std::nullopt, AssignTaskCommand{id, task(s, id).revision, worker}));
  EXPECT_TRUE(select_next_dispatch(s, worker));
  EXPECT_TRUE(update_delivery_state(s, d, "req-" + std::to_string(d), kNow));
  return d;
}

}  // namespace kestrane::manager::testing
