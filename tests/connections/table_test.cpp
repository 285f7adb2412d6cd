// The connection table: registrations and phases, session admission and catalogues,
// invocations and observation buffers.
#include "connections/table.h"

#include <gtest/gtest.h>

#include "json/record.h"

namespace kestrane::connections {
namespace {

constexpr WorkspaceId kWs = 3;

// A registration that passes every check as it stands, so a test changes just the field it is
// about. Access for all workspace agents keeps its default, which is on.
ConnectionAccess access(std::string id = "crm", WorkspaceId ws = kWs) {
  ConnectionAccess a;
  a.connection_id = std::move(id);
  a.display_name = "CRM";
  a.rerari_key = "fake:crm";
  a.workspace_id = ws;
  return a;
}

// The default capability, write, is one that the fixture's session is granted, so the action is
// accepted unless a test changes it.
AdvertisedAction action(std::string name, std::string capability = "write", std::uint64_t revision = 1) {
  return AdvertisedAction{std::move(name), revision, "Adds a note", "durable", std::move(capability), false,
                          nullptr, nullptr};
}

// A connected "crm" with an active session of agent 7 granted read and write, and a catalogue.
struct Fixture {
  ConnectionTable table;
  SessionHandle handle;
  // The order matters: a session needs a connected application, and a catalogue needs an active
  // session. EXPECT is used because the ASSERT macros return from the function, which a
  // constructor does not allow.
  Fixture() {
    EXPECT_TRUE(table.add_connection(access()));
    EXPECT_TRUE(table.mark_connected(kWs, "crm"));
    handle = *table.admit_session(kWs, 7, "crm", {"read", "write"});
    EXPECT_TRUE(table.activate_session(kWs, 7, handle, {"read", "write"}));
    EXPECT_TRUE(table.store_catalogue(kWs, 7, handle, 1, {action("crm.note"), action("crm.read", "read")}));
  }
  // Records as the application side does, by session ID and generation, whereas reading below goes
  // through the caller's full handle.
  TableResult<void> observe(std::string kind, std::uint64_t revision, std::optional<std::uint64_t> base) {
    ApplicationObservation o{std::move(kind), revision, base};
    return table.append_observation("crm", handle.session_id, handle.generation, std::move(o));
  }
  // Returns what lies after the given revision. The result is dereferenced unchecked, so the
  // session must still be live.
  ObservationBatch read(std::uint64_t after, std::uint64_t limit = 64) {
    return *table.read_observation_batch(kWs, 7, handle, after, limit);
  }
};

TEST(ConnectionRegistry, RegistrationChecksInOrderAndHandsOutIncreasingIncarnations) {
  ConnectionTable t;
  // Forgetting a registration does not give its number back: the same ID gets 1 and then 2, which
  // is how old handles are told apart.
  EXPECT_EQ(*t.add_connection(access()), 1u);
  EXPECT_TRUE(t.forget_connection(kWs, "crm"));
  EXPECT_EQ(*t.add_connection(access()), 2u);
  // Adds 31 connections to crm, which fills the table to its limit of 32.
  for (int i = 1; i < 32; ++i) ASSERT_TRUE(t.add_connection(access("c" + std::to_string(i))));
  EXPECT_EQ(t.add_connection(access("c99")).error(), "Connection limit is 32");
  // The table is still full, yet the answer is about the duplicate, so the ID is compared before
  // the limit is applied.
  EXPECT_EQ(t.add_connection(access("crm")).error(), "Connection ID already exists");
  // This registration has several faults that are mended one at a time, which shows the order of
  // the checks: ID, key, display name. The table is full throughout, so the field checks also come
  // before the limit.
  ConnectionAccess bad = access("x y");
  bad.display_name = "   ";
  EXPECT_EQ(t.add_connection(bad).error(), "connection ID must be 1-128 visible ASCII bytes without whitespace");
  bad.connection_id = "ok";
  bad.rerari_key = "";
  EXPECT_EQ(t.add_connection(bad).error(), "Rerari key must be 1-128 visible ASCII bytes without whitespace");
  bad.rerari_key = "k";
  EXPECT_EQ(t.add_connection(bad).error(), "display name must be 1-120 bytes");
  ConnectionTable z;
  EXPECT_EQ(z.add_connection(access("a", 0)).error(), "Workspace ID must be nonzero");
  // The counter is at the largest 64-bit value. Another step would wrap to 0 and could repeat old
  // numbers, so registration is refused instead.
  z.set_registration_counter(18446744073709551615ull);
  EXPECT_EQ(z.add_connection(access("a")).error(), "Application registration incarnation exhausted");
}

TEST(ConnectionRegistry, AHandleOfAForgottenRegistrationIsStale) {
  Fixture f;
  // A connected application has to be disconnected before it can be forgotten; the one in the test
  // above was never connected and needed no such step.
  EXPECT_TRUE(f.table.disconnect_connection(kWs, "crm"));
  EXPECT_TRUE(f.table.forget_connection(kWs, "crm"));
  EXPECT_EQ(*f.table.add_connection(access()), 2u);
  // The ID matches the new registration, but the handle carries incarnation 1 and the table now
  // has 2. The message names the incarnation and not a missing session, so that check comes first.
  EXPECT_EQ(f.table.find_session(kWs, 7, f.handle).error(), "Stale application registration incarnation");
}

TEST(ConnectionRegistry, FailureCutsTheLastErrorOnACharacterBoundaryAndDrainsSessions) {
  Fixture f;
  ASSERT_TRUE(f.table.admit_invocation(kWs, 7, f.handle, "call:action:a7:g1", "crm.note", 1, json::Value::object()));
  // The three-byte character takes up bytes 1023 to 1025. The stored error ends before it, at 1022
  // bytes, instead of keeping a part that would be invalid UTF-8.
  const std::string reason = std::string(1022, 'x') + "\xe2\x82\xac" + std::string(900, 'y');
  auto failures = f.table.fail_connection(kWs, "crm", reason);
  ASSERT_TRUE(failures);
  // A call still pending when the connection fails is handed back with its request ID and a fixed
  // reason, so that the caller can close it.
  EXPECT_EQ(*failures, (std::vector<LifecycleFailure>{{"call:action:a7:g1", std::string(kCloseReconcileConnect)}}));
  const ApplicationConnection& c = f.table.connections().at("crm");
  EXPECT_EQ(c.phase, ConnectionPhase::failed);
  EXPECT_EQ(*c.last_error, std::string(1022, 'x'));
  EXPECT_TRUE(c.sessions.empty());
  // A failed connection counts as not yet disconnected. Disconnecting it is also what clears the
  // stored error.
  EXPECT_EQ(f.table.forget_connection(kWs, "crm").error(), "Disconnect the application connection before forgetting it");
  EXPECT_TRUE(f.table.disconnect_connection(kWs, "crm"));
  EXPECT_FALSE(f.table.connections().at("crm").last_error);
  EXPECT_TRUE(f.table.forget_connection(kWs, "crm"));
}

TEST(ConnectionRegistry, OwnerAndCallerLookupsNameTheirSide) {
  ConnectionTable t;
  ASSERT_TRUE(t.add_connection(access("other", 4)));
  // Both lookups apply the same workspace rule and differ just in the side they name. An ID that
  // does not exist gives a different error from one in another workspace.
  EXPECT_EQ(t.find_owner_connection(kWs, "other").error(), "Application connection is outside the owner workspace");
  EXPECT_EQ(t.find_caller_connection(kWs, "other").error(), "Application connection is outside the caller workspace");
  EXPECT_EQ(t.find_owner_connection(kWs, "none").error(), "Application connection not found");
  // Listing leaves out connections of other workspaces without an error, where a lookup by ID
  // refuses.
  EXPECT_TRUE(t.list_workspace_connections(kWs, 7).empty());
  EXPECT_EQ(t.list_workspace_connections(4, 7).size(), 1u);
}

TEST(Eligibility, DenialWinsOverEveryGrant) {
  struct Case {
    bool allow_all;
    std::set<AgentId> allowed, denied;
    bool eligible;
  };
  // Agent 7 is asked about in each case. Being denied outweighs both a place on the allowed list
  // and access for all, while the last case shows that denying agent 8 leaves 7 alone.
  const Case cases[] = {{true, {}, {}, true},      {false, {}, {}, false},   {false, {7}, {}, true},
                        {false, {7}, {7}, false},  {true, {7}, {7}, false},  {true, {}, {8}, true}};
  for (const Case& c : cases) {
    ConnectionAccess a = access();
    a.allow_all_workspace_agents = c.allow_all;
    a.allowed_agents = c.allowed;
    a.denied_agents = c.denied;
    EXPECT_EQ(is_eligible(a, 7), c.eligible);
  }
}

TEST(SessionAdmission, ReusesTheSessionOfTheSameRequestAndRefusesAnother) {
  ConnectionTable t;
  ASSERT_TRUE(t.add_connection(access()));
  EXPECT_EQ(t.admit_session(kWs, 7, "crm", {}).error(), "Application connection is not connected");
  ASSERT_TRUE(t.mark_connecting(kWs, "crm"));
  // Connecting is not enough: sessions are admitted once the connection is marked connected.
  EXPECT_EQ(t.admit_session(kWs, 7, "crm", {}).error(), "Application connection is not connected");
  ASSERT_TRUE(t.mark_connected(kWs, "crm"));
  auto first = t.admit_session(kWs, 7, "crm", {"read", "write"});
  ASSERT_TRUE(first);
  // The IDs are built from their parts: agent 7 and generation 1 give a7-g1, and the stream ID
  // adds workspace 3 and the connection ID.
  EXPECT_EQ(first->session_id, "a7-g1");
  EXPECT_EQ(first->stream_id, "corvane:w3:ccrm:a7:g1");
  // Requested capabilities are compared without regard to order, so asking again gives back the
  // same handle and uses no new generation. A smaller set counts as a different request and is
  // refused.
  EXPECT_EQ(*t.admit_session(kWs, 7, "crm", {"write", "read"}), *first);
  EXPECT_EQ(t.admit_session(kWs, 7, "crm", {"read"}).error(),
            "Existing session was admitted with different requested capabilities");
  // The 65 entries are all equal, yet the limit is reported, so the count is checked before
  // duplicates.
  EXPECT_EQ(t.admit_session(kWs, 8, "crm", std::vector<std::string>(65, "x")).error(), "Capability limit is 64");
  EXPECT_EQ(t.admit_session(kWs, 8, "crm", {"read", "read"}).error(), "Duplicate requested capability");
  t.mutable_connection("crm")->access.denied_agents = {9};
  t.mutable_connection("crm")->access.allowed_agents = {9};
  EXPECT_EQ(t.admit_session(kWs, 9, "crm", {}).error(), "Caller is not eligible for this application connection");
  // Agents 100 to 162 add 63 sessions to that of agent 7, which makes 64. The refused requests of
  // agents 8 and 9 took no place.
  for (AgentId a = 100; a < 163; ++a) ASSERT_TRUE(t.admit_session(kWs, a, "crm", {}));
  EXPECT_EQ(t.admit_session(kWs, 200, "crm", {}).error(), "Session limit is 64");
}

TEST(SessionAdmission, ALongConnectionIdFailsOnTheStreamIdAfterTheCounterMoved) {
  ConnectionTable t;
  // The stream ID is corvane:w3:c, 12 bytes, then the 111 of the connection ID, then :a7:g1, 6
  // bytes. That makes 129, one over the limit, although the connection ID is valid by itself.
  const std::string id(111, 'c');
  ASSERT_TRUE(t.add_connection(access(id)));
  ASSERT_TRUE(t.mark_connected(kWs, id));
  EXPECT_EQ(t.admit_session(kWs, 7, id, {}).error(), "stream ID must be 1-128 visible ASCII bytes without whitespace");
  // The generation was taken before the stream ID was checked, so the failed attempt has used up
  // number 1 and left no session behind.
  EXPECT_EQ(t.connections().at(id).session_generations.at(7), 1u);
}

TEST(SessionAdmission, ARetiredGenerationIsBurntSoTheNextOneIsTwoAbove) {
  Fixture f;
  ASSERT_TRUE(f.table.discard_session(kWs, 7, f.handle));
  EXPECT_EQ(f.table.discard_session(kWs, 7, f.handle).error(), "Application session not found or revoked");
  // The session had generation 1 and discarding it moved the counter to 2, so the next admission
  // takes 3. No live session ever has the number 2.
  EXPECT_EQ(f.table.admit_session(kWs, 7, "crm", {})->generation, 3u);
  // A session of generation 5 drained by a failure leaves counter 6; the next is 7.
  ConnectionTable t;
  ASSERT_TRUE(t.add_connection(access()));
  ASSERT_TRUE(t.mark_connected(kWs, "crm"));
  t.mutable_connection("crm")->session_generations[7] = 4;
  EXPECT_EQ(t.admit_session(kWs, 7, "crm", {})->generation, 5u);
  ASSERT_TRUE(t.fail_connection(kWs, "crm", "stopped"));
  EXPECT_EQ(t.connections().at("crm").session_generations.at(7), 6u);
  // A failed connection can be marked connected again without being forgotten, and its generation
  // counters carry over.
  ASSERT_TRUE(t.mark_connected(kWs, "crm"));
  EXPECT_EQ(t.admit_session(kWs, 7, "crm", {})->session_id, "a7-g7");
  // At the largest 64-bit value the next generation would wrap around, so agent 8 is refused while
  // agent 7 is unaffected.
  t.mutable_connection("crm")->session_generations[8] = 18446744073709551615ull;
  EXPECT_EQ(t.admit_session(kWs, 8, "crm", {}).error(), "Session generation exhausted");
}

TEST(SessionLookup, ChecksInTheOrderOfTheHandle) {
  Fixture f;
  SessionHandle h = f.handle;
  EXPECT_EQ(f.table.find_session(kWs, 8, h).error(), "Application session belongs to another caller");
  // Caller and generation are now both wrong for agent 8, and the caller is reported. Agent 7 with
  // the same handle gets as far as the generation check.
  h.generation = 2;
  EXPECT_EQ(f.table.find_session(kWs, 8, h).error(), "Application session belongs to another caller");
  EXPECT_EQ(f.table.find_session(kWs, 7, h).error(), "Stale application session generation");
  h = f.handle;
  // A stream ID that does not match is reported as a stale generation too. The refused discard
  // must leave the session in place, which the next lookup confirms.
  h.stream_id += "x";
  EXPECT_EQ(f.table.discard_session(kWs, 7, h).error(), "Stale application session generation");
  EXPECT_TRUE(f.table.find_session(kWs, 7, f.handle));
  h = f.handle;
  h.incarnation = 9;
  EXPECT_EQ(f.table.find_session(kWs, 7, h).error(), "Stale application registration incarnation");
  EXPECT_EQ(f.table.find_session(4, 7, f.handle).error(), "Application connection is outside the caller workspace");
}

TEST(SessionGrant, AcceptsASubsetAndRefusesAnUnrequestedCapability) {
  ConnectionTable t;
  ASSERT_TRUE(t.add_connection(access()));
  ASSERT_TRUE(t.mark_connected(kWs, "crm"));
  auto h = *t.admit_session(kWs, 7, "crm", {"read"});
  // One capability that was not requested refuses the whole grant, including the read that was.
  // The session stays inactive and cannot yet read its catalogue.
  EXPECT_EQ(t.activate_session(kWs, 7, h, {"read", "admin"}).error(), "Host granted a capability the caller did not request");
  EXPECT_FALSE(t.find_session(kWs, 7, h).value()->active);
  EXPECT_EQ(t.read_session_catalogue(kWs, 7, h).error(), "Application session is not active");
  // An empty grant is still a subset of the request, so it activates the session without any
  // capability.
  EXPECT_TRUE(t.activate_session(kWs, 7, h, {}));
  EXPECT_TRUE(t.find_session(kWs, 7, h).value()->active);
}

TEST(ActionCatalogue, RevisionAndContentRules) {
  Fixture f;
  auto& t = f.table;
  // The fixture's catalogue is at revision 1. Revision 0 may carry no actions, and that rule is
  // reported ahead of the number being old.
  EXPECT_EQ(t.store_catalogue(kWs, 7, f.handle, 0, {action("x")}).error(), "A zero action catalogue revision must be empty");
  EXPECT_TRUE(t.store_catalogue(kWs, 7, f.handle, 5, {action("crm.note")}));
  EXPECT_EQ(t.store_catalogue(kWs, 7, f.handle, 4, {action("crm.note")}).error(), "Stale action catalogue revision");
  // Sending the same revision again with the same actions is accepted, so a repeat does no harm.
  // The same revision with other content is refused below, since a reader could not tell the two
  // apart.
  EXPECT_TRUE(t.store_catalogue(kWs, 7, f.handle, 5, {action("crm.note")}));
  AdvertisedAction changed = action("crm.note");
  changed.description = "Other";
  EXPECT_EQ(t.store_catalogue(kWs, 7, f.handle, 5, {changed}).error(),
            "Action catalogue content changed without a revision change");
  struct Case {
    AdvertisedAction a;
    std::string_view error;
  };
  AdvertisedAction zero = action("z");
  zero.definition_revision = 0;
  AdvertisedAction upper = action("u");
  upper.semantics = "Durable";
  AdvertisedAction blank = action("b");
  blank.description = " ";
  // The reserved prefixes include the underscore: application_x collides, whereas applications_x
  // passes. An empty error marks the one case that must be accepted.
  const Case cases[] = {
      {action("kestrane_x"), "Application action collides with a reserved Kestrane tool namespace"},
      {action("application_x"), "Application action collides with a reserved Kestrane tool namespace"},
      {action("applications_x"), ""},
      {action("a b"), "action name must be 1-128 visible ASCII bytes without whitespace"},
      {action("r", "admin"), "Action r requires an ungranted capability"},
      {zero, "Action definition revision must be positive"},
      {upper, "Action semantics must be realtime or durable"},
      {blank, "action description must be 1-4096 bytes"},
  };
  // The revision rises with each case, refused or not, so an old number cannot hide the error
  // under test.
  std::uint64_t revision = 6;
  for (const Case& c : cases) {
    auto r = t.store_catalogue(kWs, 7, f.handle, revision++, {c.a});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.a.action_name;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(t.store_catalogue(kWs, 7, f.handle, 20, {action("d"), action("d")}).error(), "Duplicate advertised action name");
  // All 257 actions have the same name, but the limit is reported, so the count is checked before
  // duplicates.
  EXPECT_EQ(t.store_catalogue(kWs, 7, f.handle, 21, std::vector<AdvertisedAction>(257, action("d"))).error(),
            "Action limit is 256");
  // A catalogue is replaced as a whole: applications_x has displaced crm.note, and the catalogues
  // refused after it left no trace.
  auto listed = *t.read_session_catalogue(kWs, 7, f.handle);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].action_name, "applications_x");
}

TEST(Invocations, PendingBoundsAndRequestIds) {
  Fixture f;
  auto& t = f.table;
  const json::Value args = json::Value::object();
  // Requests r0 to r7 fill the eight places for pending actions.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(t.admit_invocation(kWs, 7, f.handle, "r" + std::to_string(i), "crm.note", 1, args));
  EXPECT_EQ(t.admit_invocation(kWs, 7, f.handle, "r8", "crm.note", 1, args).error(), "Pending action limit is 8");
  // r0 is a duplicate and also over the limit; the duplicate is reported, so that check comes
  // first.
  EXPECT_EQ(t.admit_invocation(kWs, 7, f.handle, "r0", "crm.note", 1, args).error(), "Request ID is already pending");
  InvocationOutcome o{"r0", OutcomeClass::completed};
  EXPECT_EQ(*t.settle_invocation(kWs, 7, f.handle, o), o);
  // Settling removes the request, so a second outcome for it is refused. The ID is then free
  // again, and its reuse fills the eighth place.
  EXPECT_EQ(t.settle_invocation(kWs, 7, f.handle, o).error(), "Invocation is not pending for this caller session");
  EXPECT_TRUE(t.admit_invocation(kWs, 7, f.handle, "r0", "crm.note", 1, args));
  // Withdrawing r1 frees a place; with all eight taken, the next two calls would not show the
  // action and revision errors.
  EXPECT_TRUE(t.withdraw_invocation(kWs, 7, f.handle, "r1"));
  EXPECT_EQ(t.admit_invocation(kWs, 7, f.handle, "r1", "crm.gone", 1, args).error(), "Action is not advertised for this session");
  EXPECT_EQ(t.admit_invocation(kWs, 7, f.handle, "r1", "crm.note", 3, args).error(),
            "Stale action definition revision: requested 3, current 1");
}

TEST(Invocations, ArgumentsAreBoundedAsCompactJsonBeforeTheSessionIsLookedAt) {
  Fixture f;
  // {"a":"x..."} is 8 bytes of framing.
  const json::Value fits = {{"a", std::string(32768 - 8, 'x')}};
  // One character more than the value above gives 32769 bytes of compact JSON, one over the bound.
  const json::Value over = {{"a", std::string(32768 - 7, 'x')}};
  EXPECT_TRUE(f.table.admit_invocation(kWs, 7, f.handle, "r", "crm.note", 1, fits));
  SessionHandle gone = f.handle;
  // This handle names a session that does not exist. The size error still comes back, so the
  // arguments are measured before the session is looked up.
  gone.session_id = "a7-g9";
  EXPECT_EQ(f.table.admit_invocation(kWs, 7, gone, "q", "crm.note", 1, over).error(),
            "Action arguments exceed the 32768 byte bound");
}

TEST(Observations, OrderGapsAndOverflowBecomeMarkers) {
  Fixture f;
  EXPECT_EQ(f.read(0).observations.size(), 0u);
  ASSERT_TRUE(f.observe("snapshot", 1, std::nullopt));
  ASSERT_TRUE(f.observe("delta", 2, 1));
  ASSERT_TRUE(f.observe("delta", 3, 2));
  ASSERT_EQ(f.read(0).observations.size(), 3u);
  EXPECT_FALSE(f.read(0).resync_required);
  ASSERT_TRUE(f.observe("delta", 5, 4));  // a gap: the history is replaced by a marker
  // The marker takes the revision of the observation that broke the chain, 5, so a reader that
  // stands at 3 is told to start again. A reader already at 5 gets no marker.
  ObservationBatch gap = f.read(3);
  ASSERT_EQ(gap.observations.size(), 1u);
  EXPECT_EQ(gap.observations[0], (ApplicationObservation{"resync_required", 5, std::nullopt, std::nullopt, nullptr,
                                                         std::string(kGapReason)}));
  EXPECT_TRUE(gap.resync_required);
  EXPECT_EQ(gap.current_revision, 5u);
  EXPECT_FALSE(f.read(5).resync_required);
  EXPECT_EQ(f.observe("delta", 5, 4).error(), "Observation revision is stale or duplicated");
  EXPECT_EQ(f.observe("delta", 4, 3).error(), "Observation revision is stale or duplicated");
  // A marker with an old revision is not refused as stale, as a delta would be, but it cannot move
  // the stream back: the revision stays at 5.
  ASSERT_TRUE(f.observe("resync_required", 2, std::nullopt));
  EXPECT_EQ(f.read(0).observations[0].revision, 5u);
  // A snapshot needs no base, so it may jump from 5 to 10, and it clears the need to start again.
  ASSERT_TRUE(f.observe("snapshot", 10, std::nullopt));
  EXPECT_FALSE(f.read(0).resync_required);
  // What counts is that the base, 10, equals the current revision; the new number may skip ahead
  // to 14.
  ASSERT_TRUE(f.observe("delta", 14, 10));
  EXPECT_EQ(f.read(10).observations.size(), 1u);  // revisions need not be consecutive
}

TEST(Observations, TheHundredTwentyNinthIncrementReplacesTheBufferWithAnOverflowMarker) {
  Fixture f;
  // Each delta names the one before it as its base, and the first builds on 0, the state of an
  // empty buffer. This makes 128 in an unbroken chain.
  for (std::uint64_t r = 1; r <= 128; ++r) ASSERT_TRUE(f.observe("delta", r, r - 1));
  // The limit asked for is brought into the range 1 to 64: 1000 gives 64 and 0 gives 1.
  EXPECT_EQ(f.read(0, 1000).observations.size(), 64u);
  EXPECT_EQ(f.read(0, 0).observations.size(), 1u);
  // The chain is unbroken here, so the marker is due to the number held and carries the overflow
  // reason instead of the gap one. The current revision still moves on to 129.
  ASSERT_TRUE(f.observe("delta", 129, 128));
  ObservationBatch b = f.read(0);
  ASSERT_EQ(b.observations.size(), 1u);
  EXPECT_EQ(b.observations[0].reason, std::string(kOverflowReason));
  EXPECT_EQ(b.current_revision, 129u);
  EXPECT_TRUE(b.resync_required);
}

TEST(Observations, RecordingNamesTheSessionByIdAndGeneration) {
  Fixture f;
  // Both the session ID and the generation are wrong, and the missing session is reported. The
  // next call has the right ID and so reaches the generation check.
  EXPECT_EQ(f.table.append_observation("crm", "a7-g9", 9, {"snapshot", 1}).error(), "Application session not found");
  EXPECT_EQ(f.table.append_observation("crm", f.handle.session_id, 2, {"snapshot", 1}).error(),
            "Stale application session generation");
  EXPECT_EQ(f.table.append_observation("nope", f.handle.session_id, 1, {"snapshot", 1}).error(),
            "Application connection not found");
  ApplicationObservation big{"snapshot", 1};
  // The payload alone has 32768 characters, so whatever else the observation holds takes it over
  // the bound.
  big.payload = std::string(32768, 'p');
  EXPECT_EQ(f.table.append_observation("crm", f.handle.session_id, 1, big).error(), "Observation exceeds the 32768 byte bound");
}

TEST(OwnerAccess, DenyRetiresTheSessionAndRegrantAllowsExplicitly) {
  Fixture f;
  // With access for all switched off, eligibility rests on the explicit lists, so the regrant
  // below has to add the agent to the allowed one.
  f.table.mutable_connection("crm")->access.allow_all_workspace_agents = false;
  auto denied = f.table.deny_agent(kWs, "crm", 7);
  ASSERT_TRUE(denied);
  // The first dereference opens the result and the second the optional handle of the retired
  // session. For agent 8, which had no session, the denial succeeds with an empty handle.
  EXPECT_EQ(**denied, f.handle);
  EXPECT_FALSE(f.table.list_workspace_connections(kWs, 7)[0].eligible);
  EXPECT_EQ(*f.table.deny_agent(kWs, "crm", 8), std::nullopt);
  EXPECT_TRUE(*f.table.regrant_agent(kWs, "crm", 7));
  // The value says whether a denial was lifted: true for agent 7, false for 9, which had not been
  // denied. Both end up on the allowed list either way.
  EXPECT_FALSE(*f.table.regrant_agent(kWs, "crm", 9));
  EXPECT_EQ(f.table.connections().at("crm").access.allowed_agents, (std::set<AgentId>{7, 9}));
  EXPECT_TRUE(f.table.list_workspace_connections(kWs, 7)[0].eligible);
  // The denial already retired the session and the regrant does not bring it back, so there is
  // nothing to close, and that is not an error.
  EXPECT_EQ(*f.table.close_agent_session(kWs, "crm", 7), std::nullopt);
}

}  // namespace
}  // namespace kestrane::connections
