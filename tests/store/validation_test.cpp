/*
 * Checks that validate_settings accepts good documents and answers a bad one with the text of the
 * first rule it breaks. A table holds one violation per rule; it is run case by case on fresh
 * documents, then stacked from last to first to prove the order of the rules, and its texts are
 * counted. The tests after that start from a valid document, move one value across a limit and
 * compare the outcome through a helper that turns success into "ok". The last two tests call the
 * binding metadata check and the binding error messages directly, without a settings document.
 */
#include "store/validation.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <set>

#include "store/support.h"

namespace kestrane::store {
namespace {

using testing::base_settings;
using testing::make_agent;
using testing::make_binding;
using testing::make_workspace;
namespace text = validation_text;

// Base document with the identity counter raised from 5 to 100. Without this, an added id such as
// 30 or 60 would break the counter rule as well, and cases that expect "ok" would fail.
Settings valid_settings() {
  Settings s = base_settings();
  s.next_identity = 100;  // room for the ids the cases below add
  return s;
}

// The violation edits the document in place and captures nothing, so the same case can run on a
// fresh document or on one that other cases have already changed.
struct RuleCase {
  const char* rule;
  std::function<void(Settings&)> violate;
  std::string_view text;
};

// One minimal violation per rule, in rule order. Each is self-contained and
// uses its own ids, so that they can also be stacked (see RuleOrder). Rules
// 7a-7c run binding by binding in key order, so the keys of their cases
// ascend from 7a to 7c (3, 5, 10/11): a violation of an earlier rule sits at
// an earlier key.
std::vector<RuleCase> rule_cases() {
  return {
      {"1 session history",
       [](Settings& s) {
         ProviderSessionRecord r;
         // Not empty but all white space, so a plain empty check would miss it.
         r.session_id = " \t ";
         s.session_history.push_back(r);
       },
       text::kSessionHistory},
      {"2 accounts",
       [](Settings& s) {
         // Names and providers differ; the shared id 7 is the only clash.
         s.accounts.push_back({false, 7, "one", ProviderKind::Codex});
         s.accounts.push_back({true, 7, "two", ProviderKind::Kiro});
       },
       text::kAccounts},
      {"3 recovery metadata",
       [](Settings& s) {
         // A complete agent in an existing room, so that only the 513-character model is wrong.
         auto agent = make_agent(50, s, 0, 0);
         agent.runtime.model = std::string(513, 'm');
         s.conversations.push_back(agent);
       },
       text::kRecovery},
      {"4 room placement",
       [](Settings& s) { s.workspaces[0].room_frames[0] = {0, 0, 299.5f, 260}; },
       text::kRoomPlacement},
      {"5 version", [](Settings& s) { s.version = 2; }, text::kVersionOrLimits},
      {"6 binding limit",
       [](Settings& s) {
         // Keys 2000 to 2128 make 129 bindings. None has a workspace, so 7a is broken too;
         // expecting the limit text shows that the count is checked before the single bindings.
         for (WorkspaceId k = 2000; k < 2129; ++k)
           s.remote_workspace_bindings[k] = make_binding(k, RemoteBindingState::RegistrationPending);
       },
       text::kBindingLimit},
      {"7a binding without workspace",
       [](Settings& s) {
         // Id 3 exists in the document, but as a room of workspace 1. A binding key has to name a
         // workspace.
         s.remote_workspace_bindings[3] = make_binding(3, RemoteBindingState::RegistrationPending);
       },
       text::kBindingMissingWorkspace},
      {"7b binding metadata",
       [](Settings& s) {
         // Workspace 5 exists so that 7a passes; what remains is key 5 against a local id of 6.
         s.workspaces.push_back(make_workspace(5, "Five", 6));
         auto b = make_binding(5, RemoteBindingState::RegistrationPending);
         b.local_workspace_id = 6;
         s.remote_workspace_bindings[5] = b;
       },
       text::kBindingMetadata},
      {"7c duplicated binding",
       [](Settings& s) {
         // Each binding gets its own workspace, which leaves the shared remote id "r" as the
         // fault. An Unpublished binding still counts as holding its remote id.
         s.workspaces.push_back(make_workspace(10, "Ten", 12));
         s.workspaces.push_back(make_workspace(11, "Eleven", 13));
         s.remote_workspace_bindings[10] = make_binding(10, RemoteBindingState::Published, "r");
         s.remote_workspace_bindings[11] = make_binding(11, RemoteBindingState::Unpublished, "r");
       },
       text::kBindingDuplicated},
      {"8a workspace rooms", [](Settings& s) { s.workspaces[0].seats[0] = 0; },
       text::kWorkspaceRooms},
      {"8b workspace names",
       [](Settings& s) { s.workspaces.push_back(make_workspace(30, "MARROWFEN", 31)); },
       text::kWorkspaceNames},
      {"9 launch profiles",
       [](Settings& s) { s.profiles.push_back({" ", 0, 0, "codex", {}}); },
       text::kLaunchProfiles},
      {"10 saved agents",
       [](Settings& s) { s.conversations.push_back(make_agent(40, s, 0, 1, "\u00A0")); },
       text::kSavedAgents},
      {"11 tasks",
       [](Settings& s) {
         // No agent 999 exists in the document, whether this case runs alone or stacked.
         s.tasks.push_back({1, 0, "Fix", "", TaskState::Todo, "ghost", 999});
       },
       text::kTasks},
      {"12 identity counter",
       [](Settings& s) {
         // All three lists grow together, otherwise the room rule would answer first. Id 1000 is
         // then valid as a room but not below the counter of 100.
         auto& w = s.workspaces[0];
         w.groups.push_back("Extra");
         w.group_ids.push_back(1000);
         w.seats.push_back(4);
       },
       text::kIdentityCounter},
  };
}

TEST(ValidateSettings, AcceptsTheFirstStartDocument) {
  EXPECT_TRUE(validate_settings(base_settings()));
  EXPECT_TRUE(validate_settings(valid_settings()));
}

TEST(ValidateSettings, EachRuleGivesItsText) {
  for (const auto& c : rule_cases()) {
    Settings s = valid_settings();
    c.violate(s);
    const Settings before = s;
    auto result = validate_settings(s);
    // ASSERT leaves the test here, so error() is not read from a successful result; the remaining
    // cases are then not run.
    ASSERT_FALSE(result) << c.rule;
    EXPECT_EQ(result.error(), c.text) << c.rule;
    EXPECT_EQ(s, before) << "validation must not change the document";
  }
}

// Stacking the violations from the last rule to the first: each added
// violation belongs to an earlier rule and must take over the outcome.
TEST(ValidateSettings, RuleOrder) {
  // The document is never reset. The first pass reports rule 12 for room 1000; the second adds the
  // task and must report rule 11 although that room is still there.
  auto cases = rule_cases();
  Settings s = valid_settings();
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
    it->violate(s);
    auto result = validate_settings(s);
    ASSERT_FALSE(result) << it->rule;
    EXPECT_EQ(result.error(), it->text) << it->rule;
  }
}

// The set drops duplicates, so two rules sharing a text would give 14. A new rule case with its
// own text has to raise this number.
TEST(ValidateSettings, FifteenDistinctTexts) {
  std::set<std::string_view> texts;
  for (const auto& c : rule_cases()) texts.insert(c.text);
  EXPECT_EQ(texts.size(), 15u);
}

std::string failure(const Settings& s) {
  auto r = validate_settings(s);
  return r ? "ok" : r.error();
}

TEST(ValidateSettings, RoomAndDeskLimits) {
  Settings s = valid_settings();
  // Rooms numbered from 100 would otherwise reach the counter of 100 and fail the identity rule
  // even at 64 rooms.
  s.next_identity = 1000;
  s.workspaces[0] = make_workspace(1, "W", 100, 64);
  EXPECT_EQ(failure(s), "ok");
  s.workspaces[0] = make_workspace(1, "W", 100, 65);
  EXPECT_EQ(failure(s), text::kWorkspaceRooms);

  s.workspaces[0] = make_workspace(1, "W", 100, 1);
  s.workspaces[0].seats[0] = 128;
  EXPECT_EQ(failure(s), "ok");
  s.workspaces[0].seats[0] = 129;
  EXPECT_EQ(failure(s), text::kWorkspaceRooms);
  // One room with no seat count: the room lists must have equal lengths.
  s.workspaces[0].seats = {};
  EXPECT_EQ(failure(s), text::kWorkspaceRooms);
  // Repairs the seats first, so that the blank room name is the only fault left.
  s.workspaces[0].seats = {4};
  s.workspaces[0].groups = {"  "};
  EXPECT_EQ(failure(s), text::kWorkspaceRooms);
}

// A clash is reported by the rule that owns the later entry: the room text for a workspace, the
// agent text for an agent.
TEST(ValidateSettings, OneIdentitySetAcrossWorkspacesRoomsAndAgents) {
  Settings s = valid_settings();
  s.workspaces.push_back(make_workspace(3, "Other", 20));  // id 3 is a room of workspace 1
  EXPECT_EQ(failure(s), text::kWorkspaceRooms);

  s = valid_settings();
  s.conversations.push_back(make_agent(4, s, 0, 0));  // agent id equals room 4
  EXPECT_EQ(failure(s), text::kSavedAgents);

  s = valid_settings();
  s.conversations.push_back(make_agent(60, s, 0, 0));
  // The counter must be strictly above the highest id in use: with agent 60, a counter of 60 fails
  // and 61 passes.
  s.next_identity = 60;
  EXPECT_EQ(failure(s), text::kIdentityCounter);
  s.next_identity = 61;
  EXPECT_EQ(failure(s), "ok");
}

// Account ids may equal a room id or exceed the counter, but must not be zero. Replacing the last
// account clears the zero id before the name length is tried at 321 and 320.
TEST(ValidateSettings, AccountsHaveTheirOwnIdSet) {
  Settings s = valid_settings();
  s.accounts.push_back({false, 2, "shares a room id", ProviderKind::Cursor});
  s.accounts.push_back({false, 5000, "above the counter", ProviderKind::OpenCode});
  EXPECT_EQ(failure(s), "ok");
  s.accounts.push_back({false, 0, "zero", ProviderKind::OpenCode});
  EXPECT_EQ(failure(s), text::kAccounts);
  s.accounts.back() = {false, 9, std::string(321, 'n'), ProviderKind::Kiro};
  EXPECT_EQ(failure(s), text::kAccounts);
  s.accounts.back().name = std::string(320, 'n');
  EXPECT_EQ(failure(s), "ok");
}

TEST(ValidateSettings, RoomFrames) {
  const float inf = std::numeric_limits<float>::infinity();
  // NaN compares false with every number, so a check of the form "below minimum or above maximum"
  // would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // Index of the room within its workspace, not its id.
    std::size_t key;
    // Position, then size: positions reach 100000 either way, sizes start at 300 by 250. Floats
    // near 100000 are 1/128 apart, so 100000.01f is stored as 100000.0078125 and still lies
    // outside.
    RoomFrame frame;
    bool ok;
  } cases[] = {
      {0, {0, 0, 300, 250}, true},
      {2, {-100000, 100000, 300, 250}, true},
      {0, {0, 0, 299.5f, 250}, false},
      {0, {0, 0, 300, 249.9f}, false},
      {0, {nan, 0, 300, 250}, false},
      {0, {0, inf, 300, 250}, false},
      {0, {100000.01f, 0, 300, 250}, false},
      {3, {0, 0, 300, 250}, false},  // three rooms: indexes 0 to 2
  };
  for (const auto& c : cases) {
    Settings s = valid_settings();
    s.workspaces[0].room_frames[c.key] = c.frame;
    EXPECT_EQ(failure(s), c.ok ? "ok" : text::kRoomPlacement) << c.key << " " << c.frame[0];
  }
}

TEST(ValidateSettings, WorkspaceNamesCompareExactly) {
  Settings s = valid_settings();
  // Differs only in case from the first workspace's name, which case 8b duplicates in capitals.
  s.workspaces.push_back(make_workspace(10, "marrowfen", 11));
  EXPECT_EQ(failure(s), "ok");
}

TEST(ValidateSettings, SessionHistoryLimits) {
  Settings s = valid_settings();
  ProviderSessionRecord r;
  // Every field sits exactly at its limit, so one more character in any of them must fail.
  r.session_id = std::string(4096, 's');
  r.label = std::string(200, 'l');
  r.model = std::string(512, 'm');
  r.reasoning_effort = std::string(128, 'e');
  // Must be set, because the last edit below dereferences this optional.
  r.rollout_path = std::string(8192, 'p');
  s.session_history.push_back(r);
  EXPECT_EQ(failure(s), "ok");
  for (auto grow : std::vector<std::function<void(ProviderSessionRecord&)>>{
           [](auto& x) { x.session_id += 's'; }, [](auto& x) { x.label += 'l'; },
           [](auto& x) { x.model += 'm'; }, [](auto& x) { x.reasoning_effort += 'e'; },
           [](auto& x) { *x.rollout_path += 'p'; }}) {
    Settings t = s;
    grow(t.session_history[0]);
    EXPECT_EQ(failure(t), text::kSessionHistory);
  }
  // 65 sessions and a broken workspace: the history rule comes first.
  s.session_history.assign(65, s.session_history[0]);
  s.workspaces[0].name = "";
  EXPECT_EQ(failure(s), text::kSessionHistory);
}

TEST(ValidateSettings, ConflictBindingMayShareAPublishedRemoteId) {
  Settings s = valid_settings();
  s.workspaces.push_back(make_workspace(10, "Ten", 11));
  s.remote_workspace_bindings[1] = make_binding(1, RemoteBindingState::Published, "r");
  auto conflict = make_binding(10, RemoteBindingState::Conflict, "r");
  // A Conflict binding without an issue would fail the metadata rule before the shared id could
  // matter. Compare case 7c, where the same sharing is refused for Published and Unpublished.
  conflict.issue = RemoteBindingIssue::DuplicateRemoteWorkspace;
  s.remote_workspace_bindings[10] = conflict;
  EXPECT_EQ(failure(s), "ok");
}

TEST(ValidateSettings, SavedAgentsAndTasks) {
  Settings s = valid_settings();
  s.conversations.push_back(make_agent(60, s, 0, 2));
  s.tasks.push_back({1, 0, "T", std::string(16384, 'd'), TaskState::Done, std::nullopt, 60});
  EXPECT_EQ(failure(s), "ok");

  Settings t = s;
  // An agent stores its room both as index and as id, and the two must agree.
  t.conversations[0].group_id = 3;  // room index 2 has id 4
  EXPECT_EQ(failure(t), text::kSavedAgents);
  t = s;
  t.conversations[0].thread_id = std::string(201, 't');
  EXPECT_EQ(failure(t), text::kSavedAgents);
  t = s;
  t.conversations[0].group = 3;
  EXPECT_EQ(failure(t), text::kSavedAgents);
  t = s;
  t.tasks[0].description += 'd';
  EXPECT_EQ(failure(t), text::kTasks);
  t = s;
  t.tasks[0].title = std::string(201, 't');
  EXPECT_EQ(failure(t), text::kTasks);
  t = s;
  // This is an index, not an id: workspace 1 exists, but it sits at index 0.
  t.tasks[0].workspace = 1;
  EXPECT_EQ(failure(t), text::kTasks);
}

// The key is kept apart from the binding so that a case can make it differ from the local
// workspace id.
struct BindingCase {
  const char* name;
  RemoteWorkspaceBinding binding;
  WorkspaceId key;
  bool ok;
};

TEST(CheckBindingMetadata, Rules) {
  using S = RemoteBindingState;
  // Takes the binding by value and returns the edited copy, so edits can be nested inside the
  // table.
  auto with = [](RemoteWorkspaceBinding b, auto edit) {
    edit(b);
    return b;
  };
  const auto issue = [](auto& b) { b.issue = RemoteBindingIssue::AmbiguousResponse; };
  // Published needs a remote id and no issue, Conflict needs an issue, and a pending registration
  // must not have a remote id yet. For "key 0" both ids match, yet zero is still refused.
  const BindingCase cases[] = {
      {"pending", make_binding(7, S::RegistrationPending), 7, true},
      {"published", make_binding(7, S::Published, "r"), 7, true},
      {"published with issue", with(make_binding(7, S::Published, "r"), issue), 7, false},
      {"published without remote", make_binding(7, S::Published), 7, false},
      {"conflict without issue", make_binding(7, S::Conflict, "r"), 7, false},
      {"conflict with issue", with(make_binding(7, S::Conflict, "r"), issue), 7, true},
      {"recovery with issue only", with(make_binding(7, S::RecoveryRequired), issue), 7, true},
      {"pending with remote id", make_binding(7, S::RegistrationPending, "r"), 7, false},
      {"pending with remote id only",
       with(make_binding(7, S::RegistrationPending), [](auto& b) { b.remote_workspace_id = "r"; }),
       7, false},
      {"revision 0",
       with(with(make_binding(7, S::Conflict, "r"), issue),
            [](auto& b) { b.registration_revision = 0; }),
       7, false},
      {"key differs", make_binding(8, S::RegistrationPending), 7, false},
      {"key 0", make_binding(0, S::RegistrationPending), 0, false},
      {"local revision 0",
       with(make_binding(7, S::RegistrationPending), [](auto& b) { b.local_revision = 0; }), 7,
       false},
  };
  for (const auto& c : cases) {
    auto r = check_binding_metadata(c.binding, c.key);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      // All failures share one message, so the case name is what tells them apart.
      EXPECT_EQ(r.error().message(), "remote binding metadata is invalid") << c.name;
    }
  }
}

// Two of the errors carry data that must show up in the text: the identifier's name and the
// current revision.
TEST(RemoteBindingError, Texts) {
  using E = RemoteBindingError;
  EXPECT_EQ(E{E::IdentifierInvalid{"operation"}}.message(), "invalid operation identifier");
  EXPECT_EQ(E{E::LocalWorkspaceMissing{}}.message(), "local workspace does not exist");
  EXPECT_EQ(E{E::BindingMissing{}}.message(), "remote workspace binding does not exist");
  EXPECT_EQ(E{E::RevisionConflict{42}}.message(), "remote binding revision conflict (current 42)");
  EXPECT_EQ(E{E::StateTransitionInvalid{}}.message(), "remote binding state transition is invalid");
  EXPECT_EQ(E{E::RevisionExhausted{}}.message(), "remote binding revision is exhausted");
}

}  // namespace
}  // namespace kestrane::store
