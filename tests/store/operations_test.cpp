/*
 * Applies the store's edits to small Settings documents: adding and removing rooms, setting desks,
 * removing workspaces, drawing identities and recording provider sessions. Failed calls are
 * matched against their exact text, and many also against a copy taken beforehand, because a
 * refused edit must leave the document equal to it. Agents, profiles and tasks refer to workspaces
 * or rooms by position, so the removal cases check that positions shift down while ids stay the
 * same. The base document used throughout has one workspace, id 1, with rooms 2, 3 and 4 holding
 * 4, 4 and 6 desks.
 */
#include "store/operations.h"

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

// The value returned is the position of the new room, not its id: three rooms exist, so it is 3,
// while the id 5 comes from the counter, which moves on to 6. A new room starts with 4 desks.
TEST(AddRoom, TrimsAndAppendsWithAFreshId) {
  Settings s = base_settings();
  auto index = add_room(s, 0, "  Ops \t");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(*index, 3u);
  const Workspace& w = s.workspaces[0];
  EXPECT_EQ(w.groups.back(), "Ops");
  EXPECT_EQ(w.group_ids.back(), 5u);
  EXPECT_EQ(w.seats.back(), 4u);
  EXPECT_EQ(s.next_identity, 6u);
}

// Names are trimmed before they are checked, so blanks alone count as empty and " review "
// collides with the existing Review. The collision check ignores ASCII case, as "bUILD" shows.
TEST(AddRoom, ArgumentErrors) {
  struct Case {
    std::size_t workspace;
    std::string name;
    std::string_view text;
  } cases[] = {
      {0, "   ", "Enter a room name up to 100 bytes"},
      {0, std::string(101, 'r'), "Enter a room name up to 100 bytes"},
      {1, "Ops", "Workspace does not exist"},
      {0, "bUILD", "A room with that name already exists"},
      {0, " review ", "A room with that name already exists"},
  };
  for (const auto& c : cases) {
    Settings s = base_settings();
    const Settings before = s;
    auto r = add_room(s, c.workspace, c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
    EXPECT_EQ(s, before);
  }
  // Exactly 100 bytes is still accepted; the table above has 101 refused.
  Settings s = base_settings();
  EXPECT_TRUE(add_room(s, 0, std::string(100, 'r')));
}

// Only ASCII letters are folded when names are compared, so these two differ in bytes and both are
// accepted. In the literals the hex escapes end at "t" because it is not a hex digit; a letter
// from a to f there would be read as part of the escape.
TEST(AddRoom, NonAsciiLettersAreNotFolded) {
  Settings s = base_settings();
  ASSERT_TRUE(add_room(s, 0, "\xC3\xA9t\xC3\xA9"));  // été
  EXPECT_TRUE(add_room(s, 0, "\xC3\x89t\xC3\x89"));  // ÉtÉ
}

// Starts at 63 rooms with ids 100 to 162, well below the counter of 1000, so the first addition
// reaches the limit and the second is refused because of the room count alone.
TEST(AddRoom, SixtyFourRoomsAtMost) {
  Settings s = base_settings();
  s.next_identity = 1000;
  s.workspaces[0] = make_workspace(1, "W", 100, 63);
  ASSERT_TRUE(add_room(s, 0, "Sixty-four"));
  auto r = add_room(s, 0, "Sixty-five");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Each workspace supports up to 64 rooms");
}

// A refused guarded edit leaves the whole document as it was, including the
// identity counter that the edit advanced on its copy.
TEST(GuardedEdit, RefusedEditLeavesSettingsUnchanged) {
  Settings s = base_settings();
  // A second workspace is needed so that remove_workspace below gets past its rule of keeping at
  // least one and reaches validation.
  s.workspaces.push_back(make_workspace(10, "Second", 11, 2));
  s.next_identity = 20;
  s.version = 7;  // any document that fails validation
  const Settings before = s;

  auto added = add_room(s, 0, "Ops");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), validation_text::kVersionOrLimits);
  EXPECT_EQ(s, before);
  EXPECT_EQ(s.next_identity, 20u);

  // The arguments here are all acceptable in themselves, so the error can only come from
  // validating the edited document. Room id 3 exists and 8 desks meet the minimum of 1.
  EXPECT_EQ(remove_room(s, 0, 3).error(), validation_text::kVersionOrLimits);
  EXPECT_EQ(s, before);
  EXPECT_EQ(set_room_desk_count(s, 0, 3, 8, 1).error(), validation_text::kVersionOrLimits);
  EXPECT_EQ(s, before);
  // Nine is more than the 4 desks the room has. A request that is already met returns early
  // without validation and would not fail here.
  EXPECT_EQ(ensure_room_desks(s, 0, 0, 9).error(), validation_text::kVersionOrLimits);
  EXPECT_EQ(s, before);
  EXPECT_EQ(remove_workspace(s, 1).error(), validation_text::kVersionOrLimits);
  EXPECT_EQ(s, before);
}

// At the maximum the counter cannot move past the id it hands out, so a new room would not end up
// below it. The edit is refused with the identity counter text, and the document stays as it was.
TEST(GuardedEdit, SaturatedCounterCannotCommitARoom) {
  Settings s = base_settings();
  s.next_identity = std::numeric_limits<std::uint64_t>::max();
  const Settings before = s;
  auto r = add_room(s, 0, "Ops");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), validation_text::kIdentityCounter);
  EXPECT_EQ(s, before);
}

// Removes the room at index 1 and follows everything attached to it. Its agent and profile go too,
// and what pointed at index 2 must now point at index 1. Ids do not move: agent "two" changes from
// group 1's neighbour at index 2 to index 1 but keeps room id 4.
TEST(RemoveRoom, MiddleRoomShiftsTheThird) {
  Settings s = base_settings();
  Workspace& w = s.workspaces[0];
  w.room_frames[0] = {0, 0, 300, 250};
  w.room_frames[1] = {400, 0, 300, 250};
  w.room_frames[2] = {800, 0, 320, 260};
  s.next_identity = 100;
  s.conversations.push_back(make_agent(10, s, 0, 0, "zero"));
  s.conversations.push_back(make_agent(11, s, 0, 1, "one"));
  s.conversations.push_back(make_agent(12, s, 0, 2, "two"));
  s.profiles.push_back({"p1", 0, 1, "codex", {}});
  s.profiles.push_back({"p2", 0, 2, "codex", {"--x"}});
  s.tasks.push_back({1, 0, "For one", "", TaskState::Queued, "one", 11});
  s.tasks.push_back({2, 0, "For two", "", TaskState::Todo, "two", 12});

  // The last argument is a room id, not an index: id 3 is the middle room, "Review".
  ASSERT_TRUE(remove_room(s, 0, 3));

  // The workspace is looked up again instead of reusing w, since the edit works on a copy and a
  // reference taken earlier need not survive the commit.
  const Workspace& after = s.workspaces[0];
  EXPECT_EQ(after.groups, (std::vector<std::string>{"Build", "Research"}));
  EXPECT_EQ(after.group_ids, (std::vector<GroupId>{2, 4}));
  EXPECT_EQ(after.seats, (std::vector<std::size_t>{4, 6}));
  ASSERT_EQ(after.room_frames.size(), 2u);
  EXPECT_EQ(after.room_frames.at(0), (RoomFrame{0, 0, 300, 250}));
  // Frames are keyed by room index, so the third room's frame has to move from key 2 to key 1 or
  // the room would lose its place.
  EXPECT_EQ(after.room_frames.at(1), (RoomFrame{800, 0, 320, 260}));

  ASSERT_EQ(s.conversations.size(), 2u);
  EXPECT_EQ(s.conversations[1].name, "two");
  EXPECT_EQ(s.conversations[1].group, 1u);
  EXPECT_EQ(s.conversations[1].group_id, 4u);
  ASSERT_EQ(s.profiles.size(), 1u);
  EXPECT_EQ(s.profiles[0].name, "p2");
  EXPECT_EQ(s.profiles[0].group, 1u);

  // The task of the removed agent stays, unassigned by id, with its name.
  ASSERT_EQ(s.tasks.size(), 2u);
  EXPECT_EQ(s.tasks[0].assignee_id, std::nullopt);
  EXPECT_EQ(s.tasks[0].assignee, "one");
  EXPECT_EQ(s.tasks[1].assignee_id, 12u);
  EXPECT_TRUE(validate_settings(s));
}

// The workspace is checked first, then the rule about the last room, then the room id. With three
// rooms an unknown id is reported as such; with one room the same id gives the last-room text.
TEST(RemoveRoom, ArgumentErrors) {
  Settings s = base_settings();
  EXPECT_EQ(remove_room(s, 1, 2).error(), "Workspace does not exist");
  EXPECT_EQ(remove_room(s, 0, 99).error(), "Room no longer exists");
  s.workspaces[0] = make_workspace(1, "W", 2, 1);
  // The last room is kept even when the id asked for does not exist.
  EXPECT_EQ(remove_room(s, 0, 99).error(), "Keep at least one room in each workspace");
}

// Several calls carry more than one mistake to pin down which is reported first. Count 0 is also
// below the minimum of 5 but gives the range text, and 3 desks in the missing workspace 9 give the
// minimum text. Only with a count of 8 does the missing workspace show.
TEST(SetRoomDeskCount, ChecksCountBeforeMinimumBeforeRoom) {
  Settings s = base_settings();
  const Settings before = s;
  EXPECT_EQ(set_room_desk_count(s, 0, 3, 0, 5).error(), "Each room keeps 1–128 desks");
  EXPECT_EQ(set_room_desk_count(s, 0, 3, 129, 0).error(), "Each room keeps 1–128 desks");
  EXPECT_EQ(set_room_desk_count(s, 9, 3, 3, 5).error(),
            "This room needs at least 5 desks for occupied or reserved agents");
  EXPECT_EQ(set_room_desk_count(s, 9, 3, 8, 5).error(), "Workspace does not exist");
  EXPECT_EQ(set_room_desk_count(s, 0, 99, 8, 5).error(), "Room no longer exists");
  EXPECT_EQ(s, before);

  // Room id 4 is the third room, so the call returns index 2. The upper bound of 128 is itself
  // allowed.
  auto index = set_room_desk_count(s, 0, 4, 128, 5);
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, 2u);
  EXPECT_EQ(s.workspaces[0].seats[2], 128u);
}

// Takes a room index, unlike set_room_desk_count, which takes a room id. The bool tells whether
// desks were added: room 2 already has 6, so asking for 6 returns false, while room 0 goes from 4
// to 7.
TEST(EnsureRoomDesks, RaisesOnlyWhenNeeded) {
  Settings s = base_settings();
  s.version = 3;  // an invalid document shows that nothing is validated here
  const Settings before = s;
  auto r = ensure_room_desks(s, 0, 2, 6);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(s, before);

  s.version = 1;
  r = ensure_room_desks(s, 0, 0, 7);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(s.workspaces[0].seats[0], 7u);

  EXPECT_EQ(ensure_room_desks(s, 0, 3, 1).error(), "Room does not exist");
  EXPECT_EQ(ensure_room_desks(s, 2, 0, 1).error(), "Workspace does not exist");
  EXPECT_EQ(ensure_room_desks(s, 0, 1, 129).error(), "Each room keeps 1–128 desks");
}

// Removing index 0 moves the other workspaces down by one, and agents, profiles and tasks must
// follow or they would point at the wrong workspace. Bindings are keyed by workspace id, so key 20
// stays as it is and only key 1 disappears.
TEST(RemoveWorkspace, ShiftsEverythingAfterIt) {
  Settings s = base_settings();
  s.next_identity = 100;
  s.workspaces.push_back(make_workspace(10, "Second", 11));
  s.workspaces.push_back(make_workspace(20, "Third", 21));
  s.remote_workspace_bindings[1] = make_binding(1, RemoteBindingState::RegistrationPending);
  s.remote_workspace_bindings[20] = make_binding(20, RemoteBindingState::RegistrationPending);
  s.conversations.push_back(make_agent(30, s, 0, 0, "gone"));
  s.conversations.push_back(make_agent(31, s, 1, 0, "second"));
  s.conversations.push_back(make_agent(32, s, 2, 0, "third"));
  s.profiles.push_back({"p0", 0, 0, "x", {}});
  s.profiles.push_back({"p2", 2, 0, "x", {}});
  s.tasks.push_back({1, 0, "t0", "", TaskState::Todo, "gone", 30});
  // This task sits in a workspace that survives, but its agent 30 is removed with the first one.
  // It must be kept with its assignee id cleared and the name left, or it would refer to an agent
  // that is gone.
  s.tasks.push_back({2, 1, "t1", "", TaskState::Todo, "gone", 30});  // names an agent elsewhere
  s.tasks.push_back({3, 2, "t2", "", TaskState::Todo, "third", 32});
  ProviderSessionRecord session;
  session.session_id = "s";
  session.workspace_id = 1;
  s.session_history.push_back(session);
  // Proves the starting document valid, so a refusal below would be due to the removal itself.
  ASSERT_TRUE(validate_settings(s));

  ASSERT_TRUE(remove_workspace(s, 0));

  ASSERT_EQ(s.workspaces.size(), 2u);
  EXPECT_EQ(s.workspaces[0].id, 10u);
  EXPECT_EQ(s.remote_workspace_bindings.size(), 1u);
  EXPECT_TRUE(s.remote_workspace_bindings.contains(20));
  ASSERT_EQ(s.conversations.size(), 2u);
  EXPECT_EQ(s.conversations[0].workspace, 0u);
  EXPECT_EQ(s.conversations[1].workspace, 1u);
  ASSERT_EQ(s.profiles.size(), 1u);
  EXPECT_EQ(s.profiles[0].workspace, 1u);
  ASSERT_EQ(s.tasks.size(), 2u);
  EXPECT_EQ(s.tasks[0].workspace, 0u);
  EXPECT_EQ(s.tasks[0].assignee_id, std::nullopt);
  EXPECT_EQ(s.tasks[0].assignee, "gone");
  EXPECT_EQ(s.tasks[1].workspace, 1u);
  EXPECT_EQ(s.tasks[1].assignee_id, 32u);
  EXPECT_EQ(s.session_history.size(), 1u);  // sessions of the removed workspace stay
}

// The rule of keeping one workspace comes before the index check, so even index 5 gives that text
// while only one exists. With two workspaces, index 2 is one past the end and is reported as
// missing.
TEST(RemoveWorkspace, ArgumentErrors) {
  Settings s = base_settings();
  EXPECT_EQ(remove_workspace(s, 0).error(), "Keep at least one workspace");
  EXPECT_EQ(remove_workspace(s, 5).error(), "Keep at least one workspace");
  s.workspaces.push_back(make_workspace(10, "Second", 11));
  s.next_identity = 12;
  EXPECT_EQ(remove_workspace(s, 2).error(), "Workspace does not exist");
}

// Returns the current counter and then advances it, with 0 treated as 1 so that 0 is never handed
// out as an id. At the maximum it stays put instead of wrapping round to 0, so further calls
// return the same value.
TEST(NextIdentity, CountsAndSaturates) {
  Settings s;
  s.next_identity = 0;
  EXPECT_EQ(next_identity(s), 1u);
  EXPECT_EQ(s.next_identity, 2u);
  const auto max = std::numeric_limits<std::uint64_t>::max();
  s.next_identity = max;
  EXPECT_EQ(next_identity(s), max);
  EXPECT_EQ(s.next_identity, max);
}

// Two calls with the same id and default arguments give equal records, which the no-change check
// below depends on.
ProviderSessionRecord session(std::string id, std::string label = "l",
                              std::optional<AccountId> account = std::nullopt) {
  ProviderSessionRecord r;
  r.provider = ProviderKind::Codex;
  r.account_id = account;
  r.session_id = std::move(id);
  r.label = std::move(label);
  return r;
}

// The history holds "0" to "63" when "new" arrives. The oldest entry "0" is dropped from the front
// and the new one goes to the back, so the size stays at 64.
TEST(RecordProviderSession, KeepsAtMostSixtyFourOldestDropped) {
  Settings s;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(record_provider_session(s, session(std::to_string(i))));
  ASSERT_TRUE(record_provider_session(s, session("new")));
  ASSERT_EQ(s.session_history.size(), 64u);
  EXPECT_EQ(s.session_history.front().session_id, "1");
  EXPECT_EQ(s.session_history.back().session_id, "new");
}

// A session is identified by provider, account and session id; the label is only content.
// Recording an equal record returns false, and a new label returns true but rewrites entry 0
// without moving it. The four entries at the end are "a", "b", "a" under account 7 and "a" under
// Kiro.
TEST(RecordProviderSession, UpdatesInPlaceByIdentity) {
  Settings s;
  record_provider_session(s, session("a"));
  record_provider_session(s, session("b"));
  EXPECT_FALSE(record_provider_session(s, session("a")));
  EXPECT_TRUE(record_provider_session(s, session("a", "renamed")));
  ASSERT_EQ(s.session_history.size(), 2u);
  EXPECT_EQ(s.session_history[0].label, "renamed");
  // Another account or provider is another session.
  EXPECT_TRUE(record_provider_session(s, session("a", "l", 7)));
  auto kiro = session("a");
  kiro.provider = ProviderKind::Kiro;
  EXPECT_TRUE(record_provider_session(s, kiro));
  EXPECT_EQ(s.session_history.size(), 4u);
}

}  // namespace
}  // namespace kestrane::store
