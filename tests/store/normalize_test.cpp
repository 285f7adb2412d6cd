/*
 * Builds small Settings documents in memory, normalizes them in place and compares the result with
 * exact ids, flags and error texts. normalize_settings yields either an error text or a bool that
 * tells whether the document counts as changed, so most cases check the flag as well as the
 * fields. The ids are hand-picked: new ones come from next_identity, and the expected numbers
 * follow from its start value and the highest id in use. The later cases run
 * import_legacy_sessions, which turns agents into session history records, and
 * ids_under_shared_keys, which picks out ids whose key is held more than once.
 */
#include "store/normalize.h"

#include <gtest/gtest.h>
#include <limits>

#include "store/support.h"
#include "store/validation.h"

namespace kestrane::store {
namespace {

using testing::base_settings;
using testing::make_agent;
using testing::make_binding;
using testing::make_workspace;

// Gives a workspace that has rooms but no identity yet: its id is 0 and its room id list is empty,
// so normalization has to number both.
Workspace bare_workspace(std::string name, std::size_t rooms) {
  Workspace w = make_workspace(0, std::move(name), 0, rooms);
  w.group_ids.clear();
  return w;
}

// Numbering runs through each workspace followed by its rooms, and reaches the agents only after
// the last workspace. From a counter of 0 that gives A 1 with rooms 2 and 3, B 4 with room 5, then
// agents 6 and 7, which leaves the counter at 8. Changing that order would change the ids expected
// here.
TEST(NormalizeSettings, AssignsIdsInDocumentOrder) {
  Settings s;
  s.next_identity = 0;
  s.workspaces.push_back(bare_workspace("A", 2));
  s.workspaces.push_back(bare_workspace("B", 1));
  ConversationProfile c;
  c.name = "agent";
  // The first agent sits in the second workspace on purpose: its indexes 1 and 0 must resolve to
  // workspace id 4 and room id 5, while its own id still follows agent order.
  c.workspace = 1;
  c.group = 0;
  s.conversations.push_back(c);
  c.workspace = 0;
  c.group = 1;
  s.conversations.push_back(c);

  auto changed = normalize_settings(s);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(s.workspaces[0].id, 1u);
  EXPECT_EQ(s.workspaces[0].group_ids, (std::vector<GroupId>{2, 3}));
  EXPECT_EQ(s.workspaces[1].id, 4u);
  EXPECT_EQ(s.workspaces[1].group_ids, (std::vector<GroupId>{5}));
  EXPECT_EQ(s.conversations[0].agent_id, 6u);
  EXPECT_EQ(s.conversations[0].workspace_id, 4u);
  EXPECT_EQ(s.conversations[0].group_id, 5u);
  EXPECT_EQ(s.conversations[1].agent_id, 7u);
  EXPECT_EQ(s.conversations[1].group_id, 3u);
  EXPECT_EQ(s.next_identity, 8u);
}

// The flag and the content are checked separately, since a false flag alone does not prove that
// nothing was touched, as the desk count case below shows.
TEST(NormalizeSettings, AValidDocumentIsUnchanged) {
  Settings s = base_settings();
  const Settings before = s;
  auto changed = normalize_settings(s);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  EXPECT_EQ(s, before);
}

// The first holder of id 1 keeps it and the later one is renumbered. Its room already uses id 50,
// so the fresh id must lie above that: the workspace becomes 51 and the counter 52.
TEST(NormalizeSettings, RepeatedWorkspaceIdGetsAFreshOne) {
  Settings s = base_settings();
  s.workspaces.push_back(make_workspace(1, "Second", 50));
  auto changed = normalize_settings(s);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(s.workspaces[1].id, 51u);
  EXPECT_EQ(s.next_identity, 52u);
}

// Missing desk counts are filled in by room count, yet the returned flag stays false. A caller
// that relies on the flag does not learn of the filled seats. The 6 belongs to the third room or
// to a lone room; with two rooms both get 4.
TEST(NormalizeSettings, MissingDeskCountsAloneAreNoChange) {
  struct Case {
    std::size_t rooms;
    std::vector<std::size_t> seats;
  } cases[] = {{3, {4, 4, 6}}, {2, {4, 4}}, {1, {6}}};
  for (const auto& c : cases) {
    Settings s = base_settings();
    s.workspaces[0] = make_workspace(1, "W", 2, c.rooms);
    s.workspaces[0].seats.clear();
    auto changed = normalize_settings(s);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_FALSE(*changed);
    EXPECT_EQ(s.workspaces[0].seats, c.seats);
  }
}

// Three rooms with two ids: the list is not topped up with one more id but numbered anew as 10,
// 11, 12. The agent is matched by its room index 2, so it moves to id 12 and does not keep a room
// id that no longer exists.
TEST(NormalizeSettings, ShortRoomIdListIsReplacedAndAgentsFollow) {
  Settings s = base_settings();
  s.next_identity = 10;
  s.conversations.push_back(make_agent(9, s, 0, 2));
  s.workspaces[0].group_ids = {2, 3};
  auto changed = normalize_settings(s);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(s.workspaces[0].group_ids, (std::vector<GroupId>{10, 11, 12}));
  EXPECT_EQ(s.conversations[0].group_id, 12u);
  EXPECT_EQ(s.next_identity, 13u);
}

// Accounts draw on the same number space as workspaces, rooms and agents. With account 500 present
// a counter of 10 could later hand out 500 again, so it is lifted to 501, and that alone counts as
// a change.
TEST(NormalizeSettings, AccountIdsRaiseTheCounter) {
  Settings s = base_settings();
  s.next_identity = 10;
  s.accounts.push_back({false, 500, "acct", ProviderKind::Codex});
  auto changed = normalize_settings(s);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(s.next_identity, 501u);
}

// Both indexes are one past the end: the base document has one workspace and three rooms. An index
// that cannot be resolved is an error, not something normalization repairs by moving the agent.
TEST(NormalizeSettings, AgentIndexesMustResolve) {
  Settings s = base_settings();
  s.conversations.push_back(make_agent(9, s, 0, 0));
  s.conversations[0].workspace = 1;
  EXPECT_EQ(normalize_settings(s).error(), kLegacyMissingWorkspace);

  s = base_settings();
  s.conversations.push_back(make_agent(9, s, 0, 0));
  s.conversations[0].group = 3;
  EXPECT_EQ(normalize_settings(s).error(), kLegacyMissingGroup);
}

// A task finds its agent by name within its own workspace only. "ada" exists in both, so task 1
// gets agent 20 and task 3 gets agent 23. When no single agent matches, the id stays empty and the
// written name is kept.
TEST(NormalizeSettings, TasksAreAssignedByUniqueName) {
  Settings s = base_settings();
  s.next_identity = 100;
  s.workspaces.push_back(make_workspace(10, "Second", 11));
  s.conversations.push_back(make_agent(20, s, 0, 0, "ada"));
  s.conversations.push_back(make_agent(21, s, 0, 1, "twin"));
  s.conversations.push_back(make_agent(22, s, 0, 2, "twin"));
  s.conversations.push_back(make_agent(23, s, 1, 0, "ada"));
  s.tasks.push_back({1, 0, "a", "", TaskState::Todo, "ada", std::nullopt});
  s.tasks.push_back({2, 0, "b", "", TaskState::Todo, "twin", std::nullopt});
  s.tasks.push_back({3, 1, "c", "", TaskState::Todo, "ada", std::nullopt});
  s.tasks.push_back({4, 0, "d", "", TaskState::Todo, "Ada", std::nullopt});
  auto changed = normalize_settings(s);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(s.tasks[0].assignee_id, 20u);
  EXPECT_EQ(s.tasks[1].assignee_id, std::nullopt);  // two matches
  EXPECT_EQ(s.tasks[2].assignee_id, 23u);
  EXPECT_EQ(s.tasks[3].assignee_id, std::nullopt);  // names compare exactly
  EXPECT_EQ(s.tasks[1].assignee, "twin");
}

// Workspaces 1 and 10 both claim remote "r", and neither wins: both turn into conflicts with the
// same issue. Each change raises that binding's own local revision by one, 1 to 2 and 5 to 6,
// while workspace 20 with its own remote is left alone.
TEST(NormalizeSettings, DuplicateRemoteWorkspacesBecomeConflicts) {
  Settings s = base_settings();
  s.next_identity = 100;
  s.workspaces.push_back(make_workspace(10, "Ten", 11));
  s.workspaces.push_back(make_workspace(20, "Twenty", 21));
  s.remote_workspace_bindings[1] = make_binding(1, RemoteBindingState::Published, "r");
  s.remote_workspace_bindings[10] = make_binding(10, RemoteBindingState::Published, "r");
  s.remote_workspace_bindings[10].local_revision = 5;
  s.remote_workspace_bindings[20] = make_binding(20, RemoteBindingState::Published, "other");
  auto changed = normalize_settings(s);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);
  for (WorkspaceId key : {1, 10}) {
    const auto& b = s.remote_workspace_bindings.at(key);
    EXPECT_EQ(b.state, RemoteBindingState::Conflict);
    EXPECT_EQ(b.issue, RemoteBindingIssue::DuplicateRemoteWorkspace);
  }
  EXPECT_EQ(s.remote_workspace_bindings.at(1).local_revision, 2u);
  EXPECT_EQ(s.remote_workspace_bindings.at(10).local_revision, 6u);
  EXPECT_EQ(s.remote_workspace_bindings.at(20).state, RemoteBindingState::Published);
}

// A binding needs an existing workspace under its key, and the workspace id inside it must equal
// that key. The first two documents break one of these rules each, and both give the same text.
TEST(NormalizeSettings, BindingFailures) {
  Settings s = base_settings();
  s.remote_workspace_bindings[9] = make_binding(9, RemoteBindingState::RegistrationPending);
  EXPECT_EQ(normalize_settings(s).error(), "remote binding metadata is invalid");

  s = base_settings();
  s.remote_workspace_bindings[1] = make_binding(2, RemoteBindingState::RegistrationPending);
  EXPECT_EQ(normalize_settings(s).error(), "remote binding metadata is invalid");

  s = base_settings();
  s.workspaces.push_back(make_workspace(10, "Ten", 11));
  s.next_identity = 12;
  s.remote_workspace_bindings[1] = make_binding(1, RemoteBindingState::Published, "r");
  s.remote_workspace_bindings[10] = make_binding(10, RemoteBindingState::Unpublished, "r");
  // Marking the conflict would have to raise this revision, which is already at its maximum.
  // Binding 1 could still be raised, so revisions have to be checked for the whole set before the
  // first write.
  s.remote_workspace_bindings[10].local_revision = std::numeric_limits<std::uint64_t>::max();
  const auto first = s.remote_workspace_bindings.at(1);
  EXPECT_EQ(normalize_settings(s).error(), "remote binding revision is exhausted");
  EXPECT_EQ(s.remote_workspace_bindings.at(1), first) << "no binding changes before the failure";
}

// An otherwise sound document with version 2 shows that the validation text is passed on unaltered
// as the error of normalize_settings.
TEST(NormalizeSettings, EndsWithValidation) {
  Settings s = base_settings();
  s.version = 2;
  EXPECT_EQ(normalize_settings(s).error(), validation_text::kVersionOrLimits);
}

// Records follow agent order, so index 1 is agent 11, the one given its own provider, account,
// effort and rollout path. The label comes from the agent's name. A second run finds the same
// sessions and returns false, so repeating the import adds no duplicates.
TEST(ImportLegacySessions, OneRecordPerAgentInOrder) {
  Settings s = base_settings();
  s.next_identity = 100;
  for (AgentId id : {10, 11, 12}) s.conversations.push_back(make_agent(id, s, 0, 0));
  s.conversations[1].provider = ProviderKind::Kiro;
  s.conversations[1].runtime.account_id = 7;
  s.conversations[1].runtime.reasoning_effort = "high";
  s.conversations[1].runtime.account_switch.rollout_path = "/r.jsonl";
  ASSERT_TRUE(import_legacy_sessions(s));
  ASSERT_EQ(s.session_history.size(), 3u);
  const auto& r = s.session_history[1];
  EXPECT_EQ(r.provider, ProviderKind::Kiro);
  EXPECT_EQ(r.account_id, 7u);
  EXPECT_EQ(r.session_id, "thread-11");
  EXPECT_EQ(r.label, "agent");
  EXPECT_EQ(r.workspace_id, 1u);
  EXPECT_EQ(r.model, "gpt");
  EXPECT_EQ(r.reasoning_effort, "high");
  EXPECT_EQ(r.rollout_path, "/r.jsonl");
  EXPECT_FALSE(import_legacy_sessions(s));  // already present
}

// An agent may hold values that a session record may not. The validation before the import shows
// that the empty thread id, 201-byte name and 129-byte effort are acceptable on agents; copying
// them into the history would make the document fail the second validation. Only agent 13 is
// imported.
TEST(ImportLegacySessions, SkipsSessionsThatCouldNotBeSaved) {
  Settings s = base_settings();
  s.next_identity = 100;
  for (AgentId id : {10, 11, 12, 13}) s.conversations.push_back(make_agent(id, s, 0, 0));
  s.conversations[0].thread_id = "";
  s.conversations[1].name = std::string(201, 'n');
  s.conversations[2].runtime.reasoning_effort = std::string(129, 'e');
  ASSERT_TRUE(validate_settings(s));
  EXPECT_TRUE(import_legacy_sessions(s));
  ASSERT_EQ(s.session_history.size(), 1u);
  EXPECT_EQ(s.session_history[0].session_id, "thread-13");
  EXPECT_TRUE(validate_settings(s));
}

// The output keeps ids grouped by key and does not remove repeats: "b" gives 3, 9 and "c" gives 5,
// 5. Keys with one id or none contribute nothing, so 7 is absent.
TEST(SharedKeys, IdsOfEveryKeyHeldMoreThanOnce) {
  EXPECT_EQ(ids_under_shared_keys({{"a", {7}}, {"b", {3, 9}}, {"c", {5, 5}}}),
            (std::vector<std::uint64_t>{3, 9, 5, 5}));
  EXPECT_TRUE(ids_under_shared_keys({}).empty());
  EXPECT_TRUE(ids_under_shared_keys({{"x", {}}, {"y", {1}}}).empty());
}

}  // namespace
}  // namespace kestrane::store
