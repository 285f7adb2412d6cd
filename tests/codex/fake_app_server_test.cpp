// Against a scripted fake of the Codex app-server (a real child process speaking the
// protocol over its standard streams) for the cases the real CLI cannot be made to show:
// silence, request bounds, a foreign thread on resume, a lost frame during a turn and a
// conflicting tool replay.
#include <signal.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "codex/account_status.h"
#include "codex/answers.h"
#include "codex/dispatch.h"
#include "codex/models.h"
#include "codex/start.h"
#include "codex/turns.h"
#include "codex/verify.h"
#include "support.h"

namespace kestrane::codex {
namespace {

using testing::fixture;
using testing::fresh_dir;
using json = nlohmann::json;
using testing::node_path;
using testing::payloads;
using testing::pump_until;
using testing::read_log;
using testing::wait_for;
namespace fs = std::filesystem;

// Holds what one scenario of the fake needs: a folder named after the scenario and the running
// test, the log the fake writes, and the command that runs it. Constructing it launches nothing; a
// test calls start, or hands the command to the check under test. The log is how tests see what
// reached the other side of the pipe.
struct FakeServer {
    explicit FakeServer(const std::string& scenario)
        : dir(fresh_dir("fake-" + scenario + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          log(dir / "received.log"),
          command{node_path(), {fixture("fake_app_server.js"), scenario, log.string()}} {}

    std::expected<CodexSession, std::string> start(CodexSessionOptions options = {}) {
        return initialize_codex_session(command, dir.string(), {}, options);
    }

    // Every JSON line the fake received that satisfies pred.
    std::vector<json> received(const std::function<bool(const json&)>& pred) const {
        // The whole log is read again on each call, so the result grows as the fake writes. It
        // writes in its own process, so a test that expects a message has to wait for it before
        // indexing the result.
        std::vector<json> out;
        for (auto& line : read_log(log))
            if (line.is_object() && pred(line)) out.push_back(line);
        return out;
    }
    std::vector<json> received_method(const std::string& method) const {
        return received([&](const json& m) { return m.value("method", "") == method; });
    }
    // Requests from the session and replies to the fake's requests are in the same log and may
    // carry equal ids. A reply is told apart by having no method.
    std::vector<json> replies_to(std::uint64_t id) const {
        return received([&](const json& m) { return !m.contains("method") && m.value("id", json()) == json(id); });
    }
    // The fake's first log entry carries its process id. Until that is written this returns -1, so
    // callers first wait for a later message.
    int pid() const {
        auto lines = read_log(log);
        return lines.empty() ? -1 : lines[0].value("pid", -1);
    }

    // The order of these members matters: they are initialised in the order declared, and log is
    // built from dir, command from log.
    fs::path dir;
    fs::path log;
    LaunchCommand command;
};

// Pumps until the handshake is over and the requests that follow it are answered, so that tests
// counting pending requests start from zero. An early exit ends the wait at once instead of
// running into its time limit. A failed ASSERT leaves this helper alone; the calling test goes on.
void become_ready(CodexSession& session) {
    ASSERT_TRUE(pump_until(session, [&] { return (session.ready && session.pending_requests.empty()) || session.exited; }))
        << session.last_error;
    ASSERT_TRUE(session.ready) << session.last_error;
}

void open_thread(CodexSession& session) {
    become_ready(session);
    ASSERT_TRUE(start_codex_thread(session, "", false));
    // The thread id comes with the server's reply, so a successful send is not enough: messages
    // must be pumped until it is set.
    ASSERT_TRUE(pump_until(session, [&] { return session.thread_id.has_value() || session.exited; }));
    ASSERT_TRUE(session.thread_id) << session.last_error;
}

TEST(FakeAppServer, SilentServerTimesOutAfterTwentySecondsAndTheChildIsGone) {
    FakeServer fake("silent");
    // Time stands still for the session until the test advances this clock, which makes the exact
    // limit testable without waiting.
    platform::TestClock clock;
    CodexSessionOptions options;
    options.clock = &clock;
    auto session = fake.start(options);
    ASSERT_TRUE(session) << session.error();
    // Once initialize is in the log, the child is running and its process id has been logged
    // before it.
    ASSERT_TRUE(wait_for([&] { return !fake.received_method("initialize").empty(); }));
    int pid = fake.pid();
    ASSERT_GT(pid, 0);

    // The limit itself is still allowed: at 20,000 ms the session lives, and at 20,001 ms the next
    // dispatch ends it. The clock alone changes nothing, as the time is checked while dispatching.
    clock.advance(std::chrono::seconds(20));
    dispatch_codex_message(*session);
    EXPECT_FALSE(session->exited) << "exactly 20 seconds is not yet too long";
    EXPECT_EQ(session->last_error, "");
    // Signal 0 delivers nothing and just asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);

    clock.advance(std::chrono::milliseconds(1));
    dispatch_codex_message(*session);
    EXPECT_TRUE(session->exited);
    EXPECT_EQ(session->last_error, "Provider initialization timed out");
    // ESRCH shows that the child was reaped as well as killed, since a zombie would still be
    // found.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    auto stopped = payloads<ProviderStoppedEvent>(drain_codex_events(*session));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].text, "Provider initialization timed out");
    // Later polls see the end again (stream closed, child gone) but report nothing more.
    dispatch_codex_message(*session);
    EXPECT_TRUE(drain_codex_events(*session).empty());
    EXPECT_EQ(session->last_error, "Provider initialization timed out");
}

TEST(FakeAppServer, HandshakeCheckOfASilentServerTimesOutAtFifteenSeconds) {
    FakeServer fake("silent");
    platform::TestClock clock;
    VerifyCodexOptions options;
    options.working_directory = fake.dir.string();
    options.session.clock = &clock;
    // The wait between polls moves the test clock instead of sleeping, so the fifteen seconds pass
    // at once. They end before the session's own limit of 20 seconds, which is why the message is
    // the check's and not "Provider initialization timed out".
    options.sleep = [&](std::chrono::milliseconds ms) { clock.advance(ms); };
    std::ostringstream out, err;
    EXPECT_EQ(run_verify_codex(fake.command, out, err, options), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "CODEX_HANDSHAKE_FAILED: Handshake timed out: \n");
}

TEST(FakeAppServer, AccountCheckOfASilentServerGivesUpAfterFifteenSeconds) {
    FakeServer fake("silent");
    platform::TestClock clock;
    AccountCheckOptions options;
    options.session.clock = &clock;
    // Sleeping is replaced by advancing the clock here too; without it the loop would wait in real
    // time while the clock it checks stood still.
    options.sleep = [&](std::chrono::milliseconds ms) { clock.advance(ms); };
    auto status = check_codex_account_status(fake.command, fake.dir.string(), {}, options);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Account check did not complete. Try Refresh after signing in.");
}

TEST(FakeAppServer, AccountCheckReturnsTheAccountAndRateLimits) {
    FakeServer fake("basic");
    auto status = check_codex_account_status(fake.command, fake.dir.string(), {});
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->account.is_null());
    EXPECT_EQ(status->rate_limits, (json{{"primary", nullptr}}));
}

TEST(FakeAppServer, TheThirtyThirdPendingRequestIsRefusedUntilOneIsAnswered) {
    FakeServer fake("basic");
    auto session = fake.start();
    ASSERT_TRUE(session) << session.error();
    become_ready(*session);
    // Ids are handed out in sequence, so this is the id of the first held request and first + 32
    // is the one the refused request would have had.
    std::uint64_t first = session->next_request_id;
    // The fake leaves these requests unanswered, so each keeps its place among the pending ones.
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(send_codex_request(*session, "fake/hold", json::object())) << i;
    auto refused = send_codex_request(*session, "fake/hold", json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Too many pending provider requests; wait or reconnect");
    EXPECT_EQ(session->next_request_id, first + 32) << "a refused request does not use up its id";
    EXPECT_EQ(session->pending_requests.size(), 32u);

    // The writer's channel holds 32 messages; let it drain before the next one.
    ASSERT_TRUE(wait_for([&] { return fake.received_method("fake/hold").size() == 32; }));
    // Written directly and without an id, this message takes no pending place, so it can be sent
    // while all 32 are in use. It makes the fake answer the first held request, which brings the
    // count to 31.
    ASSERT_TRUE(write_provider_request(*session, json{{"method", "fake/answer"}, {"params", {{"id", first}}}}));
    ASSERT_TRUE(pump_until(*session, [&] { return session->pending_requests.size() == 31; }));
    EXPECT_FALSE(session->pending_requests.contains(first));
    EXPECT_TRUE(send_codex_request(*session, "fake/hold", json::object()));
    EXPECT_EQ(session->last_error, "");
}

TEST(FakeAppServer, ARequestOverOneMebibyteIsRefusedAndExactlyOneIsSent) {
    FakeServer fake("basic");
    auto session = fake.start();
    ASSERT_TRUE(session) << session.error();
    become_ready(*session);
    auto id = session->next_request_id;
    // Measures the request with an empty pad; each x then adds one byte. The id is part of the
    // measure because its digits count towards the size, so it must be the id that the real
    // request gets.
    std::size_t overhead = json{{"id", id}, {"method", "fake/big"}, {"params", {{"pad", ""}}}}.dump().size();
    std::string pad(1'048'576 - overhead, 'x');

    // One byte over the limit. The refusal must not use up the id, or the overhead worked out
    // above might no longer fit the request sent next.
    auto too_big = send_codex_request(*session, "fake/big", {{"pad", pad + "x"}});
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "Request exceeds 1 MiB");
    EXPECT_EQ(session->next_request_id, id);
    EXPECT_FALSE(session->pending_requests.contains(id));

    ASSERT_TRUE(send_codex_request(*session, "fake/big", {{"pad", pad}}));
    ASSERT_TRUE(pump_until(*session, [&] { return !session->pending_requests.contains(id); }));
    auto got = fake.received_method("fake/big");
    ASSERT_EQ(got.size(), 1u);
    // The compact dump of what arrived has the full 1,048,576 bytes, so the limit applies to the
    // JSON text without its line ending.
    EXPECT_EQ(got[0].dump().size(), 1'048'576u);
}

TEST(FakeAppServer, AForeignThreadOnResumeStopsTheSession) {
    FakeServer fake("foreign_resume");
    auto session = fake.start();
    ASSERT_TRUE(session) << session.error();
    become_ready(*session);
    // The session asks for thr_mine and the fake answers with another thread. The foreign id must
    // not be adopted, as later prompts would then go to the wrong conversation.
    ASSERT_TRUE(resume_codex_thread(*session, "thr_mine", false));
    ASSERT_TRUE(pump_until(*session, [&] { return session->exited; }));
    const std::string text =
        "Codex returned a different thread during resume; stopped to protect the original conversation.";
    EXPECT_EQ(session->last_error, text);
    EXPECT_FALSE(session->thread_id);
    auto stopped = payloads<ProviderStoppedEvent>(drain_codex_events(*session));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].text, text);
    // The session stays bound to the conversation it was restoring.
    EXPECT_EQ(start_codex_thread(*session, "", false).error(),
              "This agent is restoring a saved conversation. Retry resume; creating a replacement would lose its context.");
}

TEST(FakeAppServer, ALostFrameWithTwoApprovalsQueuedRecoversTheTurn) {
    FakeServer fake("lost_frame");
    auto session = fake.start();
    ASSERT_TRUE(session) << session.error();
    open_thread(*session);
    ASSERT_TRUE(send_codex_prompt(*session, "go"));
    ASSERT_TRUE(pump_until(*session, [&] { return !session->lost_turn_notice.empty() || session->exited; }));
    EXPECT_EQ(session->lost_turn_notice, kLostTurnNotice);
    EXPECT_TRUE(session->interactive_requests.empty());
    EXPECT_FALSE(session->request_in_flight);
    EXPECT_FALSE(session->current_turn_request);

    // Draining empties the queue, so both kinds of event are picked from this one result.
    auto events = drain_codex_events(*session);
    auto requests = payloads<ProviderRequestEvent>(events);
    // Both approvals had been announced before the frame was lost. They are no longer open in the
    // session, so an answer given to them now could not be matched to the turn.
    ASSERT_EQ(requests.size(), 2u);
    auto ended = payloads<TurnEndedEvent>(events);
    ASSERT_EQ(ended.size(), 1u);
    // With a frame missing, the session cannot tell how the turn ended or whether it is still
    // running, so it reports neither success nor failure.
    EXPECT_EQ(ended[0].outcome, TurnOutcome::Unknown);
    EXPECT_EQ(ended[0].turn_id, std::optional<std::string>("turn_fake_1"));

    // The only turn request that may still wait is the new interrupt (the fake may have
    // answered it within the same pump).
    auto turn_ids = pending_turn_request_ids(session->pending_requests);
    EXPECT_LE(turn_ids.size(), 1u);
    for (auto id : turn_ids) EXPECT_EQ(session->pending_requests.at(id), "turn/interrupt");
    ASSERT_TRUE(wait_for([&] { return !fake.received_method("turn/interrupt").empty(); }));
    EXPECT_EQ(fake.received_method("turn/interrupt")[0]["params"],
              (json{{"threadId", "thr_fake_1"}, {"turnId", "turn_fake_1"}}));
    // Waiting for 101 covers both replies as long as the queued requests are refused in the order
    // of their ids; the loop below needs the reply to 100 as well.
    ASSERT_TRUE(wait_for([&] { return !fake.replies_to(101).empty(); }));
    for (std::uint64_t id : {100u, 101u}) {
        auto replies = fake.replies_to(id);
        ASSERT_EQ(replies.size(), 1u) << id;
        // The approvals are answered with an internal error, which neither grants nor declines
        // them, and each exactly once, so the server is not left waiting.
        EXPECT_EQ(replies[0], (json{{"error",
                                     {{"code", -32603},
                                      {"message", "Kestrane lost this turn's protocol state and cannot decide this request"}}},
                                    {"id", id},
                                    {"jsonrpc", "2.0"}}));
    }

    // No new turn may start while the lost one could still be running on the thread.
    auto refused = start_codex_turn(*session, "again", 0, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kLostTurnNotice);

    // The fake ends another turn first, then the interrupted one; only the latter counts.
    ASSERT_TRUE(write_provider_request(*session, json{{"method", "fake/complete"}, {"params", json::object()}}));
    // The notice is lifted when the ending names the uncertain turn. The ending of another turn,
    // which comes first, must leave it in place.
    ASSERT_TRUE(pump_until(*session, [&] { return session->lost_turn_notice.empty(); }));
    EXPECT_FALSE(session->uncertain_turn_id);
    auto notices = payloads<NoticeEvent>(drain_codex_events(*session));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, kUncertainTurnEnded);
    // The reply to the interrupt may arrive after the turn's end, so the test lets it settle
    // before it sends a new prompt.
    ASSERT_TRUE(pump_until(*session, [&] { return !pending_turn_request_ids(session->pending_requests).size(); }));
    EXPECT_TRUE(send_codex_prompt(*session, "again"));
}

TEST(FakeAppServer, AToolReplayWithOtherArgumentsIsAConflictAndTheSameOneIsAnsweredAgain) {
    FakeServer fake("tool_replay");
    CodexSessionOptions options;
    // The tool list is given as a function; what it returns is expected in thread/start as
    // dynamicTools.
    options.agent_tools = [] {
        return std::vector<json>{{{"name", "kestrane_inspect"}, {"description", "Inspect"}, {"inputSchema", json::object()}}};
    };
    auto session = fake.start(options);
    ASSERT_TRUE(session) << session.error();
    open_thread(*session);
    EXPECT_EQ(fake.received_method("thread/start").at(0)["params"]["dynamicTools"][0]["name"], "kestrane_inspect");
    ASSERT_TRUE(send_codex_prompt(*session, "use the tool"));
    ASSERT_TRUE(pump_until(*session, [&] { return !session->tool_calls.empty() || session->exited; }));
    // The call is copied because pop_front destroys the queued one, and the answer below still
    // needs it.
    CodexToolCall call = session->tool_calls.front();
    session->tool_calls.pop_front();
    EXPECT_EQ(call.call_id, "call_tool_1");
    EXPECT_EQ(call.arguments, (json{{"a", 1}}));
    ASSERT_TRUE(answer_codex_tool_call(*session, call, json{{"ok", true}}));
    // The tool's own result travels as JSON text inside a single text item, so its quotes are
    // escaped here. The order of the keys does not matter to the comparison.
    json expected_result = {{"contentItems", json::array({{{"text", "{\"ok\":true}"}, {"type", "inputText"}}})},
                            {"success", true}};
    ASSERT_TRUE(wait_for([&] { return !fake.replies_to(200).empty(); }));
    EXPECT_EQ(fake.replies_to(200)[0]["result"], expected_result);

    // Makes the fake send the same call twice more: request 201 with other arguments and request
    // 202 with the original ones.
    ASSERT_TRUE(write_provider_request(*session, json{{"method", "fake/replay"}, {"params", json::object()}}));
    // Here the session has to be pumped, as it must read the replays before it can answer them.
    // Watching the log alone would wait in vain.
    ASSERT_TRUE(pump_until(*session, [&] { return !fake.replies_to(202).empty(); }));
    auto conflict = fake.replies_to(201);
    ASSERT_EQ(conflict.size(), 1u);
    EXPECT_EQ(conflict[0], (json{{"error", {{"code", -32602}, {"message", "Conflicting tool replay"}}}, {"id", 201}}));
    // The same call gets the stored result under its new request id, so the tool does not run a
    // second time.
    EXPECT_EQ(fake.replies_to(202)[0], (json{{"id", 202}, {"result", expected_result}}));
    EXPECT_TRUE(session->tool_calls.empty()) << "replays are answered, not queued again";
}

TEST(FakeAppServer, EffortCommandSelectsTheAdvertisedLevelForTheNextTurn) {
    FakeServer fake("basic");
    auto session = fake.start();
    ASSERT_TRUE(session) << session.error();
    open_thread(*session);
    // Capitals and the trailing blank are there on purpose: the level must still match the
    // advertised "high".
    auto command = parse_effort_command("/effort HIGH ");
    ASSERT_TRUE(command);
    // Two questions are checked apart: whether the text is an effort command at all, and whether
    // it names a level.
    ASSERT_TRUE(command->level);
    auto selected = set_codex_reasoning_effort(*session, *command->level);
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(*selected, "high");
    EXPECT_EQ(session->selected_effort, "high");
    ASSERT_TRUE(send_codex_prompt(*session, "hello"));
    // Waiting for the turn's end makes sure that the turn/start message is logged and the reply is
    // complete before both are checked.
    ASSERT_TRUE(pump_until(*session, [&] { return !session->request_in_flight; }));
    auto starts = fake.received_method("turn/start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["params"]["effort"], "high");
    EXPECT_EQ(starts[0]["params"]["model"], "fake-model");
    EXPECT_EQ(final_codex_reply(*session), std::optional<std::string>("Hi"));
}

}  // namespace
}  // namespace kestrane::codex

namespace kestrane::codex {
namespace {

// The workspace-edit choice of a live thread: a turn started after it changed carries the
// chosen sandbox once (the thread keeps it), and a turn with no change carries none.
TEST(FakeAppServer, AnEditChoiceChangedOnALiveThreadGoesWithTheNextTurn) {
    FakeServer fake("basic");
    auto session = fake.start();
    ASSERT_TRUE(session) << session.error();
    open_thread(*session);
    EXPECT_EQ(fake.received_method("thread/start").at(0)["params"]["sandbox"], "read-only");
    // Runs one whole turn and returns when it has ended, so each change of the choice below falls
    // between two turns. A failed ASSERT leaves just this lambda, which is why the number of turns
    // is checked again afterwards.
    const auto turn = [&](const char* prompt) {
        ASSERT_TRUE(send_codex_prompt(*session, prompt));
        ASSERT_TRUE(pump_until(*session, [&] { return !session->request_in_flight; }));
    };
    turn("first");
    session->edits_allowed = true;
    turn("second");
    // Nothing changed since the second turn, so this one must carry no sandbox although edits are
    // still allowed.
    turn("third");
    session->edits_allowed = false;
    turn("fourth");
    const auto starts = fake.received_method("turn/start");
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_FALSE(starts[0]["params"].contains("sandboxPolicy"));
    // A turn names its sandbox as an object with a type, unlike thread/start above, which takes
    // the plain word "read-only".
    EXPECT_EQ(starts[1]["params"]["sandboxPolicy"], (json{{"type", "workspaceWrite"}}));
    EXPECT_FALSE(starts[2]["params"].contains("sandboxPolicy"));
    // Withdrawing the choice has to be sent as well. Leaving the field out would keep the thread
    // on workspaceWrite from the second turn.
    EXPECT_EQ(starts[3]["params"]["sandboxPolicy"], (json{{"type", "readOnly"}}));
}

}  // namespace
}  // namespace kestrane::codex
