// The application runtime of a workspace against real sidecars: registration, connect,
// disconnect and forget, sessions, the four tools and the owner's access operations.
#include "connections/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "bundle_support.h"
#include "connections/registration.h"
#include "json/record.h"
#include "support/eventually.h"

namespace kestrane::connections {
namespace {

using namespace std::chrono_literals;
using testing::TestBundle;

constexpr WorkspaceId kWs = 3;

// For valid JSON only, since the result is dereferenced without a check. Every text passed in is a
// literal of these tests or a line of the module's log.
json::Value parse(std::string_view text) { return *json::read_json_value(text); }

// The key is how a test picks the sidecar's behaviour: "fake:" keys answer normally, while
// "fault:" keys make it misbehave in a set way. The display name is the same for every ID.
ConnectionAccess access_of(std::string id, std::string key) {
  ConnectionAccess a;
  a.connection_id = std::move(id);
  a.display_name = "CRM";
  a.rerari_key = std::move(key);
  a.workspace_id = kWs;
  return a;
}

// The default token is the one the test sidecar accepts. A test that wants a rejection passes its
// own.
ConnectSpec pairing(std::string token = "loom-token-1") {
  ConnectSpec spec;
  spec.mode = ConnectMode::pair;
  spec.pairing = SidecarPairing{"https://host.example/pair", platform::SecretBytes(token), std::nullopt};
  return spec;
}

// The bundle is declared before the runtime, so it is destroyed after it, and its files outlast
// the runtime's use of them.
struct World {
  TestBundle bundle;
  std::shared_ptr<ApplicationRuntime> rt;
  explicit World(std::chrono::nanoseconds timeout = 30s) : rt(*ApplicationRuntime::create(kWs, timeout)) {}

  // The assertion is fatal only inside this helper. When registration fails, the helper returns
  // and the calling test carries on with its next line.
  void add(std::string id = "crm", std::string key = "fake:crm",
           std::vector<std::string> caps = {"read", "write"}) {
    auto r = rt->register_application_connection(access_of(std::move(id), std::move(key)), bundle.launch(),
                                                 ClientIdentity{std::move(caps), "Corvane Kestrane", "0.1.2"});
    ASSERT_TRUE(r) << r.error().message;
  }
  // Registers, pairs and confirms the phase, so a test that starts here can blame later errors on
  // its own steps. It uses up the call ID "c1", which is why a later reconnect passes "c2".
  void connected(std::string id = "crm", std::string key = "fake:crm") {
    add(id, std::move(key));
    auto reply = rt->connect_application_connection(id, "c1", pairing());
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_TRUE(reply->ok);
    ASSERT_EQ(phase(id), ConnectionPhase::connected);
  }
  // The value is copied out inside the callback, the only place where the table is at hand. The ID
  // must be registered, because at() has no fallback for a missing one.
  ConnectionPhase phase(std::string_view id = "crm") {
    ConnectionPhase p = ConnectionPhase::disconnected;
    rt->read_table([&](const ConnectionTable& t) { p = t.connections().at(std::string(id)).phase; });
    return p;
  }
  std::optional<std::string> last_error(std::string_view id = "crm") {
    std::optional<std::string> e;
    rt->read_table([&](const ConnectionTable& t) { e = t.connections().at(std::string(id)).last_error; });
    return e;
  }
  std::size_t sessions(std::string_view id = "crm") {
    std::size_t n = 0;
    rt->read_table([&](const ConnectionTable& t) { n = t.connections().at(std::string(id)).sessions.size(); });
    return n;
  }
  AppResult<DispatchOutput> call(const TrustedApplicationCaller& caller, std::string_view tool, std::string_view id,
                                 std::string_view args) {
    return rt->run_application_tool_call(caller, tool, id, parse(args));
  }
  // The commands the module saw, one JSON object per line.
  std::vector<json::Value> log() {
    // The log file is read again on each call, so a count can be repeated while a command is still
    // in flight. Waiting for an invocation to arrive relies on that.
    std::vector<json::Value> out;
    std::istringstream in(bundle.read("loomwright-commands.log"));
    for (std::string line; std::getline(in, line);) out.push_back(parse(line));
    return out;
  }
  // Without an ID part every entry of the command counts. With one, the request ID must contain
  // it, as in "t3:actions:a7:g1": the tool call, the step, agent 7 and session generation 1.
  // Entries whose request ID is absent or not a text then do not count.
  std::size_t count(std::string_view command, std::string_view id_part = "") {
    std::size_t n = 0;
    for (const json::Value& e : log())
      if (e["command"] == command &&
          (id_part.empty() || (e.contains("requestId") && e["requestId"].is_string() &&
                               e["requestId"].get<std::string>().find(id_part) != std::string::npos)))
        ++n;
    return n;
  }
};

// The authority carries a shared live flag. Storing false in it retires the agent's generation,
// and a test can do so from a hook while a call with the same caller is running.
TrustedApplicationCaller agent(AgentId id = 7, std::uint64_t generation = 1) {
  return TrustedApplicationCaller{"Codex " + std::to_string(id), kWs, id, *new_generation_authority(kWs, id, generation)};
}

// A valid invocation for the tests to share, so that what differs between them is the caller, the
// call ID and the sidecar's behaviour.
const char* kInvoke = R"({"connection_id":"crm","action_name":"crm.note","definition_revision":1,"arguments":{"text":"hello"}})";

TEST(ApplicationRuntimeCreation, BoundsTheRequestTimeoutAndNeedsAWorkspace) {
  EXPECT_TRUE(ApplicationRuntime::create(1, 30s));
  // The two values lie just outside the range: nothing at all, and one nanosecond above the 30
  // seconds accepted in the line before.
  for (auto timeout : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(30s) + 1ns}) {
    auto r = ApplicationRuntime::create(1, timeout);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (ApplicationError{"Application request timeout must be between 1 nanosecond and 30 seconds",
                                           OutcomeClass::refused_no_effect}));
  }
  EXPECT_EQ(ApplicationRuntime::create(0, 1s).error().message, "Workspace ID must be nonzero");
}

TEST(ApplicationRegistration, ChecksCapabilitiesAndClientTextsBeforeAnyLock) {
  World w;
  // Gives an empty text on success and the message on refusal, so both kinds of result are checked
  // in the same way.
  const auto reg = [&](std::string id, ClientIdentity client, WorkspaceId ws = kWs) {
    ConnectionAccess a = access_of(std::move(id), "k");
    a.workspace_id = ws;
    auto r = w.rt->register_application_connection(a, w.bundle.launch(), client);
    return r ? std::string() : r.error().message;
  };
  std::vector<std::string> caps(64);
  for (int i = 0; i < 64; ++i) caps[i] = "c" + std::to_string(i);
  // Exactly 64 capabilities still pass. The 65th added next is malformed as well, and the message
  // names the limit, so the count is checked before the form of each entry.
  EXPECT_EQ(reg("a", {caps, "n", "v"}), "");
  caps.push_back("bad cap");
  EXPECT_EQ(reg("b", {caps, "n", "v"}), "Capability limit is 64");
  EXPECT_EQ(reg("b", {{"read", "bad cap"}, "n", "v"}), "requested capability must be 1-128 visible ASCII bytes");
  EXPECT_EQ(reg("b", {{"read", "read"}, "n", "v"}), "Requested capabilities contain a duplicate");
  EXPECT_EQ(reg("b", {{}, "n", std::string(65, 'v')}), "Invalid bounded application client version");
  EXPECT_EQ(reg("b", {{}, "   ", "v"}), "Invalid bounded application client name");
  EXPECT_EQ(reg("a", {{}, "n", "v"}), "Connection ID already exists in this runtime");
  // The ID "b" is still free at this point, since none of the refused attempts above registered
  // it. Only the workspace, 4 instead of 3, stands in the way.
  EXPECT_EQ(reg("b", {{}, "n", "v"}, 4), "Connection registration belongs to another workspace");
  // "a" and x1 to x31 make 32. They would not all fit if one of the refused attempts had taken a
  // place.
  for (int i = 1; i < 32; ++i) ASSERT_EQ(reg("x" + std::to_string(i), {{}, "n", "v"}), "");
  EXPECT_EQ(reg("y", {{}, "n", "v"}), "Connection limit is 32");
  // The refused second registration of "a" left the first as it was, including its incarnation.
  EXPECT_EQ(w.rt->registration_snapshot("a")->incarnation, 1u);
}

TEST(ApplicationRegistration, AForgottenConnectionRegistersAgainWithANewIncarnation) {
  World w;
  w.add();
  // This connection was never connected, so there is no sidecar to tell. The forget still succeeds
  // and removes the registration, but its class is uncertain because nobody confirmed a
  // disconnect.
  auto forgotten = w.rt->forget_application_connection("crm", "f1");
  ASSERT_TRUE(forgotten) << forgotten.error().message;
  EXPECT_EQ(forgotten->detail, "Application sidecar process is not available");
  EXPECT_EQ(forgotten->cls, OutcomeClass::uncertain);
  EXPECT_EQ(w.rt->registration_snapshot("crm").error().message, "Application connection not found");
  w.add();
  // The number goes on from 1 to 2 across the forget. This is what tells the new registration from
  // the earlier one under the same ID.
  EXPECT_EQ(w.rt->registration_snapshot("crm")->incarnation, 2u);
}

TEST(Connect, PairsWithTheAcceptedTokenAndServesTheFourTools) {
  World w;
  w.connected();
  const auto me = agent();
  // Listing opens no session: activeSessions is still 0 although the caller is an admitted agent.
  auto listed = w.call(me, "application_connections", "t1", "{}");
  ASSERT_TRUE(listed);
  EXPECT_EQ(compact_value(write_application_dispatch_output(*listed)),
            R"({"result":[{"activeSessions":0,"connectionId":"crm","displayName":"CRM","eligible":true,"lastError":null,"phase":"connected"}],"tool":"application_connections"})");
  // The first call that needs a session opens it and gets the catalogue from the bootstrap
  // listing, so no second listing follows. The next call finds the session open and asks the
  // sidecar afresh under its own request ID.
  auto actions = w.call(me, "application_actions", "t2", R"({"connection_id":"crm"})");
  ASSERT_TRUE(actions) << actions.error().message;
  const auto& catalogue = std::get<std::vector<AdvertisedAction>>(*actions);
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].action_name, "crm.note");
  EXPECT_EQ(w.count("list_actions", ":bootstrap-actions:"), 1u);
  EXPECT_EQ(w.count("list_actions", ":actions:"), 0u);  // a session opened by this call is listed once
  ASSERT_TRUE(w.call(me, "application_actions", "t3", R"({"connection_id":"crm"})"));
  EXPECT_EQ(w.count("list_actions", "t3:actions:a7:g1"), 1u);
  EXPECT_EQ(w.count("open_session"), 1u);

  auto invoked = w.call(me, "application_invoke", "t4", kInvoke);
  ASSERT_TRUE(invoked) << invoked.error().message;
  const auto& outcome = std::get<InvocationOutcome>(*invoked);
  // The request ID is built from the call ID, the agent and the session generation alone.
  // Repeating call "t4" thus gives the same ID, which lets the application recognise the retry and
  // answer "stored":1 again.
  EXPECT_EQ(outcome.request_id, "t4:action:a7:g1");
  EXPECT_EQ(outcome.cls, OutcomeClass::completed);
  EXPECT_EQ(*outcome.result, parse(R"({"stored":1,"text":"hello"})"));
  // A retry of the same call sends the same action request ID: the application does it once.
  auto retried = w.call(me, "application_invoke", "t4", kInvoke);
  EXPECT_EQ(*std::get<InvocationOutcome>(*retried).result, parse(R"({"stored":1,"text":"hello"})"));

  auto observed = w.call(me, "application_observe", "t5", R"({"connection_id":"crm"})");
  ASSERT_TRUE(observed) << observed.error().message;
  const auto& batch = std::get<ObservationBatch>(*observed);
  ASSERT_EQ(batch.observations.size(), 2u);
  EXPECT_EQ(batch.observations[0].kind, "snapshot");
  // The second observation names revision 1 as its base and the batch stands at 2. Asking for what
  // comes after 2 therefore returns nothing.
  EXPECT_EQ(batch.observations[1].base_revision, 1u);
  EXPECT_EQ(batch.current_revision, 2u);
  auto after = w.call(me, "application_observe", "t6", R"({"connection_id":"crm","after_revision":2})");
  EXPECT_TRUE(std::get<ObservationBatch>(*after).observations.empty());
  // One above the limit of 64 is refused outright rather than cut down to it.
  EXPECT_EQ(w.call(me, "application_observe", "t7", R"({"connection_id":"crm","limit":65})").error(),
            (ApplicationError{"Observation limit must be 1-64", OutcomeClass::refused_no_effect}));
  EXPECT_EQ(w.call(me, "application_invoke", "t8",
                   R"({"connection_id":"crm","action_name":"crm.note","definition_revision":1,"arguments":[]})")
                .error()
                .message,
            "Application action arguments must be an object");
  // Eight tool calls by one agent have shared a single session.
  EXPECT_EQ(w.sessions(), 1u);
}

TEST(Connect, AWrongTokenFailsTheConnectionAndTheEchoedTokenIsMasked) {
  World w;
  // This key makes the sidecar repeat the token it was given in its error text, which puts the
  // masking to the test.
  w.add("crm", "fault:echo-token");
  auto reply = w.rt->connect_application_connection("crm", "c1", pairing("planted-secret-4242"));
  // There are two levels of result. The call itself succeeded, since the sidecar answered, and ok
  // inside the reply says that the answer was no.
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->outcome, OutcomeClass::refused_no_effect);
  EXPECT_EQ(reply->error->message, "Pairing token [redacted] was not accepted");
  EXPECT_EQ(w.phase(), ConnectionPhase::failed);
  // The table keeps a fixed text instead of the sidecar's own message, so nothing the sidecar
  // wrote reaches the stored error.
  EXPECT_EQ(w.last_error(), "Application sidecar rejected connection");
  EXPECT_EQ(w.bundle.read("loomwright-commands.log").find("planted-secret-4242"), std::string::npos);
  EXPECT_FALSE(w.rt->sidecar("crm"));
}

TEST(Connect, RefusesBadCallIdsAndUnknownConnectionsWithoutStartingASidecar) {
  World w;
  // No connection is registered here, yet the first complaint is about the 49-byte call ID. The ID
  // is checked before the connection is looked up.
  EXPECT_EQ(w.rt->connect_application_connection("crm", std::string(49, 'c'), pairing()).error().message,
            "Tool call ID must be 1-48 visible ASCII bytes");
  EXPECT_EQ(w.rt->connect_application_connection("crm", "c1", pairing()).error().message, "Application connection not found");
  EXPECT_FALSE(w.rt->sidecar("crm"));
}

TEST(Connect, AConnectionReplacedBeforeTheTableCheckLeavesNoSidecar) {
  World w;
  w.add();
  // The hook forgets and registers from within the connect. That can only work if the connect
  // holds no lock those two need at this stage, so a new lock held across the hook would hang the
  // test.
  w.rt->set_stage_hook([&](std::string_view stage) {
    if (stage != "connect:snapshot") return;
    ASSERT_TRUE(w.rt->forget_application_connection("crm", "f1"));
    w.add();
  });
  auto reply = w.rt->connect_application_connection("crm", "c1", pairing());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (ApplicationError{"Application registration changed while connect was starting",
                                             OutcomeClass::uncertain}));
  // The new "crm" must not inherit anything from the connect begun for the old one: no sidecar, no
  // change of phase.
  EXPECT_FALSE(w.rt->sidecar("crm"));
  EXPECT_EQ(w.phase(), ConnectionPhase::disconnected);
}

TEST(Connect, AReplyForAReplacedRegistrationLeavesTheNewOneDisconnected) {
  World w;
  w.add();
  // The same replacement one stage later, when the sidecar has already replied. The reply belongs
  // to the old registration, and applying it by ID would mark the new one connected with no
  // sidecar behind it.
  w.rt->set_stage_hook([&](std::string_view stage) {
    if (stage != "connect:replied") return;
    ASSERT_TRUE(w.rt->forget_application_connection("crm", "f1"));
    w.add();
  });
  auto reply = w.rt->connect_application_connection("crm", "c1", pairing());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "Connect response targeted a replaced application registration");
  EXPECT_EQ(w.phase(), ConnectionPhase::disconnected);
}

TEST(Connect, ARacingDisconnectNeverLeavesTheConnectionConnectedWithoutItsSidecar) {
  World w;
  // Registered directly instead of through add(), because this race uses the echo sidecar and not
  // the bundle's.
  ASSERT_TRUE(w.rt->register_application_connection(
      access_of("crm", "k"),
      SidecarLaunch{KESTRANE_ECHO_SIDECAR, "echo", "file:///none", w.bundle.root().string(), {}},
      ClientIdentity{{}, "n", "v"}));
  std::atomic<bool> done{false};
  std::atomic<int> violations{0};
  // Samples the rule without pause while the two other threads connect and disconnect. A state
  // that is wrong only for a moment between two steps would count too.
  std::thread watcher([&] {
    while (!done)
      if (w.rt->connected_without_sidecar("crm")) ++violations;
  });
  std::thread disconnector([&] {
    while (!done) (void)w.rt->disconnect_connection_by_id("crm", "d1");
  });
  ConnectSpec spec;
  spec.discovery_path = "/d";
  // The results of connect and disconnect are ignored, since either may lose the race and be
  // refused. What counts is that no sample finds the connection marked connected without a
  // sidecar, and one sample is taken right after each connect.
  for (int i = 0; i < 1000; ++i) {
    (void)w.rt->connect_application_connection("crm", "c1", spec);
    if (w.rt->connected_without_sidecar("crm")) ++violations;
  }
  // Must come before the joins, because both threads loop until it is set.
  done = true;
  watcher.join();
  disconnector.join();
  EXPECT_EQ(violations.load(), 0);
}

TEST(Disconnect, QueuesOneFailurePerPendingInvocationAndBurnsTheGenerations) {
  World w;
  // Only invocations go unanswered with this key. Pairing and opening sessions work as usual.
  w.connected("crm", "fault:silence::invoke");
  ASSERT_TRUE(w.call(agent(7), "application_actions", "a7", R"({"connection_id":"crm"})"));
  ASSERT_TRUE(w.call(agent(8), "application_actions", "a8", R"({"connection_id":"crm"})"));
  // Runs on another thread because the call blocks until the disconnect ends it. The future is
  // declared after the world, and its destructor waits for the call, so the call cannot outlive
  // the runtime even when an assertion returns early.
  auto pending = std::async(std::launch::async, [&] { return w.call(agent(7), "application_invoke", "i7", kInvoke); });
  // The disconnect has to find the invocation already sent. Without this wait it could come first,
  // and nothing would be pending.
  ASSERT_TRUE(kestrane::testing::eventually([&] { return w.count("invoke") == 1; }));
  auto reply = w.rt->disconnect_connection_by_id("crm", "d1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->outcome, OutcomeClass::accepted);
  // The command was written but not answered, so the application may or may not have acted. That
  // is uncertain, not failed.
  const InvocationOutcome late = std::get<InvocationOutcome>(*pending.get());
  EXPECT_EQ(late.cls, OutcomeClass::uncertain);
  auto batch = w.rt->poll_connection_failures(16);
  ASSERT_TRUE(batch);
  // Two sessions were open but only agent 7 had an invocation in flight, so agent 8 adds no
  // failure.
  ASSERT_EQ(batch->failures.size(), 1u);
  EXPECT_EQ(batch->failures[0].failure.message, kCloseReconcileDisconnect);
  EXPECT_EQ(batch->failures[0].failure.request_id, "i7:action:a7:g1");
  EXPECT_EQ(w.phase(), ConnectionPhase::disconnected);
  ASSERT_TRUE(w.rt->connect_application_connection("crm", "c2", pairing()));
  auto again = w.call(agent(8), "application_actions", "b8", R"({"connection_id":"crm"})");
  ASSERT_TRUE(again);
  // Agent 8 had generation 1, the disconnect burned 2, and the new session gets 3. A late reply
  // for the old session can then not match the new one.
  EXPECT_EQ(w.count("open_session", "b8:open:a8:g3"), 1u);
}

TEST(Forget, DisconnectsAConnectedConnectionAndReportsCompletedOnAnAcceptedReply) {
  World w;
  w.connected();
  auto forgotten = w.rt->forget_application_connection("crm", "f1");
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(forgotten->cls, OutcomeClass::completed);
  // The sidecar was there to answer this time, so the forget is completed and has no detail,
  // unlike the forget of a connection that was never connected.
  EXPECT_EQ(forgotten->disconnect_outcome, OutcomeClass::accepted);
  EXPECT_FALSE(forgotten->detail);
  EXPECT_FALSE(w.rt->sidecar("crm"));
  EXPECT_EQ(w.count("disconnect"), 1u);
}

TEST(StoppedSidecars, TheNextPollFailsTheConnectionAndQueuesItsPendingInvocations) {
  World w;
  w.connected("crm", "fault:exit3::invoke");
  ASSERT_TRUE(w.call(agent(), "application_actions", "a", R"({"connection_id":"crm"})"));
  auto outcome = std::async(std::launch::async, [&] { return w.call(agent(), "application_invoke", "i", kInvoke); });
  // Gathered over several polls, because each poll takes its events off the queue. The loop stores
  // them before it looks at the phase, so those of the last poll are kept as well.
  std::vector<FailureEvent> failures;
  // The owner's poll finds the exited sidecar (a helper keeps its stdout open).
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    auto batch = w.rt->poll_connection_failures(16);
    if (batch) failures.insert(failures.end(), batch->failures.begin(), batch->failures.end());
    return w.phase() == ConnectionPhase::failed;
  }));
  // The drain took the session before the reply could settle: the call hears that, and
  // the invocation is queued as unreconciled.
  const InvocationOutcome o = std::get<InvocationOutcome>(*outcome.get());
  EXPECT_EQ(o.cls, OutcomeClass::uncertain);
  EXPECT_EQ(o.error, "Invocation response targeted a stale session and was not applied to its replacement");
  ASSERT_EQ(failures.size(), 1u);
  // The message differs from the one queued by a disconnect, so the owner can tell a stopped
  // sidecar from a connection closed on purpose.
  EXPECT_EQ(failures[0].failure, (LifecycleFailure{"i:action:a7:g1", std::string(kCloseReconcileConnect)}));
  EXPECT_EQ(w.last_error(), "Application sidecar process stopped");
  EXPECT_FALSE(w.rt->sidecar("crm"));
}

TEST(FailureQueue, DropsBeyondItsBoundAndSaysSoOnce) {
  World w;
  // Fills the queue exactly. The single failure added next finds no room, and queueing it still
  // reports success: the loss shows only in the next poll.
  std::vector<LifecycleFailure> many(16384, LifecycleFailure{"r", "m"});
  ASSERT_TRUE(w.rt->queue_connection_failures("crm", many));
  ASSERT_TRUE(w.rt->queue_connection_failures("crm", {LifecycleFailure{"r2", "m"}}));
  auto first = w.rt->poll_connection_failures(64);
  EXPECT_TRUE(first->dropped);
  EXPECT_EQ(first->failures.size(), 64u);
  // 16384 less the 64 just taken is 16320, so the dropped event is not counted among those
  // waiting.
  EXPECT_EQ(first->remaining, 16384u - 64);
  // The first poll reported the loss and cleared the mark, so a later poll does not announce it
  // again.
  EXPECT_FALSE(w.rt->poll_connection_failures(64)->dropped);
  for (std::uint64_t bad : {0u, 65u})
    EXPECT_EQ(w.rt->poll_connection_failures(bad).error().message, "Failure poll limit must be 1-64");
}

TEST(Sessions, RepliesThatDoNotMatchAbandonTheSessionAtTheSidecar) {
  struct Case {
    std::string key;
    ApplicationError error;
  };
  // The part after "::" limits the fault to one command. The classes differ by case, but the
  // ending must not: in each one the sidecar may hold a session the runtime will not use.
  const Case cases[] = {
      {"fault:stale-generation::open_session",
       {"Open-session response targeted a stale or different session", OutcomeClass::uncertain}},
      {"fault:stale-generation::list_actions",
       {"Sidecar response targeted a stale or different application session", OutcomeClass::failed_no_effect}},
      {"fault:overgrant", {"Host granted a capability the caller did not request", OutcomeClass::uncertain}},
      {"fault:ungranted", {"Action crm.admin requires an ungranted capability", OutcomeClass::refused_no_effect}},
      {"fault:kestrane",
       {"Application action collides with a reserved Kestrane tool namespace", OutcomeClass::refused_no_effect}},
      {"fault:failed-completed::open_session", {"loom/odd: Claimed completion", OutcomeClass::uncertain}},
  };
  for (const Case& c : cases) {
    World w;
    w.connected("crm", c.key);
    // Asking for the actions opens the session and lists its catalogue in one call, so it reaches
    // the faults of both commands.
    auto r = w.call(agent(), "application_actions", "t", R"({"connection_id":"crm"})");
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), c.error) << c.key;
    EXPECT_EQ(w.sessions(), 0u) << c.key;
    // Not keeping the session is only half of it. Exactly one close must also reach the sidecar,
    // under a cleanup ID of the same call and generation, or the session would stay open there.
    EXPECT_EQ(w.count("close_session", "t:cleanup:a7:g1"), 1u) << c.key;
  }
}

TEST(Sessions, ARetiredGenerationIsRefusedBeforeAndAbandonedDuring) {
  World w;
  w.connected();
  auto retired = agent();
  // Retired before the call, so nothing is sent and the refusal can promise no effect.
  retired.authority->live->store(false);
  EXPECT_EQ(w.call(retired, "application_actions", "t", R"({"connection_id":"crm"})").error(),
            (ApplicationError{"Agent generation 1 is no longer admitted for application work", OutcomeClass::refused_no_effect}));
  auto caller = agent(8);
  // Retired after the sidecar has opened the session. The effect has happened by then, so the
  // class becomes uncertain and the session has to be closed again.
  w.rt->set_stage_hook([&](std::string_view stage) {
    if (stage == "open:replied") caller.authority->live->store(false);
  });
  auto r = w.call(caller, "application_actions", "u", R"({"connection_id":"crm"})");
  EXPECT_EQ(r.error().cls, OutcomeClass::uncertain);
  EXPECT_EQ(w.sessions(), 0u);
  // The log is searched by hand because count() looks at request IDs, and here it is the reason
  // for the close that matters.
  bool closed = false;
  for (const json::Value& e : w.log())
    if (e["command"] == "close_session" &&
        e["reason"] == "Agent generation retired while application session creation was in flight")
      closed = true;
  EXPECT_TRUE(closed);
}

TEST(Sessions, AnOwnerCloseBurnsTheGenerationSoTheNextSessionIsTwoAbove) {
  World w;
  w.connected();
  ASSERT_TRUE(w.call(agent(), "application_actions", "a", R"({"connection_id":"crm"})"));
  ASSERT_TRUE(w.rt->close_application_session("crm", 7, "o1", kOwnerCloseReason));
  ASSERT_TRUE(w.call(agent(), "application_actions", "b", R"({"connection_id":"crm"})"));
  // The first session had generation 1, the owner's close burned 2, so this one has 3. The number
  // in the request ID is the session's: the caller from agent() still has generation 1.
  EXPECT_EQ(w.count("open_session", "b:open:a7:g3"), 1u);
  // A reason of 513 bytes is refused before anything is closed, and the session counted below is
  // still the one just opened.
  EXPECT_EQ(w.rt->close_application_session("crm", 7, "o2", std::string(513, 'r')).error().message,
            "Invalid bounded session close reason");
  EXPECT_EQ(w.sessions(), 1u);
}

TEST(Invocations, ARetriedCallRunsAfterAnUnsentAttemptWasRefused) {
  World w;
  w.connected();
  auto caller = agent();
  ASSERT_TRUE(w.call(caller, "application_actions", "a", R"({"connection_id":"crm"})"));
  // Shares the flag with the caller, so the hook can retire the generation and the test can bring
  // it back afterwards.
  auto live = caller.authority->live;
  // At this stage the invocation is admitted but not yet written. Retiring the agent now stops it,
  // and since nothing reached the module, the refusal can say no effect.
  w.rt->set_stage_hook([&](std::string_view stage) {
    if (stage == "invoke:admitted") live->store(false);
  });
  auto refused = w.call(caller, "application_invoke", "i", kInvoke);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().cls, OutcomeClass::refused_no_effect);
  EXPECT_EQ(w.count("invoke"), 0u);
  // The hook must go before the retry, or it would retire the agent a second time.
  w.rt->set_stage_hook({});
  live->store(true);
  // The same call ID gives the same request ID. The refused attempt must leave no record that
  // makes this one look like a duplicate, since the application has not seen it.
  auto retried = w.call(caller, "application_invoke", "i", kInvoke);
  ASSERT_TRUE(retried) << retried.error().message;
  EXPECT_EQ(std::get<InvocationOutcome>(*retried).cls, OutcomeClass::completed);
}

TEST(Invocations, OutcomesOfTimeoutsStaleRepliesAndRetirementInFlight) {
  {
    // The bound covers every request of the connection, so it leaves a loaded machine
    // time to start the sidecar; only the invoke goes unanswered.
    World w(3s);
    w.connected("crm", "fault:silence::invoke");
    ASSERT_TRUE(w.call(agent(), "application_actions", "a", R"({"connection_id":"crm"})"));
    auto timed_out = std::get<InvocationOutcome>(*w.call(agent(), "application_invoke", "i", kInvoke));
    EXPECT_EQ(timed_out.cls, OutcomeClass::uncertain);
    // The request was written before the time ran out, so the error says that the outcome is
    // unknown rather than that the action failed.
    EXPECT_EQ(timed_out.error, "sidecar/outcome_unknown: " + std::string(kTimedOutAfterWrite));
  }
  {
    World w;
    w.connected("crm", "fault:stale-generation::invoke");
    ASSERT_TRUE(w.call(agent(), "application_actions", "a", R"({"connection_id":"crm"})"));
    // A stale reply to an invocation comes back as an outcome, not as an error like a stale reply
    // to open_session: the action has a request ID, and the caller needs it to reconcile.
    auto stale = std::get<InvocationOutcome>(*w.call(agent(), "application_invoke", "i", kInvoke));
    EXPECT_EQ(stale, (InvocationOutcome{"i:action:a7:g1", OutcomeClass::uncertain, std::nullopt,
                                        "Completed response targeted a stale or malformed session"}));
  }
  {
    World w;
    w.connected();
    auto caller = agent();
    ASSERT_TRUE(w.call(caller, "application_actions", "a", R"({"connection_id":"crm"})"));
    // The reply has arrived when the agent is retired. The result is withheld from the caller and
    // the outcome reported as uncertain.
    w.rt->set_stage_hook([&](std::string_view stage) {
      if (stage == "invoke:replied") caller.authority->live->store(false);
    });
    auto retired = std::get<InvocationOutcome>(*w.call(caller, "application_invoke", "i", kInvoke));
    EXPECT_EQ(retired.cls, OutcomeClass::uncertain);
    EXPECT_EQ(retired.error, "Agent generation retired while the application invocation was in flight");
    EXPECT_EQ(w.count("invoke-action"), 1u);  // the application did it all the same
  }
}

TEST(Observations, AResyncMarkerGivenOnlyItsCurrentRevisionIsBuffered) {
  World w;
  w.connected("crm", "fault:resync");
  // No application_actions call goes first, so observing can be the first thing a caller does on a
  // connection.
  auto observed = w.call(agent(), "application_observe", "o", R"({"connection_id":"crm"})");
  ASSERT_TRUE(observed) << observed.error().message;
  const auto& batch = std::get<ObservationBatch>(*observed);
  ASSERT_EQ(batch.observations.size(), 1u);
  EXPECT_EQ(batch.observations[0].kind, "resync_required");
  // The marker stands at revision 40 with no changes leading up to it. It is kept as an
  // observation of its own, and the batch flag tells the caller to start over from a fresh state.
  EXPECT_EQ(batch.observations[0].revision, 40u);
  EXPECT_TRUE(batch.resync_required);
}

TEST(ToolCalls, TheDesktopOwnerListsConnectionsButOpensNoSession) {
  World w;
  w.connected();
  // The owner comes with no generation authority. Listing works without one, whereas a session is
  // tied to an agent's generation.
  const TrustedApplicationCaller owner{"Kestrane owner", kWs, 1, std::nullopt};
  EXPECT_TRUE(w.call(owner, "application_connections", "p", "{}"));
  EXPECT_EQ(w.call(owner, "application_actions", "p", R"({"connection_id":"crm"})").error(),
            (ApplicationError{"The desktop owner opens no application session", OutcomeClass::refused_no_effect}));
  EXPECT_EQ(w.sessions(), 0u);
  EXPECT_EQ(w.count("open_session"), 0u);
}

TEST(ToolCalls, TheCallerIdAndToolAreCheckedInOrder) {
  World w;
  w.add();
  // This caller is wrong in several ways at once: workspace, retired generation, tool name, empty
  // call ID and null arguments. The message names the workspace, which shows that it is checked
  // first.
  TrustedApplicationCaller other = agent();
  other.workspace_id = 4;
  other.authority->live->store(false);
  EXPECT_EQ(w.call(other, "nope", "", "null").error().message, "Trusted caller belongs to another workspace");
  EXPECT_EQ(w.call(agent(), "application_connections", std::string(49, 'x'), "{}").error().message,
            "Tool call ID must be 1-48 visible ASCII bytes");
  // 48 bytes is the longest ID allowed, and an empty array passes as having no arguments.
  EXPECT_TRUE(w.call(agent(), "application_connections", std::string(48, 'x'), "[]"));
  // The tool name is matched with its case. The arguments are bad too, but the name is reported,
  // so it is checked before them.
  EXPECT_EQ(w.call(agent(), "Application_connections", "t", "null").error().message, "Unknown stable application tool");
  EXPECT_EQ(w.call(agent(), "application_connections", "t", R"({"connection_id":"crm"})").error().message,
            "Malformed application tool arguments");
}

TEST(OwnerAccess, DenyClosesTheSessionAndRegrantAllowsAgain) {
  World w;
  w.connected();
  // Agent 9 has no session. The denial succeeds all the same, and the empty close says there was
  // nothing to close, so the sidecar hears nothing.
  EXPECT_TRUE(*w.rt->deny_application_agent("crm", 9, "desktop-deny-1", kDenyReason)->close == std::nullopt);
  EXPECT_EQ(w.count("close_session"), 0u);
  ASSERT_TRUE(w.call(agent(), "application_actions", "a", R"({"connection_id":"crm"})"));
  // The refusal comes before any change: agent 7's session is still there for the next denial to
  // close.
  EXPECT_EQ(w.rt->deny_application_agent("crm", 7, "desktop-deny-2", std::string(513, 'r')).error().message,
            "Invalid bounded access denial reason");
  auto denied = w.rt->deny_application_agent("crm", 7, "desktop-deny-2", kDenyReason);
  // Three layers: the denial worked, there was a session to close, and closing it got a reply.
  ASSERT_TRUE(denied && denied->close && *denied->close);
  EXPECT_EQ((*denied->close)->outcome, OutcomeClass::completed);
  EXPECT_EQ(w.call(agent(), "application_actions", "b", R"({"connection_id":"crm"})").error().message,
            "Caller is not eligible for this application connection");
  auto listed = std::get<std::vector<ConnectionSummary>>(*w.call(agent(), "application_connections", "c", "{}"));
  // A denied agent still sees the connection in its list, marked as not eligible.
  EXPECT_FALSE(listed[0].eligible);
  // True means a denial was lifted. The second call succeeds as well but returns false, because
  // nothing was left to lift.
  EXPECT_TRUE(*w.rt->regrant_application_agent("crm", 7));
  EXPECT_FALSE(*w.rt->regrant_application_agent("crm", 7));
  // The regrant restores no session. This call opens a new one in place of the one closed by the
  // denial.
  EXPECT_TRUE(w.call(agent(), "application_actions", "d", R"({"connection_id":"crm"})"));
}

}  // namespace
}  // namespace kestrane::connections
