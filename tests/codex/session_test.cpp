// The Codex session driven through an in-memory transport: request channel, dispatcher,
// responses, server requests, notifications, transcript, answers and models.
#include <tuple>

#include <gtest/gtest.h>

#include "codex/answers.h"
#include "codex/dispatch.h"
#include "codex/items.h"
#include "codex/models.h"
#include "codex/start.h"
#include "codex/turns.h"
#include "support.h"

namespace kestrane::codex {
namespace {

using testing::FakeTransport;
using testing::json;
using testing::payloads;

// Drives a real session over an in-memory transport, with no child process. The launcher set up
// here hands each new session a fake transport and keeps a raw pointer to it; a test pushes JSON
// frames into that transport, dispatches them, then checks the session's fields, the frames it
// wrote and the events drained from it. The start helpers build on each other: launched, then
// ready, then with a thread, then with a running turn. Each one answers the requests of its own
// stage and, from the ready stage, drains the start-up events, so later event counts cover only
// what the test does.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        options.clock = &clock;
        // Stands in for starting the process: the command and environment are recorded for the
        // tests to compare, and the launch succeeds every time.
        options.launcher = [this](const LaunchCommand& command, const std::string&, const EnvPairs& env)
            -> std::expected<std::unique_ptr<CodexTransport>, std::string> {
            launched_command = command;
            launched_env = env;
            auto transport = std::make_unique<FakeTransport>();
            // The pointer is taken before ownership passes to the caller, so it does not own the
            // transport and is valid only while that transport lives. A second launch in the same
            // test redirects it to the newer one.
            fake = transport.get();
            return transport;
        };
    }

    // Leaves the session with its initialize request, id 1, still unanswered. The options are
    // passed in here, so a test that needs other options changes them before calling any of the
    // start helpers.
    CodexSession start(EnvPairs pairs = {}) {
        auto session = initialize_codex_session(LaunchCommand{"/codex", {}}, "/project", pairs, options);
        EXPECT_TRUE(session) << session.error();
        return std::move(*session);
    }

    // Answers every request the session wrote since the last call with an empty result,
    // except those answered by the table.
    void answer(CodexSession& s, std::uint64_t id, json result) {
        // One call replies to one id and dispatches at once, so on return the session has handled
        // the reply and any follow-up requests are already in the written frames. The id has to be
        // a pending one for the reply to take effect.
        fake->push(json{{"id", id}, {"result", std::move(result)}});
        dispatch_codex_message(s);
    }

    // Goes past readiness: the requests that the initialize reply sets off are answered too, which
    // leaves a catalogue of one model, m1, with the efforts low, medium and high.
    CodexSession ready_session(EnvPairs pairs = {}) {
        auto s = start(std::move(pairs));
        answer(s, 1, {{"capabilities", {{"experimentalApi", true}}}});
        EXPECT_TRUE(s.ready);
        // Iterates over a copy, because each answer removes its entry from pending_requests and
        // may add another; walking the live map would invalidate the iterator.
        for (auto [id, method] : std::map<std::uint64_t, std::string>(s.pending_requests)) {
            // The null cursor marks this as the last page, so no further catalogue request
            // follows. Only "low" has a description, which lets a later test see both forms of an
            // effort line.
            if (method == "model/list")
                answer(s, id, {{"data", json::array({{{"model", "m1"}, {"displayName", "M1"}, {"isDefault", true},
                                                       {"supportedReasoningEfforts",
                                                        json::array({{{"reasoningEffort", "low"}, {"description", "Quick"}},
                                                                     {{"reasoningEffort", "medium"}},
                                                                     {{"reasoningEffort", "high"}}})}}})},
                               {"nextCursor", nullptr}});
            else answer(s, id, json::object());
        }
        fake->flush();
        // Start-up events are thrown away so that tests can compare exact event counts.
        drain_codex_events(s);
        return s;
    }

    CodexSession thread_session() {
        auto s = ready_session();
        EXPECT_TRUE(start_codex_thread(s, "", false));
        // Ids are handed out in sequence, so the request queued last has next_request_id - 1. This
        // holds only as long as nothing else was sent in between.
        answer(s, s.next_request_id - 1, {{"thread", {{"id", "thr"}, {"path", "/rollouts/thr.jsonl"}}}});
        EXPECT_EQ(s.thread_id, std::optional<std::string>("thr"));
        return s;
    }

    // A running turn "t1" with turn number returned.
    CodexSession running_session() {
        // The prompt becomes the first transcript entry and the turn gets number 1; tests that
        // count entries or read turn numbers rely on both.
        auto s = thread_session();
        EXPECT_TRUE(send_codex_prompt(s, "hello"));
        // The reply supplies the turn id that later notifications have to name. Until it arrives
        // the turn is requested but not acknowledged.
        answer(s, s.next_request_id - 1, {{"turn", {{"id", "t1"}}}});
        EXPECT_TRUE(s.turn_acknowledged);
        drain_codex_events(s);
        return s;
    }

    // A frame with a method and no id is a notification, so the session sends no reply to it.
    // Every caller must put the thread and turn ids in the params itself where the method is bound
    // to a turn.
    void notify(CodexSession& s, const std::string& method, json params) {
        fake->push(json{{"method", method}, {"params", std::move(params)}});
        dispatch_codex_message(s);
    }

    // Session time moves only when a test advances this clock. The options hold its address, so it
    // has to outlive every session made from them.
    platform::TestClock clock;
    CodexSessionOptions options;
    // Null until the first launch, so a test must start a session before touching it.
    FakeTransport* fake = nullptr;
    LaunchCommand launched_command;
    EnvPairs launched_env;
};

// ---- Request channel and start-up ----------------------------------------------------

TEST_F(SessionTest, TheFirstRequestIsInitializeWithIdOne) {
    auto s = start();
    ASSERT_EQ(fake->written.size(), 1u);
    // The exact text is compared, not just the parsed value, so this also fixes the member order
    // and shows that the id is written as the integer 1.
    EXPECT_EQ(fake->written[0].dump(),
              R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":true},)"
              R"("clientInfo":{"name":"vantorell_kestrane","title":"Vantorell Kestrane","version":"0.1.0"}}})");
    // The id after the one just used: helpers compute the last request's id by subtracting one
    // from this counter.
    EXPECT_EQ(s.next_request_id, 2u);
    EXPECT_EQ(s.state(), CodexSessionState::Starting);
}

// Sorts the pairs by use: the key's value goes to the redaction list, while the marker and the
// home go to the account variables. The key itself is not among those variables.
TEST_F(SessionTest, AccountPairsGiveLoginKeyRedactionsAndAccountVariables) {
    auto s = start({{"VANTORELL_ISOLATED_ACCOUNT", "1"},
                    {"CODEX_HOME", "/homes/a"},
                    {"OPENAI_API_KEY", "sk-secret"},
                    {"SOME_TOKEN", ""}});
    // SOME_TOKEN is empty and adds nothing to the list, and the home path is not treated as a
    // secret. An empty entry would be useless as a search text for masking.
    EXPECT_EQ(s.redaction_list, std::vector<std::string>{"sk-secret"});
    EXPECT_EQ(s.wsl_account_variables,
              (EnvPairs{{"VANTORELL_ISOLATED_ACCOUNT", "1"}, {"CODEX_HOME", "/homes/a"}}));
}

// Every key Codex is given, an API-key account's or the installation card's for Codex
// without an account, is logged in through the protocol (launch_codex_process keeps it
// out of the child's environment), and Codex keeps that login in memory only, so no login
// file of its home takes the key: under a candidate profile the pairs of an agent without
// an account carry the isolated-account marker too. A store the command carries already
// is set once, to memory; a command without a key is left as given.
TEST_F(SessionTest, AKeyIsLoggedInThroughTheProtocolWithOrWithoutAnAccount) {
    const std::string store = "cli_auth_credentials_store=\"ephemeral\"";
    const std::string sign_in = "cli_auth_credentials_store=\"auto\"";
    // One launch: the pairs and arguments given, and the arguments the launcher should then
    // receive.
    struct Case {
        const char* name;
        EnvPairs pairs;
        std::vector<std::string> given;  // the launch command's arguments
        std::vector<std::string> args;   // the arguments it is launched with
    };
    // Covers the three outcomes for the store argument: already set to memory and left alone,
    // absent and appended at the end, or set to another value and replaced in place with the order
    // of the other arguments unchanged.
    const Case cases[] = {
        {"an API-key account", {{"CODEX_HOME", "/homes/a"}, {"OPENAI_API_KEY", "sk-secret"},
                                {"VANTORELL_ISOLATED_ACCOUNT", "1"}}, {"--x", "-c", store}, {"--x", "-c", store}},
        {"the installation card's key", {{"OPENAI_API_KEY", "sk-secret"}}, {"--x"}, {"--x", "-c", store}},
        {"the card's key under a candidate profile",
         {{"OPENAI_API_KEY", "sk-secret"}, {"CODEX_HOME", "/root/data/provider-defaults/codex-0"},
          {"VANTORELL_ISOLATED_ACCOUNT", "1"}}, {"--x"}, {"--x", "-c", store}},
        {"a key given with another store", {{"OPENAI_API_KEY", "sk-secret"}}, {"-c", sign_in, "--x"},
         {"-c", store, "--x"}},
    };
    // Each case launches its own session, so launched_command and fake refer to the current case
    // only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = initialize_codex_session(LaunchCommand{"/codex", c.given}, "/project", c.pairs, options);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(launched_command.args, c.args);
        EXPECT_EQ(s->login_api_key, std::optional<std::string>("sk-secret"));
        EXPECT_EQ(s->redaction_list, std::vector<std::string>{"sk-secret"});
        // The initialize reply leads to the login, not the account read.
        answer(*s, 1, json::object());
        // With a key, the initialize reply alone does not make the session ready; it waits for the
        // login reply below. Without a key, the same reply is enough, as the second loop shows.
        EXPECT_FALSE(s->ready);
        // The key is dropped from the session as soon as the login request has been made from it.
        // It stays in redaction_list, which is what masking uses.
        EXPECT_EQ(s->login_api_key, std::nullopt);
        ASSERT_EQ(s->pending_requests.count(2), 1u);
        EXPECT_EQ(s->pending_requests.at(2), "account/login/start");
        // Index 2 although the request has id 2: written[0] is the initialize request and the
        // login is the third frame written.
        EXPECT_EQ(fake->written[2]["params"], (json{{"apiKey", "sk-secret"}, {"type", "apiKey"}}));
        answer(*s, 2, json::object());
        EXPECT_TRUE(s->ready);
    }
    // Without a key nothing is logged in, and the command is as given: a sign-in account
    // keeps its store, as its pairs look alike under either profile.
    const std::tuple<const char*, EnvPairs, std::vector<std::string>> keyless[] = {
        {"no account", {}, {}},
        {"a sign-in account", {{"CODEX_HOME", "/homes/a"}, {"VANTORELL_ISOLATED_ACCOUNT", "1"}}, {"-c", sign_in}},
    };
    for (const auto& [name, pairs, args] : keyless) {
        SCOPED_TRACE(name);
        auto plain = initialize_codex_session(LaunchCommand{"/codex", args}, "/project", pairs, options);
        ASSERT_TRUE(plain) << plain.error();
        // Compared with the arguments as given, so the sign-in account's "auto" store must come
        // through unreplaced.
        EXPECT_EQ(launched_command.args, args);
        answer(*plain, 1, json::object());
        EXPECT_TRUE(plain->ready);
        // Other requests may well be pending by now; only a login among them would be wrong.
        for (const auto& [id, method] : plain->pending_requests) EXPECT_NE(method, "account/login/start");
    }
}

// Ids advance only when the channel accepts the request. Otherwise a refused send would leave a
// gap, and an id with no reply to come.
TEST_F(SessionTest, ARequestThatIsNotQueuedDoesNotUseUpItsId) {
    auto s = ready_session();
    auto id = s.next_request_id;
    // A capacity of zero makes the fake channel refuse every write, which is how these tests bring
    // about a full queue.
    fake->capacity = 0;
    auto refused = send_codex_request(s, "x", json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Provider command not queued: sending on a full channel");
    EXPECT_EQ(s.next_request_id, id);
    fake->capacity = 100;
    ASSERT_TRUE(send_codex_request(s, "x", json::object()));
    // The retry goes out under the very id that the refused attempt would have had. Turn numbers
    // behave differently: a refused turn does use up its number.
    EXPECT_EQ(fake->written.back()["id"], id);
}

TEST_F(SessionTest, ThreadStartOmitsABlankModelAndRefusesASecondStart) {
    auto s = ready_session();
    ASSERT_TRUE(start_codex_thread(s, "   ", true));
    // The blank text is stored as given; it is only left out of the request.
    EXPECT_EQ(s.model, "   ");
    // The whole object is compared, so a "model" member would fail the test even if it were null
    // or blank.
    EXPECT_EQ(fake->written.back()["params"],
              (json{{"approvalPolicy", "on-request"}, {"cwd", "/project"}, {"sandbox", "workspace-write"}}));
    // The first thread request has no reply yet, but having been sent is enough to refuse another
    // one.
    EXPECT_EQ(start_codex_thread(s, " o3 ", false).error(), "Conversation is not ready for thread creation");
}

// A resume attempt names the conversation that this session belongs to, even when the attempt
// itself fails. From then on, neither a new thread nor a different saved thread may take its
// place.
TEST_F(SessionTest, ARefusedResumeStillBindsTheSession) {
    auto s = start();
    // Refused because initialize has not been answered, yet "thr_saved" is remembered from this
    // call.
    EXPECT_EQ(resume_codex_thread(s, "thr_saved", false).error(), "Not ready to resume");
    // Makes the session ready, so the refusals below come from the binding and not from missing
    // readiness.
    answer(s, 1, json::object());
    EXPECT_EQ(start_codex_thread(s, "", false).error(),
              "This agent is restoring a saved conversation. Retry resume; creating a replacement would lose its context.");
    EXPECT_EQ(resume_codex_thread(s, "thr_other", false).error(), "Cannot replace the original conversation during resume.");
    // The right thread id gets past the binding check and reaches the check of the rollout path,
    // where a relative path is turned down.
    EXPECT_EQ(resume_codex_thread(s, "thr_saved", false, "relative/path.jsonl").error(),
              "Saved Codex rollout is unavailable. The conversation was not replaced.");
}

TEST_F(SessionTest, ResumeReplaysTheHistoryIntoTheTranscript) {
    auto s = ready_session();
    ASSERT_TRUE(resume_codex_thread(s, "thr_saved", false));
    // No tools were configured, and the list is still sent as an empty array, whereas a path that
    // was not given is left out altogether.
    EXPECT_EQ(fake->written.back()["params"]["dynamicTools"], json::array());
    EXPECT_FALSE(fake->written.back()["params"].contains("path"));
    // One past turn with three items: a user message made of text, image and text, an agent reply,
    // and a reasoning item.
    json turns = json::array({{{"items", json::array({
        {{"type", "userMessage"},
         {"content", json::array({{{"type", "text"}, {"text", "one"}}, {{"type", "image"}}, {{"type", "text"}, {"text", "two"}}})}},
        {{"type", "agentMessage"}, {"id", "a1"}, {"text", "reply"}},
        {{"type", "reasoning"}}})}}});
    answer(s, s.next_request_id - 1, {{"thread", {{"id", "thr_saved"}, {"turns", turns}}}, {"reasoningEffort", "high"}});
    EXPECT_EQ(s.thread_id, std::optional<std::string>("thr_saved"));
    EXPECT_TRUE(s.resumed_with_history);
    // Three items become two entries: the reasoning item adds none. In the user's entry the image
    // is skipped and the two texts are joined by a line break, giving "one\ntwo".
    ASSERT_EQ(s.transcript.size(), 2u);
    EXPECT_EQ(s.transcript[0], (CodexTranscriptEntry{"You", "one\ntwo", std::nullopt}));
    EXPECT_EQ(s.transcript[1], (CodexTranscriptEntry{"Codex", "reply", "a1"}));
    // The effort named in the resume reply is both what the session reports and what it has
    // selected, so the choice carries on after a resume.
    EXPECT_EQ(s.reported_effort, std::optional<std::string>("high"));
    EXPECT_EQ(s.selected_effort, "high");
}

// ---- Dispatcher ---------------------------------------------------------------------

TEST_F(SessionTest, FramesAreClassifiedByMethodAndId) {
    auto s = thread_session();
    // Planted by hand so that there is an outstanding id to aim replies at, without a real request
    // behind it.
    s.pending_requests[3] = "x/y";
    // None of these three ids matches the pending 3: a reply's id must be a non-negative integer,
    // so -1, the floating-point 3.0 and the text "3" are all passed over and the request stays
    // pending.
    fake->push(json{{"id", -1}, {"result", 1}});
    fake->push(json{{"id", 3.0}, {"result", 1}});
    fake->push(json{{"id", "3"}, {"result", 1}});
    dispatch_codex_message(s);
    EXPECT_TRUE(s.pending_requests.contains(3));
    fake->push(json{{"id", 3}, {"method", 5}, {"result", 1}});
    dispatch_codex_message(s);
    EXPECT_FALSE(s.pending_requests.contains(3)) << "a non-text method makes a response";
    // A text method together with an id member makes a server request, even when that id is null.
    // It must be answered, and as the params name no thread the answer is an error that echoes the
    // null id.
    fake->push(json{{"id", nullptr}, {"method", "some/request"}, {"params", json::object()}});
    dispatch_codex_message(s);
    EXPECT_EQ(fake->written.back(),
              (json{{"error", {{"code", -32602}, {"message", "Request does not match active thread and turn"}}}, {"id", nullptr}}));
}

TEST_F(SessionTest, OneCallTakesAtMost128Reads) {
    auto s = thread_session();
    // Two more than one call may read: 130 - 128 = 2 frames are left for the second call, so a
    // flood of frames cannot hold the caller in one dispatch.
    for (int i = 0; i < 130; ++i) fake->push(json{{"method", "noise"}});
    dispatch_codex_message(s);
    EXPECT_EQ(fake->incoming.size(), 2u);
    dispatch_codex_message(s);
    EXPECT_TRUE(fake->incoming.empty());
}

TEST_F(SessionTest, SecretsAreMaskedInEveryStringButNotInMemberNames) {
    // Only the first pair gives a text to mask.
    auto s = start({{"API_KEY", "s3cr3t"}, {"EMPTY_KEY", ""}});
    answer(s, 1, json::object());
    // The ids are set directly, which makes the error below match the current thread and turn
    // without starting either.
    s.thread_id = "thr";
    s.turn_id = "t1";
    // The message has the secret twice, to show that every occurrence is masked and not just the
    // first.
    notify(s, "error", {{"threadId", "thr"}, {"turnId", "t1"}, {"error", {{"message", "s3cr3t and s3cr3t"}, {"s3cr3t", 1}}}});
    EXPECT_EQ(s.last_error, "[redacted] and [redacted]");
    auto notices = payloads<NoticeEvent>(drain_codex_events(s));
    ASSERT_EQ(notices.size(), 1u);
    // The event carries the masked text too, so nothing that displays events has to mask again.
    EXPECT_EQ(notices[0].text, "[redacted] and [redacted]");
    // The child's error output does not pass through the dispatcher, so its masking happens when
    // the tail is read.
    fake->tail = "boom s3cr3t";
    EXPECT_EQ(codex_stderr_tail(s), "boom [redacted]");
}

// Three separate signs of the same end arrive in three dispatches, and only the first may produce
// events.
TEST_F(SessionTest, TheProviderEndIsReportedExactlyOnceWithTheTurnInFlight) {
    // The child's exit is noticed first, then the stream reports its end.
    auto s = running_session();
    fake->child_has_ended = true;
    dispatch_codex_message(s);
    fake->disconnected = true;
    dispatch_codex_message(s);
    fake->push_read(providers::FrameFailed{"Provider protocol stream closed"});
    dispatch_codex_message(s);
    auto events = drain_codex_events(s);
    // Two events in a fixed order: the running turn is closed as failed first, then the stop is
    // reported. A consumer therefore never has a turn still open after the provider has stopped.
    ASSERT_EQ(events.size(), 2u);
    auto ended = std::get<TurnEndedEvent>(events[0].payload);
    EXPECT_EQ(ended.outcome, TurnOutcome::Failed);
    EXPECT_EQ(events[0].turn_number, 1u);
    EXPECT_EQ(std::get<ProviderStoppedEvent>(events[1].payload).text,
              "Provider process exited; start a new conversation to reconnect.");
    // The text of the first sign stays; the later stream failure does not overwrite it.
    EXPECT_EQ(s.last_error, "Provider process exited; start a new conversation to reconnect.");
    EXPECT_EQ(s.state(), CodexSessionState::Stopped);
}

TEST_F(SessionTest, AStreamEndBeforeTheExitIsReportedOnceToo) {
    auto s = ready_session();
    // Both signs are visible to the same dispatch here. The stream's end then supplies the text,
    // unlike the test above, where the exit was seen alone.
    fake->disconnected = true;
    fake->child_has_ended = true;
    dispatch_codex_message(s);
    dispatch_codex_message(s);
    // No turn was running, so the stop is the event to look for, and the second dispatch must not
    // repeat it.
    auto stopped = payloads<ProviderStoppedEvent>(drain_codex_events(s));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].text, "Provider protocol stream ended");
}

TEST_F(SessionTest, TheStartUpTimeOutDoesNotApplyOnceTheSessionWasReady) {
    auto s = running_session();
    s.ready = false;  // readiness lost later (an account check failed)
    // Moves the test clock by a minute without any real waiting. A session that had never been
    // ready would be judged by its start-up time instead.
    clock.advance(std::chrono::seconds(60));
    dispatch_codex_message(s);
    EXPECT_FALSE(s.exited);
    EXPECT_EQ(s.state(), CodexSessionState::Waiting);
    EXPECT_TRUE(s.current_turn_request) << "the running turn goes on";
    // Although ready is false, the refusal names the running turn, so that turn still counts as
    // active.
    EXPECT_EQ(start_codex_turn(s, "x", 0, std::nullopt).error(), "Wait for the active turn to finish");
}

// A refused initialize cannot be recovered from, so the session ends in the same dispatch instead
// of waiting for the start-up time-out.
TEST_F(SessionTest, AnErrorReplyToInitializeStopsAtOnceWithTheProvidersMessage) {
    auto s = start();
    fake->push(json{{"id", 1}, {"error", {{"code", -32600}, {"message", "Unsupported client"}}}});
    dispatch_codex_message(s);
    EXPECT_TRUE(s.exited);
    EXPECT_EQ(s.last_error, "Unsupported client");
    // The child is still alive at this point, so it is terminated, and only once.
    EXPECT_EQ(fake->terminations, 1);
    auto stopped = payloads<ProviderStoppedEvent>(drain_codex_events(s));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].text, "Unsupported client");
}

// ---- Responses ----------------------------------------------------------------------

TEST_F(SessionTest, ErrorRepliesByMethod) {
    auto s = start();
    answer(s, 1, json::object());
    // A marker value: it shows which of the error replies below touch last_error and which leave
    // it alone.
    s.last_error = "kept";
    fake->push(json{{"id", 2}, {"error", {{"code", 1}}}});  // account/read
    fake->push(json{{"id", 3}, {"error", {{"message", "nope"}}}});  // account/rateLimits/read
    dispatch_codex_message(s);
    // A failed account read still counts as read, with a placeholder value for the account, and
    // the failed rate limit read is marked as read in the same way. Nothing is left waiting for
    // either of them.
    EXPECT_EQ(s.account, unavailable_account_value());
    EXPECT_TRUE(s.account_read);
    EXPECT_TRUE(s.rate_limits_read);
    EXPECT_EQ(s.last_error, "kept");
    // A failed catalogue read does set last_error, and the provider's message is taken as it is:
    // an empty message replaces "kept" with an empty text.
    fake->push(json{{"id", 4}, {"error", {{"message", ""}}}});  // model/list
    dispatch_codex_message(s);
    EXPECT_EQ(s.last_error, "");
}

TEST_F(SessionTest, ModelCataloguePagesAreFollowedAndBadCursorsEmptyIt) {
    auto s = start();
    answer(s, 1, json::object());
    // Without a key the initialize reply sets off the requests 2, 3 and 4, and the catalogue is
    // the last of them.
    std::uint64_t list = 4;
    answer(s, list, {{"data", json::array({{{"model", "a"}, {"displayName", "A"}}})}, {"nextCursor", "c1"}});
    // The cursor of the first page goes into the next request, along with the page size.
    EXPECT_EQ(fake->written.back()["params"], (json{{"cursor", "c1"}, {"limit", 100}}));
    answer(s, s.next_request_id - 1, {{"data", json::array({{{"model", "b"}}})}, {"nextCursor", nullptr}});
    // Model "b" came without a display name, so it is kept as an entry but not offered as a name:
    // two entries, one name.
    EXPECT_EQ(s.model_names.size(), 1u);
    EXPECT_EQ(s.model_entries.size(), 2u);
    EXPECT_EQ(s.last_error, "");
    // Sends a catalogue request by hand, to receive a page that has no models and yet points to a
    // cursor already followed.
    ASSERT_TRUE(send_codex_request(s, "model/list", {{"limit", 100}}));
    answer(s, s.next_request_id - 1, {{"data", json::array()}, {"nextCursor", "c1"}});
    // The models loaded before are dropped as well: a catalogue that cannot be read to its end is
    // not kept in part.
    EXPECT_TRUE(s.model_names.empty());
    EXPECT_TRUE(s.model_entries.empty());
    EXPECT_EQ(s.last_error, "Invalid or excessive model catalogue pagination");
}

TEST_F(SessionTest, AFailedTurnStartEndsTheTurnAndNotesTheUsageLimit) {
    auto s = thread_session();
    ASSERT_TRUE(send_codex_prompt(s, "go"));
    // The limit's name is in lower case here and in mixed case in the usage test below; both are
    // recognised. In an error reply it is found under "data", in an error notification directly
    // under "error".
    fake->push(json{{"id", s.next_request_id - 1},
                    {"error", {{"message", "limit"}, {"data", {{"codexErrorInfo", "usagelimitexceeded"}}}}}});
    dispatch_codex_message(s);
    EXPECT_TRUE(s.usage_limit_reached);
    // Both the flight flag and the turn request are cleared, so the failed start does not block
    // the next prompt.
    EXPECT_FALSE(s.request_in_flight);
    EXPECT_FALSE(s.current_turn_request);
    auto ended = payloads<TurnEndedEvent>(drain_codex_events(s));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, TurnOutcome::Failed);
}

// ---- Notifications ------------------------------------------------------------------

TEST_F(SessionTest, AForeignOrStaleTurnCompletionDoesNotEndTheCurrentTurn) {
    auto s = running_session();
    // Two near misses: the right turn id in another thread, then the right thread with an older
    // turn id. Both ids have to match before a completion counts.
    notify(s, "turn/completed", {{"threadId", "other-thread"}, {"turn", {{"id", "t1"}, {"status", "completed"}}}});
    notify(s, "turn/completed", {{"threadId", "thr"}, {"turn", {{"id", "t0"}, {"status", "completed"}}}});
    EXPECT_TRUE(drain_codex_events(s).empty());
    EXPECT_TRUE(s.current_turn_request);
    EXPECT_TRUE(s.request_in_flight);
    // Both ids match now, and the status decides the outcome that the event reports.
    notify(s, "turn/completed", {{"threadId", "thr"}, {"turn", {{"id", "t1"}, {"status", "interrupted"}}}});
    auto ended = payloads<TurnEndedEvent>(drain_codex_events(s));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, TurnOutcome::Interrupted);
    EXPECT_FALSE(ended[0].final_reply) << "the newest exchange is the user's prompt";
    EXPECT_FALSE(s.request_in_flight);
}

TEST_F(SessionTest, ItemEventsOfAnotherTurnAreNotQueued) {
    auto s = running_session();
    // The thread is right but turn t0 is not the running one, so neither the item nor the text
    // delta may leave a trace in events, items or transcript.
    notify(s, "item/started", {{"threadId", "thr"}, {"turnId", "t0"}, {"item", {{"id", "i1"}, {"type", "reasoning"}}}});
    notify(s, "item/agentMessage/delta", {{"threadId", "thr"}, {"turnId", "t0"}, {"itemId", "m"}, {"delta", "x"}});
    EXPECT_TRUE(drain_codex_events(s).empty());
    EXPECT_TRUE(s.items_in_progress.empty());
    // The one entry is the user's own prompt.
    EXPECT_EQ(s.transcript.size(), 1u);
}

TEST_F(SessionTest, DeltasGrowOneReplyThatTheCompletionReplaces) {
    auto s = running_session();
    // Deltas are gathered by item id: "Hel" and "lo", both for item m, end up as one entry,
    // "Hello".
    notify(s, "item/agentMessage/delta", {{"threadId", "thr"}, {"turnId", "t1"}, {"itemId", "m"}, {"delta", "Hel"}});
    notify(s, "item/agentMessage/delta", {{"threadId", "thr"}, {"turnId", "t1"}, {"itemId", "m"}, {"delta", "lo"}});
    EXPECT_EQ(s.transcript.back(), (CodexTranscriptEntry{"Codex", "Hello", "m"}));
    notify(s, "item/completed", {{"threadId", "thr"}, {"turnId", "t1"}, {"item", {{"id", "m"}, {"type", "agentMessage"}, {"text", "Hello!"}}}});
    // The completed text replaces the streamed text instead of being added to it, so a difference
    // between the two is settled in favour of the completion.
    EXPECT_EQ(s.transcript.back().text, "Hello!");
    notify(s, "item/completed", {{"threadId", "thr"}, {"turnId", "t1"}, {"item", {{"id", "c"}, {"type", "commandExecution"}, {"status", "failed"}, {"command", "ls"}, {"exitCode", 2}}}});
    // The transcript shows the item's type and status, while the event further down carries the
    // readable summary "Running: ls".
    EXPECT_EQ(s.transcript.back().text, "commandExecution \u00b7 failed");
    auto events = drain_codex_events(s);
    // Two deltas and two completions, one event each, in the order they arrived.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].turn_id, std::optional<std::string>("t1"));
    auto done = std::get<ItemCompletedEvent>(events[3].payload);
    EXPECT_EQ(done.status, ItemStatus::Failed);
    EXPECT_EQ(done.summary, "Running: ls");
    EXPECT_EQ(events[3].command_details.exit_code, std::optional<std::int64_t>(2));
    // The command's entry is now the newest, but the final reply is still the last agent message.
    EXPECT_EQ(final_codex_reply(s), std::optional<std::string>("Hello!"));
}

TEST_F(SessionTest, AReplyOverTheTranscriptLimitIsCutButTheFinalReplyStaysWhole) {
    auto s = running_session();
    // Multi-byte text so that a cut at a byte count would split a character.
    std::string reply;
    while (reply.size() < 600'000) reply += "\u00e9a";
    // The unit is three bytes long, two for the accented letter and one for the "a", so the loop
    // ends at exactly 600,000 bytes. One completion then delivers it all.
    notify(s, "item/completed", {{"threadId", "thr"}, {"turnId", "t1"}, {"item", {{"id", "m"}, {"type", "agentMessage"}, {"text", reply}}}});
    ASSERT_FALSE(s.transcript.empty());
    const auto& entry = s.transcript.back();
    EXPECT_EQ(entry.label, "Codex");
    EXPECT_TRUE(entry.cut);
    // The marker counts towards the limit, so the text kept is shorter than the limit by at least
    // the marker's length.
    EXPECT_LE(entry.text.size(), kMaxTranscriptBytes);
    EXPECT_TRUE(entry.text.ends_with(kTranscriptCutMarker));
    std::string kept = entry.text.substr(0, entry.text.size() - kTranscriptCutMarker.size());
    // What stands before the marker is an unchanged beginning of the reply.
    EXPECT_EQ(reply.compare(0, kept.size(), kept), 0);
    // 0xC3 is the first byte of the accented letter in UTF-8. If it came last, its second byte
    // would have been cut off.
    EXPECT_NE(static_cast<unsigned char>(kept.back()), 0xC3) << "cut inside a character";
    EXPECT_TRUE(s.history_incomplete);
    notify(s, "turn/completed", {{"threadId", "thr"}, {"turn", {{"id", "t1"}, {"status", "completed"}}}});
    auto ended = payloads<TurnEndedEvent>(drain_codex_events(s));
    ASSERT_EQ(ended.size(), 1u);
    // The whole reply comes back in the event, so it cannot have been taken from the cut
    // transcript entry.
    EXPECT_EQ(ended[0].final_reply, std::optional<std::string>(reply));
}

TEST_F(SessionTest, TheTranscriptKeepsAtMost500Entries) {
    auto s = thread_session();
    // Writes the texts "0" to "500". The 501st entry pushes out "0", which leaves "1" at the
    // front.
    for (int i = 0; i < 501; ++i) push_codex_transcript_entry(s, "Activity", std::to_string(i), std::nullopt);
    EXPECT_EQ(s.transcript.size(), 500u);
    EXPECT_EQ(s.transcript.front().text, "1");
    EXPECT_TRUE(s.history_incomplete);
}

// Adds up the text bytes from scratch, as the independent figure to hold against the count the
// session keeps. Labels and item ids are not part of it.
std::size_t fresh_transcript_bytes(const CodexSession& s) {
    std::size_t total = 0;
    for (const auto& entry : s.transcript) total += entry.text.size();
    return total;
}

// The byte limit at its edge, reached by each transcript change: exactly the limit is
// kept, the first byte over it evicts the oldest entry (never the one just written), and
// what an eviction gave back is counted.
TEST_F(SessionTest, TheTranscriptByteLimitAtItsEdge) {
    // A quarter of the limit, called q below. The limit has to be divisible by four for the sums
    // to meet it exactly, which the assertion on the starting size also checks.
    constexpr std::size_t kQuarter = kMaxTranscriptBytes / 4;
    // Three activities of a quarter of the limit and a reply a byte short of one: one byte
    // under the limit.
    auto filled = [&] {
        // Builds a new session per call, since each case changes the transcript. The reply is at
        // index 3, after "a", "b" and "c", and starts at 4q - 1 bytes in total.
        auto s = thread_session();
        for (char c : std::string("abc")) push_codex_transcript_entry(s, "Activity", std::string(kQuarter, c), std::nullopt);
        push_codex_transcript_entry(s, "Codex", std::string(kQuarter - 1, 'r'), "m");
        return s;
    };
    using Change = std::function<void(CodexSession&)>;
    // These makers address the reply by its index 3, so they fit only as long as nothing has been
    // evicted; in the cases they come first for that reason. Each returned function holds its own
    // copy of n.
    auto append = [](std::size_t n) { return Change([n](CodexSession& s) { append_transcript_text(s, 3, std::string(n, 'r')); }); };
    auto set = [](std::size_t n) { return Change([n](CodexSession& s) { set_transcript_text(s, 3, std::string(n, 's')); }); };
    auto push = [](std::size_t n) {
        return Change([n](CodexSession& s) { push_codex_transcript_entry(s, "Activity", std::string(n, 'p'), std::nullopt); });
    };
    // The changes are applied in order to a newly filled transcript; firsts spells out the
    // surviving entries, oldest first.
    struct Case {
        std::string name;
        std::vector<Change> changes;
        std::string firsts;  // the first byte of each entry left
        bool incomplete;
    };
    // Worked through for append(2): 4q - 1 + 2 = 4q + 1 is one over, so "a" goes and 3q + 1
    // remain. A push of q - 1 then lands on 4q and is kept, while a push of q makes 4q + 1 and
    // evicts "b" as well.
    const std::vector<Case> cases = {
        {"nothing more", {}, "abcr", false},
        {"a streamed byte reaches the limit", {append(1)}, "abcr", false},
        {"two streamed bytes pass it", {append(2)}, "bcr", true},
        {"a completed reply reaches it", {set(kQuarter)}, "abcs", false},
        {"a completed reply passes it", {set(kQuarter + 1)}, "bcs", true},
        {"a shorter completion makes room", {set(5), push(kQuarter - 5)}, "abcsp", false},
        {"a new entry reaches it", {push(1)}, "abcrp", false},
        {"a new entry passes it", {push(2)}, "bcrp", true},
        {"the evicted entry's bytes are given back", {append(2), push(kQuarter - 1)}, "bcrp", true},
        {"and then one byte more evicts the next", {append(2), push(kQuarter)}, "crp", true},
        {"the 501st entry evicts the oldest", {[](CodexSession& s) {
                                                   // Empty entries raise the count to 500 without
                                                   // adding bytes. The final "q" brings the bytes to
                                                   // exactly the limit, which is allowed, so it is the
                                                   // entry count alone that evicts "a".
                                                   for (int i = 0; i < 496; ++i) push_codex_transcript_entry(s, "Activity", "", std::nullopt);
                                                   push_codex_transcript_entry(s, "Activity", "q", std::nullopt);
                                               }},
         "bcr" + std::string(496, '\0') + "q", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = filled();
        ASSERT_EQ(s.transcript_text_bytes, kMaxTranscriptBytes - 1);
        for (const auto& change : c.changes) change(s);
        std::string firsts;
        // Empty texts have no first byte and are shown as a null character, matching the 496 nulls
        // in the last case.
        for (const auto& entry : s.transcript) firsts += entry.text.empty() ? '\0' : entry.text[0];
        EXPECT_EQ(firsts, c.firsts);
        // Catches an eviction or a replacement that forgets to subtract the old text's bytes.
        EXPECT_EQ(s.transcript_text_bytes, fresh_transcript_bytes(s));
        EXPECT_EQ(s.history_incomplete, c.incomplete);
        // Evicting older entries was enough in every case, so no text may have been shortened.
        for (const auto& entry : s.transcript) EXPECT_FALSE(entry.cut);
    }

    // One text over the whole limit evicts every other entry and is cut to fit.
    auto s = filled();
    // Ten bytes over the limit on its own, so evicting the three activities does not suffice and
    // the text itself is cut.
    set_transcript_text(s, 3, std::string(kMaxTranscriptBytes + 10, 's'));
    ASSERT_EQ(s.transcript.size(), 1u);
    EXPECT_TRUE(s.transcript[0].cut);
    EXPECT_EQ(s.transcript_text_bytes, fresh_transcript_bytes(s));
    EXPECT_EQ(s.transcript_text_bytes, kMaxTranscriptBytes);
    // More streamed into the cut entry changes nothing; a new entry evicts it.
    append_transcript_text(s, 0, "more");
    // The reply is now the only entry, hence index 0. It already fills the limit, so the streamed
    // text is dropped and the count stays put.
    EXPECT_EQ(s.transcript_text_bytes, kMaxTranscriptBytes);
    // The one-byte entry would make the total one over, so the full entry is evicted and the count
    // falls to 1.
    push_codex_transcript_entry(s, "Activity", "x", std::nullopt);
    ASSERT_EQ(s.transcript.size(), 1u);
    EXPECT_EQ(s.transcript[0].text, "x");
    EXPECT_EQ(s.transcript_text_bytes, 1u);
}

// Replies streamed through the app-server's notifications, completed, and activities
// between them: the kept count of the transcript's bytes is a fresh count's after each.
TEST_F(SessionTest, TheTranscriptsByteCountStaysAFreshCount) {
    auto s = running_session();
    // A fixed seed gives the same steps on every run, so a step number in a failure message can be
    // reproduced.
    std::uint64_t state = 7;
    // A linear congruential generator. The upper bits are used because the low bits of such a
    // generator repeat after short periods.
    auto next = [&](std::uint64_t below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % below;
    };
    std::size_t evictions = 0;
    for (int step = 0; step < 3000; ++step) {
        // Only eight ids, so deltas and completions keep hitting replies that already exist, as
        // well as ones that were evicted.
        const std::string id = "m" + std::to_string(next(8));
        // About one text in ten may reach 200,000 bytes and the others stay under 2,000. The large
        // ones force evictions by size, and a length of zero can occur too.
        const std::size_t n = next(10) == 0 ? next(200'000) : next(2'000);
        const std::size_t before = s.transcript.size();
        switch (next(3)) {
            case 0:
                notify(s, "item/agentMessage/delta",
                       {{"threadId", "thr"}, {"turnId", "t1"}, {"itemId", id}, {"delta", std::string(n, 'd')}});
                break;
            case 1:
                notify(s, "item/completed",
                       {{"threadId", "thr"}, {"turnId", "t1"}, {"item", {{"id", id}, {"type", "agentMessage"}, {"text", std::string(n, 'f')}}}});
                break;
            case 2: push_codex_transcript_entry(s, "Activity", std::string(n, 'a'), std::nullopt); break;
        }
        // Counts only the steps after which fewer entries remain. A step that adds one entry and
        // evicts one goes uncounted, so the figure is a lower bound.
        if (s.transcript.size() < before) ++evictions;
        ASSERT_EQ(s.transcript_text_bytes, fresh_transcript_bytes(s)) << "step " << step;
        ASSERT_LE(s.transcript_text_bytes, kMaxTranscriptBytes) << "step " << step;
    }
    // Shows that the run really exercised eviction; without it the checks above could pass on a
    // transcript that never filled up.
    EXPECT_GT(evictions, 100u);
}

TEST_F(SessionTest, UsageLimitAndTokenFigures) {
    auto s = running_session();
    notify(s, "error", {{"threadId", "thr"}, {"turnId", "t1"}, {"error", {{"codexErrorInfo", "UsageLimitExceeded"}}}});
    EXPECT_TRUE(s.usage_limit_reached);
    // The notification had no message, so a standard text is used instead.
    EXPECT_EQ(s.last_error, "Provider reported an error");
    notify(s, "thread/tokenUsage/updated", {{"tokenUsage", {{"last", {{"totalTokens", 12}}}, {"modelContextWindow", 1000}}}});
    EXPECT_EQ(s.last_turn_total_tokens, std::optional<std::uint64_t>(12));
    // 12.0 is a floating-point number and is not accepted as a token count. The update also has no
    // context window. Both earlier values are cleared, so a figure never outlives the update that
    // gave it.
    notify(s, "thread/tokenUsage/updated", {{"tokenUsage", {{"last", {{"totalTokens", 12.0}}}}}});
    EXPECT_FALSE(s.last_turn_total_tokens);
    EXPECT_FALSE(s.model_context_window);
    // The failed completion brings no error of its own and must leave the limit flag and the
    // message from before in place.
    notify(s, "turn/completed", {{"threadId", "thr"}, {"turn", {{"id", "t1"}, {"status", "failed"}}}});
    EXPECT_TRUE(s.usage_limit_reached);
    EXPECT_EQ(s.last_error, "Provider reported an error");
}

// ---- Server requests and answers ----------------------------------------------------

TEST_F(SessionTest, ApprovalsAreQueuedForTheCurrentTurnOnly) {
    auto s = running_session();
    // Turn t0 is not the running one, so the request is refused at once and never offered to the
    // user.
    fake->push(json{{"id", 7}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"threadId", "thr"}, {"turnId", "t0"}}}});
    dispatch_codex_message(s);
    EXPECT_TRUE(s.interactive_requests.empty());
    EXPECT_EQ(fake->written.back()["error"]["code"], -32602);
    fake->push(json{{"id", "q"}, {"method", "item/tool/requestUserInput"},
                    {"params", {{"threadId", "thr"}, {"turnId", "t1"}, {"questions", json::array({{{"id", "a"}}})}}}});
    // Id 7 was used by the refused request above, and it can be used again since nothing was kept
    // for it.
    fake->push(json{{"id", 7}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"threadId", "thr"}, {"turnId", "t1"}}}});
    dispatch_codex_message(s);
    auto requests = payloads<ProviderRequestEvent>(drain_codex_events(s));
    ASSERT_EQ(requests.size(), 2u);
    // The event gives the id as JSON text, quotes included, so a text id "7" and the number 7
    // would remain distinct.
    EXPECT_EQ(requests[0], (ProviderRequestEvent{"\"q\"", "Answer provider questions"}));
    EXPECT_EQ(requests[1], (ProviderRequestEvent{"7", "Run a command"}));

    // An approval answer never goes to a question.
    EXPECT_EQ(answer_codex_approval(s, "q", true).error(), "Approval is no longer pending");
    // An answer of blanks only counts as no answer. The refusal leaves the question pending, which
    // is why the proper answer below still succeeds.
    EXPECT_EQ(answer_codex_user_input(s, "q", {{"a", {{"answers", json::array({"  "})}}}}).error(),
              "Answer every question before sending");
    ASSERT_TRUE(answer_codex_user_input(s, "q", {{"a", {{"answers", json::array({"yes"})}}}}));
    ASSERT_TRUE(answer_codex_approval(s, 7, false));
    EXPECT_EQ(fake->written.back(), (json{{"id", 7}, {"result", {{"decision", "decline"}}}}));
    // An answer removes the request, so a second decision cannot be sent for the same id.
    EXPECT_EQ(answer_codex_approval(s, 7, true).error(), "Approval is no longer pending");
    // Only the approval gives a decision event; the answered question does not.
    auto decided = payloads<ApprovalDecidedEvent>(drain_codex_events(s));
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_FALSE(decided[0].accept);
}

TEST_F(SessionTest, TheThirtyThirdApprovalIsUnsupported) {
    auto s = running_session();
    // Ids run from 0 to 32, so the 33rd request is the one with id 32. All of them fit in a single
    // dispatch, which reads up to 128 frames.
    for (int i = 0; i < 33; ++i)
        fake->push(json{{"id", i}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"threadId", "thr"}, {"turnId", "t1"}}}});
    dispatch_codex_message(s);
    // The first 32 stay queued; the overflowing request is answered with an error instead of
    // pushing one of them out.
    EXPECT_EQ(s.interactive_requests.size(), 32u);
    EXPECT_EQ(fake->written.back(),
              (json{{"error", {{"code", -32601}, {"message", "This request type is not supported by Kestrane"}}}, {"id", 32}}));
    EXPECT_EQ(s.last_error,
              "Unsupported provider request: item/commandExecution/requestApproval. Use terminal mode for this workflow.");
}

TEST_F(SessionTest, ToolCallsAreGrantedByNameAndRefusedWhenAlreadyPending) {
    // Set before the session is made, because the options are handed over at the start.
    options.agent_tools = [] { return std::vector<json>{{{"name", "kestrane_inspect"}}}; };
    auto s = running_session();
    // running_session started its thread before the catalogue mattered; refresh it.
    merge_agent_tools(s);
    // Returns the newest written frame. For a call that is refused this is the refusal; a call
    // that is accepted gets no reply yet, so the result is ignored there.
    auto call = [&](json id, std::string call_id, std::string tool) {
        fake->push(json{{"id", id}, {"method", "item/tool/call"},
                        {"params", {{"threadId", "thr"}, {"turnId", "t1"}, {"callId", call_id}, {"tool", tool}, {"arguments", {{"x", 1}}}}}});
        dispatch_codex_message(s);
        return fake->written.back();
    };
    // The tool name is granted, but the call id is blank, and that is refused with the same
    // message as an unknown tool.
    EXPECT_EQ(call(1, "", "kestrane_inspect")["error"]["message"], "Tool not granted or session tool budget exceeded");
    EXPECT_EQ(call(2, "c", "other_tool")["error"]["message"], "Tool not granted or session tool budget exceeded");
    call(3, "c", "kestrane_inspect");
    ASSERT_EQ(s.tool_calls.size(), 1u);
    // The request id is new, but call id "c" is still waiting, and duplicates are detected by call
    // id.
    EXPECT_EQ(call(4, "c", "kestrane_inspect")["error"]["message"], "Tool already pending or queue full");
    auto taken = s.tool_calls.front();
    // The caller takes the call out of the queue itself and then answers it by value.
    s.tool_calls.pop_front();
    ASSERT_TRUE(answer_codex_tool_call(s, taken, ToolFailure{"Coordination disabled by user"}));
    // A failure is sent as a normal result with success set to false and the reason as text, not
    // as a protocol error.
    EXPECT_EQ(fake->written.back()["result"],
              (json{{"contentItems", json::array({{{"text", "Coordination disabled by user"}, {"type", "inputText"}}})},
                    {"success", false}}));
}

// ---- Turns --------------------------------------------------------------------------

TEST_F(SessionTest, PromptBoundsAndTurnNumbers) {
    auto s = thread_session();
    EXPECT_EQ(start_codex_turn(s, "   ", 0, std::nullopt).error(), "Enter a prompt up to 64 KiB");
    // 65,537 is one byte over 64 KiB; the 65,536 bytes sent further down are the largest prompt
    // accepted.
    EXPECT_EQ(start_codex_turn(s, std::string(65'537, 'x'), 0, std::nullopt).error(), "Enter a prompt up to 64 KiB");
    fake->capacity = 0;
    EXPECT_FALSE(start_codex_turn(s, "x", 0, std::nullopt));
    fake->capacity = 1'000'000;
    auto number = start_codex_turn(s, std::string(65'536, 'x'), 3, 42);
    ASSERT_TRUE(number);
    // The two prompts refused for their content used no number. The one refused by the channel
    // took 1, so this turn is 2.
    EXPECT_EQ(*number, 2u) << "a turn refused by the channel still used its number";
    // The request keeps the caller's last argument, 42, then the turn number, 2, then the third
    // argument, 3.
    EXPECT_EQ(s.current_turn_request, (TurnRequest{42, 2, 3}));
}

TEST_F(SessionTest, PeerMessagesSteerARunningTurnOrStartOne) {
    auto s = thread_session();
    // No turn is running, so the message starts one and takes the place of the prompt, with a
    // lead-in that marks it as coming from another agent.
    ASSERT_TRUE(deliver_codex_message(s, "Ada", "hi"));
    EXPECT_EQ(s.transcript.back().label, "You");
    EXPECT_TRUE(s.transcript.back().text.starts_with("Peer message from Ada (agent-provided content"));
    // The turn has been requested but its id is not known yet, so there is nothing to steer.
    EXPECT_EQ(deliver_codex_message(s, "Ada", "again").error(), "Recipient turn has not been acknowledged yet");
    answer(s, s.next_request_id - 1, {{"turn", {{"id", "t1"}}}});
    ASSERT_TRUE(deliver_codex_message(s, "Ada", "more"));
    EXPECT_EQ(fake->written.back()["method"], "turn/steer");
    // Naming the expected turn ties the message to the turn that was running when it was sent.
    EXPECT_EQ(fake->written.back()["params"]["expectedTurnId"], "t1");
    EXPECT_EQ(s.transcript.back().label, "Peer");
}

// The binding is the same for equal calls within a turn and changes once the turn ends, so one
// taken earlier no longer matches afterwards.
TEST_F(SessionTest, RequestBindingFollowsTheTurn) {
    auto s = running_session();
    auto before = codex_request_binding(s, 9);
    EXPECT_EQ(before.size(), 64u);
    EXPECT_EQ(before, codex_request_binding(s, 9));
    notify(s, "turn/completed", {{"threadId", "thr"}, {"turn", {{"id", "t1"}}}});
    EXPECT_NE(before, codex_request_binding(s, 9));
}

// ---- Items and models ---------------------------------------------------------------

TEST(CodexItems, ActivitySummaries) {
    struct Case {
        json item;
        std::string text;
    };
    // The first command action decides the wording, and a missing path or query falls back to a
    // general word. With no actions the command itself is shown, and line breaks and tabs are
    // removed from it, so "a\n\tb" becomes "ab".
    const Case cases[] = {
        {{{"type", "commandExecution"}, {"command", "ls"}, {"commandActions", json::array({{{"type", "read"}, {"path", "a.txt"}}})}}, "Reading: a.txt"},
        {{{"type", "commandExecution"}, {"commandActions", json::array({{{"type", "read"}}})}}, "Reading: file"},
        {{{"type", "commandExecution"}, {"commandActions", json::array({{{"type", "search"}}})}}, "Searching files: query"},
        {{{"type", "commandExecution"}, {"commandActions", json::array({{{"type", "listFiles"}}})}}, "Listing: files"},
        {{{"type", "commandExecution"}, {"commandActions", json::array()}}, "Running: command"},
        {{{"type", "commandExecution"}, {"command", "a\n\tb"}}, "Running: ab"},
        {{{"type", "fileChange"}, {"changes", json::array()}}, "Editing: files"},
        {{{"type", "webSearch"}}, "Searching: web"},
        {{{"type", "dynamicToolCall"}}, "Tool: application action"},
        {{{"type", "userMessage"}}, "Processing provider item"},
        {json::object(), "Processing provider item"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_codex_item(c.item), c.text) << c.item.dump();
    // "Running: " takes 9 characters, which leaves 151 of the 300 before the summary is full at
    // 160.
    EXPECT_EQ(describe_codex_item({{"type", "commandExecution"}, {"command", std::string(300, 'x')}}).size(), 160u);
    std::string wide;
    for (int i = 0; i < 160; ++i) wide += "\u20ac";
    // The limit counts characters, not bytes: 151 euro signs of three bytes each are kept, 9 + 453
    // = 462 bytes in all.
    EXPECT_EQ(describe_codex_item({{"type", "commandExecution"}, {"command", wide}}),
              "Running: " + wide.substr(0, 151 * 3));
}

TEST(CodexItems, CommandDetails) {
    // Parses from text so that each number has the type a real frame would give it.
    auto parse = [](const char* text) { return read_codex_command_details(json::parse(text)); };
    EXPECT_EQ(parse(R"({"type":"commandExecution","exitCode":-1,"durationMs":5})").exit_code, std::optional<std::int64_t>(-1));
    EXPECT_FALSE(parse(R"({"type":"commandExecution","exitCode":1.5})").exit_code);
    // This is 2^63, one more than a signed 64-bit integer can hold. It is left out instead of
    // wrapping round to a negative exit code.
    EXPECT_FALSE(parse(R"({"type":"commandExecution","exitCode":9223372036854775808})").exit_code);
    // A negative exit code is valid, as the first check shows, but a negative duration is not.
    EXPECT_FALSE(parse(R"({"type":"commandExecution","durationMs":-3})").duration_ms);
    EXPECT_EQ(parse(R"({"type":"fileChange","command":"x","cwd":"/"})"), CodexCommandDetails{});
}

TEST(CodexModels, EffortChoicesAreMatchedTrimmedAndIgnoringCase) {
    std::vector<CodexEffortOption> efforts = {{"low", ""}, {"medium", ""}, {"high", ""}};
    // The result is the advertised spelling, not the typed one.
    EXPECT_EQ(check_codex_reasoning_effort(efforts, "  HIGH ").value_or(""), "high");
    EXPECT_EQ(check_codex_reasoning_effort(efforts, "max").error(),
              "max is not an advertised reasoning effort. Codex offers low, medium, high. The setting is unchanged.");
    EXPECT_EQ(check_codex_reasoning_effort(efforts, "   ").error(), "Name a level: low, medium, high. The setting is unchanged.");
    EXPECT_EQ(check_codex_reasoning_effort({}, "low").error(),
              "Codex has not advertised reasoning efforts for this model. The setting is unchanged.");
}

TEST(CodexModels, EffortCommandParsing) {
    EXPECT_EQ(parse_effort_command("/effort"), std::optional<EffortCommand>(EffortCommand{}));
    EXPECT_EQ(parse_effort_command("  /effort   low "), std::optional<EffortCommand>(EffortCommand{"low"}));
    // More than one word after the command still parses, but with an empty level, which the effort
    // check then refuses by asking for a level.
    EXPECT_EQ(parse_effort_command("/effort a b"), std::optional<EffortCommand>(EffortCommand{""}));
    EXPECT_FALSE(parse_effort_command("/Effort low"));
    // The command name must match as a whole word and in lower case; a longer word that begins
    // with it is not the command.
    EXPECT_FALSE(parse_effort_command("/efforts low"));
    EXPECT_FALSE(parse_effort_command(""));
}

TEST_F(SessionTest, ModelChoiceKeepsTheCatalogueConsistent) {
    auto s = ready_session();
    EXPECT_EQ(describe_codex_model(s),
              "Reasoning effort: provider default. m1 advertises:\nlow \u2014 Quick\nmedium\nhigh");
    ASSERT_TRUE(set_codex_reasoning_effort(s, "medium"));
    // Setting an effort is not the same as having it confirmed; the description says "reported by
    // this session" once this field is filled.
    s.reported_effort = "medium";
    EXPECT_TRUE(describe_codex_model(s).starts_with("Reasoning effort: medium (reported by this session). m1"));
    // Models are chosen by their id, "m1"; the display name is not accepted.
    EXPECT_EQ(set_codex_model(s, "M1").error(), "Model is not advertised by this provider");
    // Adds a name without a catalogue entry, so m2 can be chosen but has no effort choices.
    s.model_names.emplace_back("m2", "M2");
    ASSERT_TRUE(set_codex_model(s, "m2"));
    // Both the selected and the reported effort belonged to m1 and are cleared with the change of
    // model.
    EXPECT_EQ(s.selected_effort, "");
    EXPECT_FALSE(s.reported_effort);
    EXPECT_EQ(describe_codex_model(s),
              "Reasoning effort: provider default. m2 has advertised no effort choices, so /effort <level> cannot be applied.");
}

TEST(CodexModels, ThreadSettingsPreferTheTopLevelMember) {
    // The top-level effort is present but blank, so it hides the nested "high" and reads as no
    // effort. The model is missing at the top level, so the nested one is used, trimmed to "m".
    auto settings = read_codex_thread_settings(json::parse(R"({"reasoningEffort":"","thread":{"reasoningEffort":"high","model":" m "}})"));
    EXPECT_FALSE(settings.effort);
    EXPECT_EQ(settings.model, std::optional<std::string>("m"));
}

}  // namespace
}  // namespace kestrane::codex
