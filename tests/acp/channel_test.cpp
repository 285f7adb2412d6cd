// The ACP request channel and the message dispatch, through an in-memory transport:
// numbering and bounds, the event queue, recent messages and activity lines, the lost-frame
// recovery, the method table, answers by kind, unreadable frames, the end of the stream
// and the start-up time-out.
#include <gtest/gtest.h>

#include "acp/permissions.h"
#include "acp/settings.h"
#include "support.h"

namespace kestrane::acp {
namespace {

using testing::payloads;
using testing::SessionFixture;

using ChannelTest = SessionFixture;

// As soon as launch returns, one frame has been written and it carries id 1. Other tests rely on
// that numbering: they answer id 1 to finish the start-up, and their first request of their own is
// id 2. Until that answer comes the state stays Starting.
TEST_F(ChannelTest, LaunchBuildsTheCommandAndQueuesInitializeAsRequestOne) {
    auto s = launch(AcpFlavour::Kiro, {{"KIRO_HOME", "/homes/kiro-1"}});
    EXPECT_EQ(launched.command.executable, "/bin/agent");
    EXPECT_EQ(launched.command.args, std::vector<std::string>{"--flag"});
    // The launch passes "acp" in a list apart from the command, whose own list still holds just
    // "--flag".
    EXPECT_EQ(launched.args, std::vector<std::string>{"acp"});
    ASSERT_EQ(fake->written.size(), 1u);
    // Members in ascending key order, compact: the frame as the agent reads it.
    EXPECT_EQ(fake->written[0].dump(),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"clientInfo":{"name":"vantorell_kestrane","title":"Vantorell Kestrane","version":"0.1.2"},"protocolVersion":1}})");
    EXPECT_EQ(s.kiro_home, std::optional<std::string>("/homes/kiro-1"));
    EXPECT_EQ(s.state(), AcpSessionState::Starting);
}

// The variable's name is matched by case, so "kiro_home" sets nothing here and "/elsewhere" is not
// used. Session file paths are built from this folder, so a loose match would move them too.
TEST_F(ChannelTest, KiroHomeNeedsTheExactNameAndFallsBackToTheUsersFolder) {
    auto lower = launch(AcpFlavour::Kiro, {{"kiro_home", "/elsewhere"}});
    EXPECT_EQ(lower.kiro_home, std::optional<std::string>("/home/tester/.kiro"));
}

// Two separate limits refuse a request here: the room in the transport and the 32 entries of the
// pending registry. Each has its own message, so the caller can tell a full channel from too many
// open requests.
TEST_F(ChannelTest, AFailedQueueUsesNoIdAndTheRegistryStopsAtThirtyTwo) {
    auto s = initialized();
    // With the capacity set to the number of frames already written, the next send finds the
    // channel full.
    fake->capacity = fake->written.size();
    auto refused = send_acp_request(s, "x/y", json::object(), NewSessionRequest{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Provider command not queued: sending on a full channel");
    fake->capacity = 1'000'000;
    // The counter holds the id that the next request will take, so the frame sent below must carry
    // exactly this value.
    const std::uint64_t next = s.next_request_id;
    ASSERT_TRUE(send_acp_request(s, "x/y", json::object(), NewSessionRequest{}));
    EXPECT_EQ(fake->last()["id"], next);
    while (s.pending_requests.size() < 32) ASSERT_TRUE(send_acp_request(s, "x/y", json::object(), NewSessionRequest{}));
    // The transport has plenty of room again, so this refusal comes from the registry alone: 32
    // requests are unanswered and the 33rd is not added.
    auto full = send_acp_request(s, "x/y", json::object(), NewSessionRequest{});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Too many pending provider requests; wait or reconnect");
    EXPECT_EQ(s.pending_requests.size(), 32u);
}

// A full queue of 2048 either loses the newcomer or gives up an older event. Which of the two
// happens depends on whether an unprotected event is already waiting in it.
TEST_F(ChannelTest, TheEventQueueShedsOnlyUnprotectedEvents) {
    auto s = initialized();
    // Turn ends are protected, and 2048 of them fill the queue. The text pushed next is
    // unprotected and finds nothing it may displace, so the text itself is lost and the size stays
    // 2048.
    for (int i = 0; i < 2048; ++i) push_acp_event(s, TurnFinishedEvent{}, std::nullopt);
    push_acp_event(s, AgentTextEvent{"m", "dropped"}, std::nullopt);
    EXPECT_EQ(s.event_queue.size(), 2048u);
    EXPECT_TRUE(payloads<AgentTextEvent>(drain_acp_events(s)).empty());

    // The drain above emptied the queue. One error and 2047 turn ends make 2048 again, but now the
    // error is unprotected and gives up its place to the text.
    push_acp_event(s, ErrorEvent{"old"}, std::nullopt);
    for (int i = 0; i < 2047; ++i) push_acp_event(s, TurnFinishedEvent{}, std::nullopt);
    push_acp_event(s, AgentTextEvent{"m", "kept"}, std::nullopt);
    auto events = drain_acp_events(s);
    EXPECT_EQ(events.size(), 2048u);
    EXPECT_TRUE(payloads<ErrorEvent>(events).empty());
    EXPECT_EQ(payloads<AgentTextEvent>(events).back().text, "kept");
}

// A queue full of protected events still takes a turn's end or the close: the oldest
// protected event that ends nothing makes room, so the console always sees the turn end.
TEST_F(ChannelTest, AFullProtectedQueueStillEndsItsTurn) {
    const AcpEventPayload ends[] = {TurnFinishedEvent{}, ClosedEvent{}};
    for (const auto& end : ends) {
        auto s = initialized();
        // An older end, a start and 2046 permission requests make 2048 events, so the push of
        // `end` has to displace one of them.
        push_acp_event(s, TurnFinishedEvent{}, 1);
        push_acp_event(s, TurnStartedEvent{}, 2);
        for (int i = 0; i < 2046; ++i) push_acp_event(s, PermissionRequestedEvent{}, 2);
        push_acp_event(s, end, 2);
        auto events = drain_acp_events(s);
        ASSERT_EQ(events.size(), 2048u);
        EXPECT_TRUE(std::holds_alternative<TurnFinishedEvent>(events.front().payload));  // the older end stays
        EXPECT_TRUE(payloads<TurnStartedEvent>(events).empty());  // the oldest that ends nothing went
        // The variant's index tells which kind of event came last, so one check serves both the
        // turn's end and the close.
        EXPECT_EQ(events.back().payload.index(), end.index());
        EXPECT_EQ(events.back().turn, 2u);
    }
}

TEST_F(ChannelTest, RecentMessagesJoinByIdAndStayBounded) {
    auto s = initialized();
    record_acp_message(s, "OpenCode", "Hel", "m1");
    // The message id alone decides the joining: "lo" is appended to "Hel" although the author
    // differs, and the entry keeps its first author.
    record_acp_message(s, "Other", "lo", "m1");
    record_acp_message(s, "OpenCode", "apart", std::nullopt);
    // An empty text adds no entry, which is why four calls leave two messages.
    record_acp_message(s, "OpenCode", "", std::nullopt);
    ASSERT_EQ(s.recent_messages.size(), 2u);
    EXPECT_EQ(s.recent_messages[0], (RecentMessage{"OpenCode", "Hello", "m1"}));
    EXPECT_EQ(s.recent_messages[1].text, "apart");
    // These have no id, so none joins the one before it. With the two above they make 503 entries
    // against a bound of 500, and the flag records that the list is no longer whole.
    for (int i = 0; i < 501; ++i) record_acp_message(s, "You", "x", std::nullopt);
    EXPECT_EQ(s.recent_messages.size(), 500u);
    EXPECT_TRUE(s.messages_trimmed);

    record_acp_activity(s, std::string(200, 'a'));
    EXPECT_EQ(s.activity_lines.back().size(), 160u);
    record_acp_activity(s, std::string(200, 'a') + "\xC3\xA9");  // a character is never split
    // Two long lines and these 120 make 122, of which 100 are kept.
    for (int i = 0; i < 120; ++i) record_acp_activity(s, "line");
    EXPECT_EQ(s.activity_lines.size(), 100u);
}

// The bound gives control back to the caller even when the agent has sent more than one call may
// take. The first call takes 128 of the 200 updates and leaves 72, and the second call takes
// those.
TEST_F(ChannelTest, DispatchTakesAtMostOneHundredTwentyEightItemsPerCall) {
    auto s = with_session();
    for (int i = 0; i < 200; ++i)
        fake->push({{"jsonrpc", "2.0"}, {"method", "session/update"},
                    {"params", {{"sessionId", "ses_1"}, {"update", {{"sessionUpdate", "plan"}, {"entries", json::array()}}}}}});
    dispatch_acp_message(s);
    // Each plan update adds one activity line, so 128 were recorded, but the list of lines has its
    // own bound of 100.
    EXPECT_EQ(s.activity_lines.size(), 100u);
    EXPECT_EQ(fake->incoming.size(), 72u);
    dispatch_acp_message(s);
    EXPECT_TRUE(fake->incoming.empty());
}

TEST_F(ChannelTest, AnswersWithIdsThatAreNotPendingNonNegativeIntegersAreIgnored) {
    auto s = initialized();
    while (s.next_request_id < 5) ASSERT_TRUE(send_acp_request(s, "x/y", json::object(), NewSessionRequest{}));
    ASSERT_TRUE(send_acp_request(s, "x/y", json::object(), NewSessionRequest{}));
    // Request 5 has to be pending for the loop to mean anything: otherwise the text "5" would
    // match nothing whatever its type.
    ASSERT_TRUE(s.pending_requests.contains(5));
    // The text "5" has the right digits but the wrong type, -1 and 2.5 cannot be ids, and 99 is
    // well formed but nobody waits for it. A loose match would end request 5 with an error that is
    // not its own.
    for (json id : {json("5"), json(-1), json(2.5), json(99)}) {
        feed(s, {{"id", id}, {"jsonrpc", "2.0"}, {"error", {{"message", "no"}}}});
        EXPECT_TRUE(s.pending_requests.contains(5)) << id;
    }
    // Ignoring is silent: the stray error text reaches neither the session's last error nor the
    // console.
    EXPECT_TRUE(s.last_error.empty());
    EXPECT_TRUE(s.event_queue.empty());
}

TEST_F(ChannelTest, AnAnswerWithErrorAndResultIsAnError) {
    auto s = initialized();
    // Session creation follows initialize, so it takes id 2, the id answered below.
    ASSERT_TRUE(create_acp_session(s));
    // The error wins over the result, so session "x" is not adopted. This error has a code but no
    // message, hence the general text in last_error, and busy is cleared so that the session does
    // not wait for an answer it already had.
    feed(s, {{"id", 2}, {"jsonrpc", "2.0"}, {"result", {{"sessionId", "x"}}}, {"error", {{"code", 1}}}});
    EXPECT_FALSE(s.session_id);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.last_error, "Provider request failed");
}

// The request gets an error under its own id, so the agent is not left waiting, and the user is
// told by name which method was refused.
TEST_F(ChannelTest, AnUnsupportedRequestOfTheAgentIsRefused) {
    auto s = with_session();
    feed(s, {{"id", 7}, {"jsonrpc", "2.0"}, {"method", "fs/read_text_file"}, {"params", {{"path", "/etc/passwd"}}}});
    EXPECT_EQ(fake->last(),
              (json{{"error", {{"code", -32601}, {"message", "This client method is not supported by Kestrane"}}},
                    {"id", 7},
                    {"jsonrpc", "2.0"}}));
    EXPECT_EQ(s.last_error, "Unsupported provider request: fs/read_text_file. Use terminal mode for this workflow.");
    // Kiro's metadata from another flavour is a request of another name, refused too.
    feed(s, {{"id", 8}, {"jsonrpc", "2.0"}, {"method", "_kiro.dev/metadata"}, {"params", json::object()}});
    // The answer to id 8 shows that the frame was refused as a request and not quietly dropped as
    // a notification would be.
    EXPECT_EQ(fake->last()["id"], 8);
}

TEST_F(ChannelTest, InitializeMustNegotiateProtocolVersionOne) {
    // The JSON library compares 1.0 and 1 as equal, so refusing 1.0 shows that the check also
    // wants an integer. The text "1" and null fail for the same reason, and 2 is an integer of the
    // wrong value.
    for (json version : {json(2), json("1"), json(1.0), json(nullptr)}) {
        auto s = launch();
        answer(s, 1, {{"protocolVersion", version}});
        EXPECT_EQ(s.last_error, "Provider did not negotiate ACP protocol version 1") << version;
        EXPECT_TRUE(s.exited);
        EXPECT_EQ(s.state(), AcpSessionState::Stopped);
        // A failed start-up also asks the transport to end the agent. More than one such request
        // is accepted here.
        EXPECT_GE(fake->terminations, 1);
    }
    auto s = launch();
    // A capability counts only as a boolean: "yes" leaves loading unsupported but does not fail
    // the start-up.
    answer(s, 1, {{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", "yes"}}}});
    EXPECT_TRUE(s.initialized);
    EXPECT_FALSE(s.load_session_supported);
    auto ready = payloads<ReadyEvent>(drain_acp_events(s));
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_FALSE(ready[0].tool_bridge);
}

TEST_F(ChannelTest, OnlyCursorIsAskedToAuthenticate) {
    // Both flavours get the same offer, so the different outcomes below come from the flavour
    // alone.
    const json offer = {{"protocolVersion", 1}, {"authMethods", json::array({{{"methodId", "cursor_login"}}})}};
    auto kiro = launch(AcpFlavour::Kiro);
    answer(kiro, 1, offer);
    EXPECT_TRUE(kiro.initialized);

    auto cursor = launch(AcpFlavour::Cursor);
    answer(cursor, 1, offer);
    // For Cursor the answer to initialize is only the first step: authenticate goes out as request
    // 2, and the session counts as initialized only once that is answered too.
    EXPECT_FALSE(cursor.initialized);
    EXPECT_EQ(fake->last()["method"], "authenticate");
    EXPECT_EQ(fake->last()["params"], (json{{"methodId", "cursor_login"}}));
    fail(cursor, 2, {{"message", "login needed"}});
    EXPECT_FALSE(cursor.initialized);
    EXPECT_EQ(cursor.last_error, "login needed");

    auto later = launch(AcpFlavour::Cursor);
    // The method's id is also found under "id" instead of "methodId".
    answer(later, 1, {{"protocolVersion", 1}, {"authMethods", json::array({{{"id", "cursor_login"}}})}});
    // Even a null result confirms the login, because the answer carries no error.
    answer(later, 2, nullptr);
    EXPECT_TRUE(later.initialized);
}

// The limit is exclusive: at exactly 20 s the session still waits, and one millisecond more ends
// it. The test clock moves only by advance, and the dispatch is where the time-out is noticed.
TEST_F(ChannelTest, StartUpTimesOutAfterMoreThanTwentySeconds) {
    auto s = launch();
    clock.advance(std::chrono::seconds(20));
    dispatch_acp_message(s);
    EXPECT_FALSE(s.exited);
    clock.advance(std::chrono::milliseconds(1));
    dispatch_acp_message(s);
    EXPECT_TRUE(s.exited);
    EXPECT_EQ(s.last_error, "Provider initialization timed out");
    EXPECT_TRUE(s.pending_requests.empty());
    // The time-out is reported through last_error and the exited flag, with no event queued.
    EXPECT_TRUE(s.event_queue.empty());
}

TEST_F(ChannelTest, TheEndOfTheStreamClosesOnceAndEndsTheRunningTurn) {
    auto s = with_session();
    const auto id = prompt(s);
    ASSERT_TRUE(s.pending_requests.contains(id));
    // No update came for this prompt, so its start has not been reported yet. The closing has to
    // queue start, failed end and close in that order, or the console would see an end without a
    // beginning.
    fake->push_read(providers::FrameFailed{"Provider protocol stream closed"});
    dispatch_acp_message(s);
    auto events = drain_acp_events(s);
    // The console sees the turn begin and end before the stream closes.
    ASSERT_EQ(payloads<TurnStartedEvent>(events).size(), 1u);
    auto finished = payloads<TurnFinishedEvent>(events);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, AcpTurnOutcome::Failed);
    EXPECT_EQ(payloads<ClosedEvent>(events), (std::vector<ClosedEvent>{{"Provider protocol stream closed"}}));
    EXPECT_EQ(s.last_error, "Provider protocol stream closed");
    EXPECT_TRUE(s.exited);
    EXPECT_FALSE(s.active_turn);
    EXPECT_TRUE(s.pending_requests.empty());

    // The same end now shows a second time, as a disconnected transport. The session has already
    // exited, so nothing is reported again.
    fake->disconnected = true;
    dispatch_acp_message(s);
    EXPECT_TRUE(drain_acp_events(s).empty());
}

TEST_F(ChannelTest, AStreamEndAfterTheUserStoppedReportsNothing) {
    auto s = with_session();
    stop_acp_session(s);
    // The stop queues events of its own. Dropping them here leaves only what the stream's end
    // would add.
    drain_acp_events(s);
    fake->push_read(providers::FrameFailed{"Provider protocol stream closed"});
    dispatch_acp_message(s);
    EXPECT_TRUE(drain_acp_events(s).empty());
    // After a stop the stream is expected to end, so its message is not taken as an error.
    EXPECT_TRUE(s.last_error.empty());
}

TEST_F(ChannelTest, StoppingCancelsSettingsAndEndsTheTurnOnce) {
    auto s = with_session();
    // Both settings must go out before the prompt, because the setters refuse while a turn runs.
    ASSERT_TRUE(set_acp_config_option(s, "model", "m2"));
    ASSERT_TRUE(set_acp_config_option(s, "effort", "high"));
    prompt(s);
    stop_acp_session(s);
    EXPECT_EQ(s.setting_error, "2 pending provider setting request(s) were cancelled because the session stopped");
    EXPECT_FALSE(s.initialized);
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(s.active_turn);
    auto finished = payloads<TurnFinishedEvent>(drain_acp_events(s));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, AcpTurnOutcome::Cancelled);
    // The second stop asks the transport to terminate once more, but it finds no setting and no
    // turn left. The error is cleared first so that a repeated report would show.
    const int terminations = fake->terminations;
    s.setting_error.clear();
    stop_acp_session(s);
    EXPECT_EQ(fake->terminations, terminations + 1);
    EXPECT_TRUE(s.setting_error.empty());
    EXPECT_TRUE(drain_acp_events(s).empty());
}

TEST_F(ChannelTest, APromptAnswerReportsTheTurnStartWhenNoUpdateDid) {
    auto s = with_session();
    const auto id = prompt(s, "quick");
    // No update came before this answer, so the answer itself queues the start ahead of the end,
    // both with the same turn reference.
    answer(s, id, {{"stopReason", "refusal"}});
    auto events = drain_acp_events(s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<TurnStartedEvent>(events[0].payload));
    EXPECT_EQ(std::get<TurnFinishedEvent>(events[1].payload).outcome, AcpTurnOutcome::Failed);
    EXPECT_EQ(events[0].turn, events[1].turn);
}

TEST_F(ChannelTest, StopReasonsMapToOutcomes) {
    // The camel-case key is read first; when its value is not a string, as with 3, the underscore
    // key decides. A reason that is missing or not known gives Unknown, so an unclear end is not
    // shown as completed.
    const std::vector<std::pair<json, AcpTurnOutcome>> table = {
        {{{"stopReason", "end_turn"}}, AcpTurnOutcome::Completed},
        {{{"stop_reason", "completed"}}, AcpTurnOutcome::Completed},
        {{{"stopReason", "cancelled"}}, AcpTurnOutcome::Cancelled},
        {{{"stopReason", "error"}}, AcpTurnOutcome::Failed},
        {{{"stopReason", "max_tokens"}}, AcpTurnOutcome::LimitReached},
        {{{"stopReason", "max_turn_requests"}}, AcpTurnOutcome::LimitReached},
        {{{"stopReason", 3}, {"stop_reason", "failed"}}, AcpTurnOutcome::Failed},
        {{{"stopReason", "paused"}}, AcpTurnOutcome::Unknown},
        {nullptr, AcpTurnOutcome::Unknown},
    };
    for (const auto& [result, outcome] : table) {
        auto s = with_session();
        // The helper sends the prompt and returns its request id, so each row answers its own turn
        // in a new session.
        answer(s, prompt(s), result);
        auto finished = payloads<TurnFinishedEvent>(drain_acp_events(s));
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].outcome, outcome) << result;
        EXPECT_FALSE(s.busy);
    }
}

TEST_F(ChannelTest, AnOverlongReplyIsNotRetained) {
    auto s = with_session();
    const auto id = prompt(s);
    // Six chunks of 100 KiB make 600 KiB, more than the session retains for a reply. The console
    // still gets all six as text events, since the limit concerns only the collected reply.
    const std::string chunk(100 * 1024, 'r');
    for (int i = 0; i < 6; ++i)
        update(s, {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", chunk}}}});
    EXPECT_EQ(s.last_error, "Provider reply exceeded the retained reply limit");
    answer(s, id, {{"stopReason", "max_turn_requests"}});
    auto events = drain_acp_events(s);
    EXPECT_EQ(payloads<AgentTextEvent>(events).size(), 6u);
    auto finished = payloads<TurnFinishedEvent>(events);
    ASSERT_EQ(finished.size(), 1u);
    // This outcome comes from the stop reason "max_turn_requests", not from the size of the reply.
    EXPECT_EQ(finished[0].outcome, AcpTurnOutcome::LimitReached);
    // A notice takes the place of the reply, so a cut text cannot be taken for the whole answer.
    EXPECT_EQ(finished[0].reply,
              std::optional<std::string>("Provider reply exceeded the retained reply limit; full reply unavailable."));
}

TEST_F(ChannelTest, APromptErrorFailsTheTurnWithoutItsText) {
    auto s = with_session();
    const auto id = prompt(s);
    update(s, {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "partial"}}}});
    fail(s, id, {{"code", -32000}, {"message", "model gone"}});
    auto finished = payloads<TurnFinishedEvent>(drain_acp_events(s));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, AcpTurnOutcome::Failed);
    // The text "partial" had been collected, but a failed turn hands out no reply. The buffer is
    // emptied as well, so the next turn does not begin with it.
    EXPECT_FALSE(finished[0].reply);
    EXPECT_EQ(s.last_error, "model gone");
    EXPECT_TRUE(s.reply_text.empty());
    EXPECT_FALSE(s.busy);
}

TEST_F(ChannelTest, ErrorMessagesAreMaskedWithTheLaunchSecrets) {
    auto s = initialized(AcpFlavour::OpenCode, {{"VANTORELL_ISOLATED_ACCOUNT", "1"},
                                                {"XDG_DATA_HOME", "/data/acct-7"},
                                                {"OPENAI_API_KEY", "sk-launch-secret"}});
    ASSERT_TRUE(create_acp_session(s));
    fail(s, 2, {{"message", "cannot write /data/acct-7/x with sk-launch-secret, code 1"}});
    // The key is masked; the folder stays readable (the user needs it to act on the
    // error), and so does the marker's "1".
    EXPECT_EQ(s.last_error, "cannot write /data/acct-7/x with [REDACTED], code 1");
}

TEST_F(ChannelTest, AFrameLostDuringATurnAbandonsIt) {
    // Such a frame may have been the prompt's own answer, so the session cannot know how the turn
    // ended and reports Unknown.
    providers::UnreadableFrame unknown;  // nothing could be read of it
    auto s = with_session();
    const auto id = prompt(s);
    feed(s, {{"id", "p1"}, {"jsonrpc", "2.0"}, {"method", "session/request_permission"},
             {"params", {{"sessionId", "ses_1"}, {"options", json::array({{{"optionId", "a"}, {"name", "A"}}})}}}});
    ASSERT_EQ(s.pending_permissions.size(), 1u);
    fake->push_read(unknown);
    dispatch_acp_message(s);
    auto events = drain_acp_events(s);
    auto finished = payloads<TurnFinishedEvent>(events);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, AcpTurnOutcome::Unknown);
    EXPECT_EQ(payloads<ErrorEvent>(events).size(), 1u);
    // The entry changes its kind but keeps its id. A late answer is thereby still recognised, and
    // new prompts are held back until it comes.
    EXPECT_TRUE(std::holds_alternative<AbandonedPromptRequest>(s.pending_requests.at(id)));
    EXPECT_EQ(fake->last("session/cancel")["params"], (json{{"sessionId", "ses_1"}}));
    EXPECT_TRUE(s.pending_permissions.empty());
    EXPECT_EQ(s.lost_turn_notice, kLostTurnNotice);
    auto refused = send_acp_prompt(s, "next");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kLostTurnNotice);
    // A permission request meanwhile is cancelled at once.
    feed(s, {{"id", 40}, {"jsonrpc", "2.0"}, {"method", "session/request_permission"}, {"params", json::object()}});
    EXPECT_EQ(fake->last()["result"]["outcome"]["outcome"], "cancelled");

    // The late answer removes the block: the notice is cleared, the console is told, and the next
    // prompt is accepted.
    answer(s, id, {{"stopReason", "cancelled"}});
    EXPECT_TRUE(s.lost_turn_notice.empty());
    EXPECT_EQ(payloads<ErrorEvent>(drain_acp_events(s)),
              (std::vector<ErrorEvent>{{std::string(kLateAnswerNotice)}}));
    EXPECT_TRUE(send_acp_prompt(s, "next"));
}

TEST_F(ChannelTest, ALostAnswerOfThePromptForgetsIt) {
    auto s = with_session();
    const auto id = prompt(s);
    providers::UnreadableFrame reply;
    // Enough was read of this frame to know that it is a result and whose. Nothing more is to be
    // expected for the prompt, so it is forgotten without a cancel and without blocking the next
    // one.
    reply.complete = true;
    reply.has_result = true;
    reply.id = id;
    fake->push_read(reply);
    dispatch_acp_message(s);
    EXPECT_FALSE(s.pending_requests.contains(id));
    EXPECT_EQ(fake->count("session/cancel"), 0u);
    EXPECT_TRUE(s.lost_turn_notice.empty());
    EXPECT_EQ(payloads<TurnFinishedEvent>(drain_acp_events(s)).size(), 1u);
}

TEST_F(ChannelTest, ALostAnswerOfAnotherRequestFailsThatRequest) {
    auto s = with_session();
    s.modes = {{"plan", "Plan"}};
    ASSERT_TRUE(set_acp_mode(s, "plan"));
    // The counter already points past the request just sent, so its id is one less.
    const std::uint64_t id = s.next_request_id - 1;
    providers::UnreadableFrame reply;
    reply.not_json = false;
    reply.bytes = 2'000'000;
    reply.complete = true;
    reply.has_result = true;
    reply.id = id;
    fake->push_read(reply);
    dispatch_acp_message(s);
    // Dropping the entry matters because a mode still pending would block every later mode change.
    EXPECT_FALSE(s.pending_settings.contains("mode"));
    EXPECT_EQ(s.setting_error, providers::describe_unreadable_frame(reply, false));
}

TEST_F(ChannelTest, AnUnreadableRequestIsAnswered) {
    auto s = with_session();
    providers::UnreadableFrame permission;
    permission.complete = true;
    permission.has_method = true;
    permission.method = "session/request_permission";
    // The id is text here and a number below; each answer has to return it in the type it came in.
    permission.id = std::string("q");
    fake->push_read(permission);
    dispatch_acp_message(s);
    EXPECT_EQ(fake->last(), (json{{"id", "q"}, {"jsonrpc", "2.0"}, {"result", {{"outcome", {{"outcome", "cancelled"}}}}}}));

    // The copy is still a complete request; only its method and id differ. It is answered with an
    // error, because only a permission request can be answered as cancelled.
    providers::UnreadableFrame other = permission;
    other.method = "fs/read_text_file";
    other.id = std::uint64_t{9};
    fake->push_read(other);
    dispatch_acp_message(s);
    EXPECT_EQ(fake->last()["error"]["code"], -32700);
    EXPECT_EQ(fake->last()["id"], 9);
    // No turn was running, so the lost frames leave no notice that would block a prompt.
    EXPECT_TRUE(s.lost_turn_notice.empty());
}

}  // namespace
}  // namespace kestrane::acp
