// The inspection snapshot of one workspace: its twenty sections, what each selects from
// a snapshot of two workspaces, and a diagnostic kept only for the caller's workspace.
#include <gtest/gtest.h>

#include "manager/tools/inspection_snapshot.h"

namespace kestrane::manager {
namespace {

using json::Value;

// Nearly every record kind in the fixture exists once for each of these two workspaces, so the ids
// expected from a section show which record was left out as well as which was kept.
constexpr WorkspaceId kOurs = 1;
constexpr WorkspaceId kOther = 2;
constexpr AgentId kManager = 10;

// Both rooms are called "Build", so nothing can be told apart by room name; only ids 100 and 200
// separate them. Agents 10 and 11 sit in our room and agent 20 in the other. Records without a
// workspace of their own are tied to one through these agent, room and task ids.
ManagerSnapshot two_workspaces() {
  ManagerSnapshot s = fresh_manager_snapshot();
  s.groups = {{100, kOurs, "Build"}, {200, kOther, "Build"}};
  auto agent = [](AgentId id, WorkspaceId ws, GroupId room) {
    AgentRecord a;
    a.id = id;
    a.workspace_id = ws;
    a.group_id = room;
    a.display_name = "agent " + std::to_string(id);
    return a;
  };
  s.agents = {agent(kManager, kOurs, 100), agent(11, kOurs, 100), agent(20, kOther, 200)};
  ManagerRecord ours;
  ours.agent_id = kManager;
  ours.scope = WorkspaceScope{kOurs};
  ManagerRecord room;
  room.agent_id = 11;
  room.scope = GroupScope{kOurs, 100};
  ManagerRecord theirs;
  theirs.agent_id = 20;
  theirs.scope = WorkspaceScope{kOther};
  s.managers = {ours, room, theirs};
  ManagedTask a;
  a.id = 30;
  a.workspace_id = kOurs;
  a.group_id = 100;
  a.title = "ours";
  ManagedTask b = a;
  b.id = 31;
  b.workspace_id = kOther;
  b.group_id = 200;
  s.tasks = {a, b};
  // Journals and handoff receipts name just a task. Task 30 is ours and task 31 is not, so
  // selecting them means going through the task to reach its workspace.
  s.task_step_journals = {TaskStepJournal{30, 1}, TaskStepJournal{31, 1}};
  s.handoffs.receipts = {HandoffReceipt{30}, HandoffReceipt{31}};
  Delivery d;
  d.id = 40;
  d.workspace_id = kOurs;
  Delivery e = d;
  e.id = 41;
  e.workspace_id = kOther;
  s.deliveries = {d, e};
  LaunchIntent into_ours;
  into_ours.id = 50;
  // No workspace is set on a launch here; the room in its effect decides. Room 100 puts launch 50
  // in our section and room 200 keeps launch 51 out.
  into_ours.effect = LaunchWorkerEffect{1, 100, "Worker", std::nullopt};
  LaunchIntent into_theirs = into_ours;
  into_theirs.id = 51;
  into_theirs.effect = LaunchWorkerEffect{1, 200, "Worker", std::nullopt};
  LaunchIntent dispatch = into_ours;
  dispatch.id = 52;
  // This launch points at delivery 40, which is ours, yet the expected launches are only 50: a
  // dispatch effect does not appear in the section.
  dispatch.effect = DispatchEffect{40};
  s.launches = {into_ours, into_theirs, dispatch};
  // Agents 10 and 11 are both in our workspace, so event 61 can only be dropped by comparing the
  // agent with the caller. Events are selected per caller, not per workspace.
  s.pending_events = {PendingManagerEvent{60, kManager, "mine"}, PendingManagerEvent{61, 11, "the room manager's"}};
  s.outcomes = {CommandOutcome{kManager, "d1"}, CommandOutcome{20, "d2"}};
  s.receipt_namespaces = {{"ns-a", 11, false, ""}, {"ns-b", 20, false, ""}};
  ToolReceipt r;
  r.namespace_ = "ns-a";
  r.call_id = "call-ours";
  r.actor_id = 11;
  ToolReceipt t = r;
  t.namespace_ = "ns-b";
  t.call_id = "call-theirs";
  t.actor_id = 20;
  s.receipts = {r, t};
  // The two tombstones share the call id "old", so it cannot decide which of them is selected; the
  // namespace and the actor can.
  s.receipt_tombstones = {ReceiptTombstone{"ns-a", "old", 11}, ReceiptTombstone{"ns-b", "old", 20}};
  WorkerTemplate w;
  w.id = 70;
  w.workspace_id = kOurs;
  WorkerTemplate x = w;
  x.id = 71;
  x.workspace_id = kOther;
  s.templates = {w, x};
  auto diagnostic = [](std::string request) {
    PayloadDiagnostic p;
    p.gate = "tool_reply";
    p.request_id = std::move(request);
    return p;
  };
  // The first is kept because its request id equals the call id of our receipt. The second has no
  // receipt at all and is kept through the namespace "ns-a" inside its id. The next two are the
  // same cases for the other workspace, and the last matches nobody, so two of the five remain.
  s.payload_diagnostics = {diagnostic("call-ours"), diagnostic("native:ns-a:later"), diagnostic("call-theirs"),
                           diagnostic("native:ns-b:x"), diagnostic("nobody's")};
  return s;
}

// Keeps the section's order, so the comparisons below check the order of the records and not only
// which ones are present.
std::vector<std::uint64_t> ids(const Value& section, std::string_view key = "id") {
  std::vector<std::uint64_t> out;
  for (const auto& record : section) out.push_back(record[std::string(key)].get<std::uint64_t>());
  return out;
}

TEST(InspectionSnapshot, TwentySectionsOfTheCallersWorkspace) {
  InspectionContext context;
  context.workspace_id = kOurs;
  context.agent_id = kManager;
  context.workspace_name = "release";
  context.provider_capabilities = Value::array({{{"agent", "agent 10"}, {"phase", "ready"}}});
  context.plans_summary = Value{{"plans", Value::array()}};
  context.configuration = Value{{"collaboration", {{"links", Value::array()}}},
                                {"workspace_configuration_revision", std::string(64, 'a')}};
  const Value out = assemble_inspection_snapshot(two_workspaces(), context);
  // The fourteen id lists, the diagnostics and the five values passed on from the context add up
  // to these 20 keys, so a new section breaks this count until the test covers it.
  EXPECT_EQ(out.size(), 20u);
  EXPECT_EQ(ids(out["agents"]), (std::vector<std::uint64_t>{10, 11}));
  EXPECT_EQ(ids(out["deliveries"]), (std::vector<std::uint64_t>{40}));
  EXPECT_EQ(ids(out["events"]), (std::vector<std::uint64_t>{60}));
  EXPECT_EQ(ids(out["handoffs"], "task_id"), (std::vector<std::uint64_t>{30}));
  EXPECT_EQ(ids(out["launches"]), (std::vector<std::uint64_t>{50}));
  EXPECT_EQ(ids(out["managers"], "agent_id"), (std::vector<std::uint64_t>{10, 11}));
  EXPECT_EQ(ids(out["outcomes"], "manager_id"), (std::vector<std::uint64_t>{10}));
  EXPECT_EQ(ids(out["receipt_namespaces"], "actor_id"), (std::vector<std::uint64_t>{11}));
  EXPECT_EQ(ids(out["receipt_tombstones"], "actor_id"), (std::vector<std::uint64_t>{11}));
  EXPECT_EQ(ids(out["receipts"], "actor_id"), (std::vector<std::uint64_t>{11}));
  EXPECT_EQ(ids(out["rooms"]), (std::vector<std::uint64_t>{100}));
  EXPECT_EQ(ids(out["task_step_journals"], "task_id"), (std::vector<std::uint64_t>{30}));
  EXPECT_EQ(ids(out["tasks"]), (std::vector<std::uint64_t>{30}));
  EXPECT_EQ(ids(out["templates"]), (std::vector<std::uint64_t>{70}));
  // Stops the test here when the size is wrong, because the next two lines index into the array.
  ASSERT_EQ(out["payload_diagnostics"].size(), 2u);
  EXPECT_EQ(out["payload_diagnostics"][0]["request_id"], "call-ours");
  EXPECT_EQ(out["payload_diagnostics"][1]["request_id"], "native:ns-a:later");
  EXPECT_EQ(out["plans"], context.plans_summary);
  EXPECT_EQ(out["providerCapabilities"], context.provider_capabilities);
  // The configuration object is split up: its collaboration part and its revision each become a
  // section of their own.
  EXPECT_EQ(out["collaboration"], (Value{{"links", Value::array()}}));
  EXPECT_EQ(out["workspace"], "release");
  EXPECT_EQ(out["workspace_configuration_revision"], std::string(64, 'a'));
  // Whole records: a receipt keeps its body key.
  EXPECT_TRUE(out["receipts"][0].contains("body"));
}

TEST(InspectionSnapshot, AWorkspaceWithoutRecordsHasEmptySections) {
  InspectionContext context;
  // No record belongs to workspace 9, while the caller is still agent 10. That separates sections
  // filtered by workspace, which become empty, from events, which follow the caller.
  context.workspace_id = 9;
  context.agent_id = kManager;
  context.workspace_name = "workspace";
  const Value out = assemble_inspection_snapshot(two_workspaces(), context);
  for (auto key : {"agents", "deliveries", "handoffs", "launches", "managers", "payload_diagnostics",
                   "receipt_namespaces", "receipt_tombstones", "receipts", "rooms", "task_step_journals", "tasks",
                   "templates", "providerCapabilities"})
    EXPECT_EQ(out[key], Value::array()) << key;
  EXPECT_EQ(out["events"].size(), 1u);  // the caller's own, from every workspace
  // The context sets no configuration here, and both sections taken from it read as null instead
  // of an empty object or string.
  EXPECT_EQ(out["collaboration"], nullptr);
  EXPECT_EQ(out["workspace_configuration_revision"], nullptr);
}

TEST(InspectionSnapshot, TheViewsServeIt) {
  InspectionContext context;
  context.workspace_id = kOurs;
  context.agent_id = kManager;
  auto page = build_inspection_snapshot(two_workspaces(), context, Value{{"section", "tasks"}, {"id", 30}}, 5);
  ASSERT_TRUE(page) << page.error();
  // The page carries the record as JSON text inside a string, so the title is searched for with
  // its quotes.
  EXPECT_NE((*page)["content"].get<std::string>().find("\"title\":\"ours\""), std::string::npos);
  // Task 31 exists in the snapshot but belongs to the other workspace. The caller gets the
  // ordinary not-found message, so the reply does not reveal that the id is in use elsewhere.
  EXPECT_EQ(build_inspection_snapshot(two_workspaces(), context, Value{{"section", "tasks"}, {"id", 31}}, 5).error(),
            "Record not found in this section");
}

}  // namespace
}  // namespace kestrane::manager
