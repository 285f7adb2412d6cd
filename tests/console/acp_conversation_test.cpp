// ACP agents as conversations, against our scripted fake agent and the real OpenCode
// (real child processes): the poll from "Connecting" to "Ready", a prompt through the
// composer into console rows, a permission request answered, a saved session loaded,
// model and effort choices, the "/effort" command, session set-up refusals, stops and
// failed starts, and the Kiro handshake check.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "acp/opencode_support.h"
#include "acp/requests.h"
#include "acp/support.h"
#include "console/composer.h"
#include "console/conversation.h"
#include "console/conversation_polling.h"
#include "console/kiro_check.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kestrane::console {
namespace {

namespace fs = std::filesystem;

using testing::node_path;
using testing::poll_until;
using testing::row_where;

// Node runs the script with two arguments: the scenario name, which picks the agent's behaviour,
// and the log path, which the tests later hand to read_log to see what the agent was sent.
codex::LaunchCommand fake_agent(const std::string& scenario, const fs::path& log) {
    return {node_path(), {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/acp/fake_acp_agent.js", scenario, log.string()}};
}

// Matches the whole output of an agent row, not a part of it, so a reply with extra text around it
// gives nullptr. Callers compare with nullptr for that reason.
const ConsoleEntry* agent_text(const ConversationConsole& console, const std::string& text) {
    return row_where(console, [&](const ConsoleEntry& r) { return r.author == Author::Agent && r.output() == text; });
}

class AcpConversationTest : public ::testing::Test {
protected:
    // Returns before the handshake is over: the status is still "Connecting", and polling does the
    // rest. That leaves a test room to set saved_session_id, model or auto_start on the result
    // before its first poll. The log is named after the scenario, so two starts of one scenario in
    // the same test would share a log file.
    AgentConversation start(const std::string& scenario, store::ProviderKind kind = store::ProviderKind::OpenCode) {
        return start_acp_conversation(kind == store::ProviderKind::Kiro ? "Kiro CLI 4" : "OpenCode 4", {0, 0}, kind,
                                      fake_agent(scenario, dir / (scenario + ".log")), dir.path().string(), {});
    }
    // A stopped conversation ends the wait at once instead of running into the time limit, and the
    // second test of c.stopped then turns that early end into false.
    bool ready(AgentConversation& c) {
        // A load gives the session its id at once: ready means idle too.
        return poll_until(c, [&] { return (conversation_ready_for_prompt(c) && !conversation_turn_running(c)) || c.stopped; }) &&
               !c.stopped;
    }
    // The draft is filled first, as if typed, because accepting the text may leave it in the
    // field: the "/effort" test checks for that.
    void send(AgentConversation& c, const std::string& text) {
        c.console.draft = text;
        accept_composer_text(c, text);
    }
    // Both halves are needed. Just after send the prompt is still pending and no turn runs yet, so
    // looking at the running turn alone would report the end before the turn had begun.
    bool turn_over(AgentConversation& c) {
        return poll_until(c, [&] { return !c.pending_prompt && !conversation_turn_running(c); });
    }

    // As a fixture member it outlives the conversations, which are locals of the test bodies, so
    // the agents' working directory and logs are still there while they shut down.
    kestrane::testing::TempDir dir{"kestrane-acp-conversation"};
};

TEST_F(AcpConversationTest, FromConnectingToReadyAndATurnIntoConsoleRows) {
    AgentConversation c = start("basic");
    EXPECT_EQ(c.provider, "OpenCode");
    EXPECT_TRUE(c.allow_edits);
    EXPECT_TRUE(c.environment.empty());
    EXPECT_EQ(conversation_status_text(c), "Connecting");
    // Collects the status texts seen during polling. The same list goes to both waits below, so it
    // covers the connection and then the turn.
    std::vector<std::string> words;
    ASSERT_TRUE(poll_until(c, [&] { return conversation_ready_for_prompt(c); }, &words)) << c.error;
    EXPECT_EQ(words.front(), "Connecting");
    EXPECT_EQ(words.back(), "Ready");
    EXPECT_EQ(conversation_status_text(c), "Ready");
    EXPECT_EQ(active_session_id(c), std::optional<std::string>("ses_fake_1"));
    // No model was asked for here, so this is the one the session itself reports.
    EXPECT_EQ(current_model_name(c), "fake-a");
    EXPECT_FALSE(c.auto_start);

    send(c, "Say hi");
    ASSERT_TRUE(poll_until(c, [&] { return c.console.last_turn_outcome.has_value(); }, &words)) << c.error;
    // "Working" is a passing state that is gone once the wait returns, so it is looked up in the
    // collected texts rather than read from the conversation.
    EXPECT_NE(std::find(words.begin(), words.end(), "Working"), words.end());
    EXPECT_EQ(words.back(), "Turn finished");
    EXPECT_EQ(c.activity, std::optional<std::string>("Say hi"));
    const ConsoleEntry* prompt = row_where(c.console, [](const ConsoleEntry& r) { return r.author == Author::User; });
    ASSERT_NE(prompt, nullptr);
    const ConsoleEntry* reply = agent_text(c.console, "Hello there");
    ASSERT_NE(reply, nullptr);
    const ConsoleEntry* tool = row_where(c.console, [](const ConsoleEntry& r) { return r.title == "Read file"; });
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->status, std::optional<std::string>("completed"));
    EXPECT_EQ(tool->output(), "contents");
    // The reply and the tool sit in the prompt's turn group, after the prompt.
    EXPECT_EQ(reply->order_key.anchor, prompt->order_key.anchor);
    // With equal anchors, the rest of the order key has to place the reply after its prompt.
    EXPECT_LT(prompt->order_key, reply->order_key);
    EXPECT_EQ(last_agent_reply(c), std::optional<std::string>("Hello there"));
    // The excerpt labels the user "You" and the agent with the provider's name. A search is used
    // because other text may surround these two entries.
    EXPECT_NE(recent_transcript_excerpt(c).find("You: Say hi\n\nOpenCode: Hello there"), std::string::npos);
}

TEST_F(AcpConversationTest, APermissionRequestNeedsApprovalUntilItIsAnswered) {
    AgentConversation c = start("basic");
    ASSERT_TRUE(ready(c)) << c.error;
    // The fake agent reacts to the prompt's wording: this one makes it ask before running its
    // tool.
    send(c, "ask permission");
    ASSERT_TRUE(poll_until(c, [&] { return !c.acp->pending_permissions.empty(); }));
    EXPECT_EQ(conversation_status_text(c), "Awaiting tool permission");
    EXPECT_EQ(conversation_activity_state(c), ActivityState::NeedsApproval);
    // The id and the option must match what the agent sent. The wait above guarantees that the
    // request has arrived, and turn_over comes after the answer because the turn is waiting for
    // it.
    ASSERT_TRUE(acp::answer_acp_permission(*c.acp, "perm-1", "reject"));
    ASSERT_TRUE(turn_over(c));
    EXPECT_NE(agent_text(c.console, "Permission: reject"), nullptr);
    const ConsoleEntry* tool = row_where(c.console, [](const ConsoleEntry& r) { return r.title == "touch made.txt"; });
    ASSERT_NE(tool, nullptr);
    // A rejected tool call still gets its row, closed with the status "failed".
    EXPECT_EQ(tool->status, std::optional<std::string>("failed"));
}

TEST_F(AcpConversationTest, ASavedSessionIsLoadedAndItsReplayBecomesTheConsolesHistory) {
    AgentConversation c = start("basic");
    // Has to be set before the first poll, since polling drives the session set-up. With an id
    // present the agent gets "session/load", which the log check below confirms.
    c.saved_session_id = "ses_fake_1";
    ASSERT_TRUE(ready(c)) << c.error;
    EXPECT_TRUE(c.acp->session_loaded);
    ASSERT_EQ(c.acp->recent_messages.size(), 2u);
    EXPECT_EQ(c.acp->recent_messages[1].text, "Earlier answer");
    // The replay is on the console once, as history rows ahead of this run's rows.
    ASSERT_GE(c.console.rows.size(), 2u);
    EXPECT_EQ(c.console.rows[0].author, Author::User);
    EXPECT_EQ(c.console.rows[0].output(), "Earlier question");
    EXPECT_EQ(c.console.rows[1].author, Author::Agent);
    EXPECT_EQ(c.console.rows[1].output(), "Earlier answer");
    // Replayed rows carry anchor 0, which keeps them ahead of the turn sent below. Row 0 is
    // checked again after that turn.
    EXPECT_EQ(c.console.rows[1].order_key.anchor, 0u);
    // Further polls would expose a replay that is copied to the console on each poll: the count
    // below would then rise above 1.
    for (int i = 0; i < 5; ++i) poll_conversation(c);
    std::size_t answers = 0;
    for (const auto& row : c.console.rows) answers += row.output() == "Earlier answer";
    EXPECT_EQ(answers, 1u);
    send(c, "next");
    ASSERT_TRUE(turn_over(c));
    EXPECT_EQ(c.console.rows[0].output(), "Earlier question");
    const auto lines = acp::testing::read_log(dir / "basic.log");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
        return l.is_object() && l.value("method", "") == "session/load" && l["params"]["sessionId"] == "ses_fake_1";
    }));
    // Once a session has been set up and used, a request to create one is refused rather than
    // replacing it.
    EXPECT_EQ(run_session_setup(c, AcpCreate{}), SessionSetupOutcome(SetupRejected{"Provider is no longer ready for session setup"}));
}

TEST_F(AcpConversationTest, TheConsoleTimesATurnFromItsSentPrompt) {
    // The instants of the ACP events are what the console's "Worked for" reads.
    acp::AcpEvent started{1, "ses", acp::TurnStartedEvent{}, 1'000};
    acp::AcpEvent finished{1, "ses", acp::TurnFinishedEvent{false, acp::AcpTurnOutcome::Completed, std::nullopt, std::nullopt},
                           15'000};
    // No agent process is involved: the events are built by hand, converted and applied. 15'000 -
    // 1'000 = 14'000 milliseconds, hence "Worked for 14s", so the conversion has to carry the
    // instants through.
    ConversationConsole console = new_conversation_console();
    apply_console_event(console, provider_event_from_acp(started));
    apply_console_event(console, provider_event_from_acp(finished));
    EXPECT_NE(row_where(console, [](const ConsoleEntry& r) { return r.output() == "Worked for 14s"; }), nullptr);
}

TEST_F(AcpConversationTest, ModelAndEffortChoicesAreAppliedOnceTheSessionExists) {
    AgentConversation c = start("basic");
    // Both choices are made before there is a session to apply them to, so they have to be held
    // until the agent has answered the set-up.
    c.model = "fake-b";
    c.reasoning_effort = "high";
    // Waits for the agent's confirmed values, not just for the requests to go out. The size test
    // comes before the index, so config_options[1] is not read while the list is still short.
    ASSERT_TRUE(poll_until(c, [&] { return current_model_name(c) == "fake-b" && c.acp->pending_settings.empty() &&
                                           c.acp->config_options.size() == 3 && c.acp->config_options[1].current == "high"; }))
        << c.error;
    EXPECT_EQ(c.applied_model, "fake-b");
    // An applied choice moves from model to applied_model, so the empty field means that nothing
    // is left to apply.
    EXPECT_TRUE(c.model.empty());
    EXPECT_EQ(effort_display_label(c), "high");
    EXPECT_TRUE(c.error.empty());
    EXPECT_FALSE(c.restore_idle);
}

TEST_F(AcpConversationTest, AnAmbiguousOrMissingEffortPausesTheAgent) {
    AgentConversation c = start("basic");
    // The fake agent offers no such level. The conversation pauses through restore_idle and gives
    // the reason in error, rather than running on with a different effort.
    c.reasoning_effort = "max";
    ASSERT_TRUE(poll_until(c, [&] { return c.restore_idle; })) << c.error;
    EXPECT_EQ(c.error, "Provider does not advertise an unambiguous reasoning-effort setting for max");
    send(c, "held back");
    // Twenty polls give the prompt ample chance to slip out. It must stay pending for as long as
    // restore_idle is set.
    for (int i = 0; i < 20; ++i) poll_conversation(c);
    EXPECT_TRUE(c.pending_prompt);
    EXPECT_EQ(conversation_activity_state(c), ActivityState::NeedsAttention);
    // Lifting the pause releases the prompt that was held, without a second send: the reply below
    // belongs to "held back".
    c.restore_idle = false;
    c.error.clear();
    ASSERT_TRUE(turn_over(c));
    EXPECT_NE(agent_text(c.console, "Hello there"), nullptr);
}

TEST_F(AcpConversationTest, ASettingErrorPausesTheAgentOnce) {
    AgentConversation c = start("basic");
    ASSERT_TRUE(ready(c)) << c.error;
    // Written straight into the session state, as if the agent had refused a setting. A single
    // poll has to carry it over to the conversation's error and pause.
    c.acp->setting_error = "refused by provider";
    poll_conversation(c);
    EXPECT_TRUE(c.restore_idle);
    EXPECT_EQ(c.error, "refused by provider");
    send(c, "after the error");
    c.restore_idle = false;
    ASSERT_TRUE(turn_over(c));
    // The polls made during the turn did not pause the agent again, so the setting error was used
    // up when it was first reported.
    EXPECT_FALSE(c.restore_idle);
}

TEST_F(AcpConversationTest, TheEffortCommand) {
    AgentConversation kiro = start("kiro", store::ProviderKind::Kiro);
    ASSERT_TRUE(ready(kiro)) << kiro.error;
    // The metadata notice follows the session's reply, so it may land a poll after "ready".
    ASSERT_TRUE(poll_until(kiro, [&] { return kiro.acp->context_percent.has_value(); }));
    EXPECT_EQ(kiro.acp->context_percent, std::optional<double>(42.5));
    send(kiro, "/effort");
    // This row is there straight after send, with no poll in between. The escaped bytes are the
    // UTF-8 form of the ellipsis character.
    EXPECT_EQ(kiro.console.rows.back().output(), "Checking effort options\xE2\x80\xA6");
    EXPECT_EQ(kiro.console.draft, "/effort");  // the command text stays in the field
    // The levels come from the agent, so they need polling. The test looks at the last row and
    // leaves open whether the checking row was replaced or followed by a new one.
    ASSERT_TRUE(poll_until(kiro, [&] {
        return kiro.console.rows.back().output() == "Available effort levels: low, medium, high. Use /effort <level>.";
    }));
    send(kiro, "/effort high");
    ASSERT_TRUE(poll_until(kiro, [&] { return effort_display_label(kiro) == "high"; }));
    EXPECT_EQ(kiro.console.rows.back().output(), "Effort set to high.");
    EXPECT_EQ(kiro.reasoning_effort, "high");

    // Two words after the command are not a level. The text is refused at once, kept in a row
    // labelled as not sent, and not queued as a prompt, so the agent does not get it as a
    // question.
    send(kiro, "/effort very high");
    EXPECT_EQ(kiro.console.rows.back().output(), "Use /effort or /effort <level>");
    const ConsoleEntry* kept =
        row_where(kiro.console, [](const ConsoleEntry& r) { return r.name == kNotSentLabel && r.output() == "/effort very high"; });
    EXPECT_NE(kept, nullptr);
    EXPECT_FALSE(kiro.pending_prompt);

    AgentConversation opencode = start("basic");
    ASSERT_TRUE(ready(opencode));
    // The command is recognised for other providers too, but answered with a refusal instead of
    // being passed on as a prompt.
    send(opencode, "/effort high");
    EXPECT_EQ(opencode.console.rows.back().output(), "This provider does not expose Kiro's effort command");
    // Another spelling is an ordinary prompt.
    send(opencode, "/Effort high");
    // The prompt can be read here because nothing has polled since send. The command match is
    // case-sensitive, so a capital E is enough to make it ordinary text.
    EXPECT_EQ(opencode.pending_prompt, std::optional<std::string>("/Effort high"));
}

TEST_F(AcpConversationTest, SessionSetupRefusals) {
    AgentConversation c = start("basic");
    // Turned off before the first poll, so the handshake completes but no session is requested.
    // The conversation then rests in "Setup", where set-up choices can be tried by hand.
    c.auto_start = false;
    ASSERT_TRUE(poll_until(c, [&] { return c.acp->initialized; }));
    EXPECT_EQ(conversation_status_text(c), "Setup");
    EXPECT_EQ(run_session_setup(c, AcpRetry{}), SessionSetupOutcome(SetupRejected{"No saved session to retry"}));
    // RetryResume belongs to the Codex set-up, and it is refused by provider kind whatever the
    // session's state.
    EXPECT_EQ(run_session_setup(c, RetryResume{}),
              SessionSetupOutcome(SetupRejected{"This provider does not use Codex session setup"}));
    // The saved id reverses the answers: creating is now refused, so the saved session is not
    // dropped unnoticed, and the retry that failed above for want of an id is accepted.
    c.saved_session_id = "ses_fake_1";
    EXPECT_EQ(run_session_setup(c, AcpCreate{}), SessionSetupOutcome(SetupRejected{"Retry the original saved session first"}));
    // SetupDone means that the request was taken, not that the session is loaded. The wait below
    // covers the loading.
    EXPECT_EQ(run_session_setup(c, AcpRetry{}), SessionSetupOutcome(SetupDone{}));
    ASSERT_TRUE(ready(c));
    EXPECT_TRUE(c.acp->session_loaded);
}

TEST_F(AcpConversationTest, StoppingAndFailedStarts) {
    AgentConversation c = start("basic");
    ASSERT_TRUE(ready(c));
    // Stops the session underneath the conversation. The conversation learns of it at the next
    // poll, which sets its own stopped flag.
    acp::stop_acp_session(*c.acp);
    poll_conversation(c);
    EXPECT_TRUE(c.stopped);
    EXPECT_EQ(conversation_status_text(c), "Stopped");
    EXPECT_EQ(conversation_activity_state(c), ActivityState::Offline);
    EXPECT_EQ(run_session_setup(c, AcpCreate{}), SessionSetupOutcome(SetupRejected{"Agent is stopped"}));

    // A failed start still returns a conversation, already stopped and with the reason in error,
    // so the failure can be shown. Its acp is null, so check stopped before following that
    // pointer.
    AgentConversation missing = start_acp_conversation("OpenCode 5", {0, 0}, store::ProviderKind::OpenCode,
                                                       fake_agent("basic", dir / "x.log"), (dir / "nope").string(), {});
    EXPECT_TRUE(missing.stopped);
    EXPECT_FALSE(missing.acp);
    EXPECT_EQ(missing.error, "Project folder does not exist");

    AcpConversationOptions no_bridge;
    no_bridge.start_tool_bridge = [](codex::EnvPairs&) -> std::expected<std::shared_ptr<void>, std::string> {
        return std::unexpected(std::string("Could not initialize local tool credentials"));
    };
    AgentConversation bridgeless = start_acp_conversation("OpenCode 6", {0, 0}, store::ProviderKind::OpenCode,
                                                          fake_agent("basic", dir / "never.log"), dir.path().string(),
                                                          {}, no_bridge);
    EXPECT_TRUE(bridgeless.stopped);
    EXPECT_EQ(bridgeless.error, "Local app tools could not start: Could not initialize local tool credentials");
    // The agent writes this log when it runs, so its absence shows that the bridge is started
    // first and that its failure prevents the launch.
    EXPECT_FALSE(fs::exists(dir / "never.log"));
}

TEST_F(AcpConversationTest, AToolBridgeIsOfferedToTheAgentAsItsMcpServer) {
    AcpConversationOptions options;
    // The callback adds its variables to the agent's environment and returns a handle.
    // shared_ptr<void> hides the handle's type, so a plain int will do, and the conversation keeps
    // it in tool_bridge.
    options.start_tool_bridge = [](codex::EnvPairs& env) -> std::expected<std::shared_ptr<void>, std::string> {
        env.emplace_back("VANTORELL_KESTRANE_ENDPOINT", "127.0.0.1:5555");
        env.emplace_back("VANTORELL_KESTRANE_TOKEN", "token-of-the-bridge");
        env.emplace_back("VANTORELL_KESTRANE_EXE", "/opt/kestrane");
        return std::make_shared<int>(1);
    };
    AgentConversation c = start_acp_conversation("OpenCode 7", {0, 0}, store::ProviderKind::OpenCode,
                                                 fake_agent("basic", dir / "bridge.log"), dir.path().string(), {},
                                                 options);
    ASSERT_TRUE(ready(c)) << c.error;
    EXPECT_TRUE(c.tool_bridge);
    const auto lines = acp::testing::read_log(dir / "bridge.log");
    auto created = std::find_if(lines.begin(), lines.end(),
                                [](const auto& l) { return l.is_object() && l.value("method", "") == "session/new"; });
    ASSERT_NE(created, lines.end());
    EXPECT_EQ((*created)["params"]["mcpServers"][0]["command"], "/opt/kestrane");
    // Index 1 is the second variable added by the callback, so the entry's env list keeps the
    // order in which the pairs were added.
    EXPECT_EQ((*created)["params"]["mcpServers"][0]["env"][1]["value"], "token-of-the-bridge");

    // A program path JSON cannot carry gets no MCP server entry, and the console says why.
    AcpConversationOptions raw = options;
    raw.start_tool_bridge = [](codex::EnvPairs& env) -> std::expected<std::shared_ptr<void>, std::string> {
        env.emplace_back("VANTORELL_KESTRANE_ENDPOINT", "127.0.0.1:5555");
        env.emplace_back("VANTORELL_KESTRANE_TOKEN", "token-of-the-bridge");
        // The byte 0xff cannot occur in UTF-8. The escape ends there because "t" is not a hex
        // digit; a following letter from a to f would be read as part of it.
        env.emplace_back("VANTORELL_KESTRANE_EXE", "/opt/kes\xfftrane");
        return std::make_shared<int>(1);
    };
    AgentConversation d = start_acp_conversation("OpenCode 9", {0, 0}, store::ProviderKind::OpenCode,
                                                 fake_agent("basic", dir / "raw.log"), dir.path().string(), {}, raw);
    ASSERT_TRUE(ready(d)) << d.error;
    const auto raw_lines = acp::testing::read_log(dir / "raw.log");
    auto raw_created = std::find_if(raw_lines.begin(), raw_lines.end(), [](const auto& l) {
        return l.is_object() && l.value("method", "") == "session/new";
    });
    ASSERT_NE(raw_created, raw_lines.end());
    // The session is still created, with an empty array in the request rather than without the
    // key. An unusable path costs the tools, not the conversation.
    EXPECT_EQ((*raw_created)["params"]["mcpServers"], nlohmann::json::array());
    EXPECT_TRUE(std::any_of(d.console.rows.begin(), d.console.rows.end(),
                            [](const auto& row) { return row.output() == kProgramPathNotUtf8; }));
}

TEST_F(AcpConversationTest, TheBridgeTokenNeverReachesTheConsole) {
    AcpConversationOptions options;
    options.start_tool_bridge = [](codex::EnvPairs& env) -> std::expected<std::shared_ptr<void>, std::string> {
        env.emplace_back("VANTORELL_KESTRANE_ENDPOINT", "127.0.0.1:5555");
        env.emplace_back("VANTORELL_KESTRANE_TOKEN", "0123456789abcdef0123456789abcdef");
        env.emplace_back("VANTORELL_KESTRANE_EXE", "/opt/kestrane");
        return std::make_shared<int>(1);
    };
    AgentConversation c = start_acp_conversation("OpenCode 8", {0, 0}, store::ProviderKind::OpenCode,
                                                 fake_agent("basic", dir / "echo.log"), dir.path().string(), {},
                                                 options);
    ASSERT_TRUE(ready(c)) << c.error;
    // Makes the fake agent repeat the variable's value in its reply, which also shows that the
    // callback's variables reach the child process.
    send(c, "echo env VANTORELL_KESTRANE_TOKEN");
    ASSERT_TRUE(turn_over(c)) << c.error;
    EXPECT_NE(agent_text(c.console, "Hello value [REDACTED]"), nullptr);
    // The reply is not the sole place where the value could turn up, so the outputs and titles of
    // the whole console are searched as well.
    for (const auto& row : c.console.rows) {
        EXPECT_EQ(row.output().find("0123456789abcdef0123456789abcdef"), std::string::npos) << row.output();
        EXPECT_EQ(row.title.find("0123456789abcdef0123456789abcdef"), std::string::npos) << row.title;
    }
    // The error output is read on its own thread: wait for its line rather than assume it has arrived.
    ASSERT_TRUE(poll_until(c, [&] { return acp_stderr_tail(*c.acp).find("stderr has") != std::string::npos; }));
    // Searches for the first 16 characters, half of the token, so a value that was cut short would
    // be found too.
    EXPECT_EQ(acp_stderr_tail(*c.acp).find("0123456789abcdef"), std::string::npos);
}

// ---- The Kiro handshake check ------------------------------------------------------------

TEST_F(AcpConversationTest, TheKiroCheck) {
    // One run of the check: the scenario, the expected exit code, and the exact text on each
    // stream. Success writes to out alone and failure to err alone.
    struct Case {
        std::string scenario;
        int code;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"basic", 0, "KIRO_ACP_HANDSHAKE_PASS: GUI-owned provider initialized and created session ses_fake_1; no model turn started\n", ""},
        {"silent", 1, "", "KIRO_ACP_HANDSHAKE_FAILED: GUI-owned handshake/session setup timed out: Connecting\n\n"},
        {"version2", 1, "", "KIRO_ACP_HANDSHAKE_FAILED: Provider did not negotiate ACP protocol version 1\n\n"},
    };
    for (const auto& c : cases) {
        // A fresh clock for each case, so the time that "silent" uses up before its timeout does
        // not count against the next one. It is declared before options, which keeps a pointer to
        // it.
        platform::TestClock clock;
        VerifyKiroOptions options;
        options.working_directory = dir.path().string();
        options.conversation.launch.clock = &clock;
        // Time moves only by the check's own waits.
        options.sleep = [&](std::chrono::milliseconds ms) {
            // One real millisecond per wait lets the child process run while the clock jumps by
            // the full amount: a wait of 100 ms costs about 1 ms. The "silent" case therefore
            // reaches its timeout quickly.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            clock.advance(ms);
        };
        std::ostringstream out, err;
        const int code = run_verify_kiro_acp(fake_agent(c.scenario, dir / (c.scenario + "-check.log")), out, err, options);
        EXPECT_EQ(code, c.code) << c.scenario;
        EXPECT_EQ(out.str(), c.out) << c.scenario;
        EXPECT_EQ(err.str(), c.err) << c.scenario;
        const auto lines = acp::testing::read_log(dir / (c.scenario + "-check.log"));
        ASSERT_FALSE(lines.empty());
        const int pid = lines[0]["pid"].get<int>();
        // Signal 0 delivers nothing and just asks whether the process exists. A nonzero result
        // means it is gone, so this waits up to ten seconds for the check's child to end, after
        // failures as well as success.
        EXPECT_TRUE(acp::testing::wait_for([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10))) << c.scenario;
    }
    std::ostringstream out, err;
    // Without a launch command there is nothing to run, so the default options, real clock
    // included, do no harm here.
    EXPECT_EQ(run_verify_kiro_acp(std::nullopt, out, err), 1);
    EXPECT_EQ(err.str(), "KIRO_ACP_HANDSHAKE_FAILED: Kiro CLI not found\n");
}

// ---- The real OpenCode --------------------------------------------------------------------

TEST_F(AcpConversationTest, RealOpenCodeReachesReadyAndRunsATurnIntoTheConsole) {
    if (!acp::testing::opencode_installed()) GTEST_SKIP() << "OpenCode is not installed in .deps";
    // Declared before the conversation and so destroyed after it: the chat service is still there
    // while OpenCode is shutting down.
    acp::testing::FakeChatApi api;
    ASSERT_NE(api.port(), 0);
    fs::create_directories(dir / "project");
    AgentConversation c = start_acp_conversation("OpenCode 8", {0, 0}, store::ProviderKind::OpenCode,
                                                 {acp::testing::opencode_executable(), {}}, (dir / "project").string(),
                                                 acp::testing::opencode_home(dir / "home", api.port()));
    std::vector<std::string> words;
    // The real program gets a minute to start. A stop also ends the wait, and the assertion after
    // it then reports the conversation's own error text.
    ASSERT_TRUE(poll_until(c, [&] { return conversation_ready_for_prompt(c) || c.stopped; }, &words,
                           std::chrono::seconds(60)))
        << c.error;
    ASSERT_FALSE(c.stopped) << conversation_error_text(c).value_or("");
    EXPECT_EQ(words.back(), "Ready");
    // OpenCode names a model as provider and model joined by a slash, here provider "fake" and
    // model "fake-model".
    EXPECT_EQ(current_model_name(c), "fake/fake-model");

    send(c, "Say hello");
    ASSERT_TRUE(poll_until(c, [&] { return c.console.last_turn_outcome.has_value(); }, &words, std::chrono::seconds(60)));
    EXPECT_EQ(c.console.last_turn_outcome, std::optional<TurnOutcome>(TurnOutcome::Completed));
    EXPECT_NE(agent_text(c.console, "Hello from the fake model"), nullptr);
    EXPECT_EQ(words.back(), "Turn finished");

    send(c, "please touch made.txt");
    ASSERT_TRUE(poll_until(c, [&] { return !c.acp->pending_permissions.empty(); }, nullptr, std::chrono::seconds(60)));
    EXPECT_EQ(conversation_activity_state(c), ActivityState::NeedsApproval);
    // Copied, not referenced: answering may remove the request from pending_permissions, and its
    // id and options are still being read for that call.
    const acp::PendingPermission open = c.acp->pending_permissions.front();
    // The ids come from the real agent, so the test takes the first option offered instead of
    // naming one. The file found below shows that this option allowed the command.
    ASSERT_TRUE(acp::answer_acp_permission(*c.acp, open.request_id, open.options.front().option_id));
    // last_turn_outcome was already set by the first turn, so its presence would not show that
    // this one is over. The final reply text does.
    ASSERT_TRUE(poll_until(c, [&] { return agent_text(c.console, "The file is there.") != nullptr; }, nullptr,
                           std::chrono::seconds(60)));
    EXPECT_TRUE(fs::exists(dir / "project/made.txt"));
    EXPECT_NE(row_where(c.console, [](const ConsoleEntry& r) { return r.title == "touch made.txt"; }), nullptr);
}

}  // namespace
}  // namespace kestrane::console
