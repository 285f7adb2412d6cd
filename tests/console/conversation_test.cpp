// The conversation driven against our fake Codex app-server (a real child process):
// start-up on its worker thread, the poll from "Connecting" to "Ready", a prompt through
// the composer into a turn, the streamed reply, tool activity and the final answer as
// console rows, and a prompt that fails to send keeping its text.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "console/composer.h"
#include "console/conversation.h"
#include "console/conversation_polling.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kestrane::console {
namespace {

using testing::node_path;
using testing::poll_until;
using testing::row_where;

AgentConversation start_fake(const std::string& scenario) {
    codex::LaunchCommand command{node_path(),
                                 {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/console/fake_app_server.js", scenario}};
    return start_codex_conversation("Codex 7", {0, 0}, command, std::string(KESTRANE_BINARY_DIR), {});
}

TEST(Conversation, PromptThroughTheComposerToAFinishedTurn) {
    AgentConversation c = start_fake("answer");
    EXPECT_EQ(conversation_status_text(c), "Starting");
    EXPECT_EQ(conversation_activity_state(c), ActivityState::Connecting);
    std::vector<std::string> words;
    ASSERT_TRUE(poll_until(c, [&] { return conversation_ready_for_prompt(c); }, &words)) << c.error;
    EXPECT_EQ(conversation_status_text(c), "Ready");
    EXPECT_EQ(active_session_id(c), "thr-console-1");
    EXPECT_EQ(c.environment, "Local \xC2\xB7 Linux");

    // Typed into the composer: Enter hands the draft over.
    c.console.draft = "List the fixture";
    c.console.send_requested = true;
    auto text = composer_result(c.console, conversation_ready_for_prompt(c), false);
    ASSERT_TRUE(text);
    accept_composer_text(c, *text);
    EXPECT_EQ(c.console.draft, "");
    ASSERT_TRUE(poll_until(c, [&] { return c.console.last_turn_outcome.has_value(); }, &words));
    EXPECT_EQ(words.front(), "Connecting");
    EXPECT_NE(std::find(words.begin(), words.end(), "Ready"), words.end());
    EXPECT_EQ(words.back(), "Turn finished");
    EXPECT_EQ(c.activity, "List the fixture");

    const auto& rows = c.console.rows;
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0].author, Author::User);
    EXPECT_EQ(rows[0].status, "sent");
    EXPECT_EQ(rows[0].output(), "List the fixture");
    const auto* answer = row_where(c.console, [](const ConsoleEntry& r) { return r.author == Author::Agent && r.panel == Panel::Text; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->output(), "Fixture answer");
    EXPECT_EQ(answer->name, "Codex 7");
    EXPECT_FALSE(answer->active);
    const auto* command = row_where(c.console, [](const ConsoleEntry& r) { return r.panel == Panel::Command; });
    ASSERT_TRUE(command);
    EXPECT_EQ(command->status, "completed");
    EXPECT_EQ(command->severity, Severity::Ok);
    EXPECT_NE(command->text.find("one\ntwo"), std::string::npos);
    const auto& summary = rows.back();
    EXPECT_EQ(summary.name, "turn");
    EXPECT_TRUE(summary.output().starts_with("Worked for ")) << summary.output();
    // The turn's rows follow its prompt.
    for (const auto& row : rows) EXPECT_EQ(row.order_key.anchor, rows[0].order_key.anchor) << row.id;
    EXPECT_EQ(last_agent_reply(c), "Fixture answer");
}

TEST(Conversation, AResumedThreadsSavedConversationComesBackAsHistoryRows) {
    AgentConversation c = start_fake("answer");
    c.saved_session_id = "thr-saved-9";
    ASSERT_TRUE(poll_until(c, [&] { return conversation_ready_for_prompt(c); })) << c.error;
    EXPECT_EQ(active_session_id(c), "thr-saved-9");
    ASSERT_EQ(c.console.rows.size(), 2u);
    EXPECT_EQ(c.console.rows[0].author, Author::User);
    EXPECT_EQ(c.console.rows[0].output(), "Earlier question");
    EXPECT_EQ(c.console.rows[1].author, Author::Agent);
    EXPECT_EQ(c.console.rows[1].output(), "Earlier answer");
    EXPECT_EQ(c.console.rows[1].name, "Codex 7");
    // A new turn comes after them, and the history is restored once.
    accept_composer_text(c, "Go on");
    ASSERT_TRUE(poll_until(c, [&] { return c.console.last_turn_outcome.has_value(); }));
    EXPECT_EQ(c.console.rows[0].output(), "Earlier question");
    EXPECT_EQ(c.console.rows[2].output(), "Go on");
    std::size_t restored = 0;
    for (const auto& row : c.console.rows) restored += row.order_key.anchor == 0;
    EXPECT_EQ(restored, 2u);
}

// The texts the Codex transcript and the console both hold are held once: a finished
// reply's row and a sent prompt's row (and the prompt history) share the transcript's
// bytes, restored history rows too; a later change on either side never shows on the other.
TEST(Conversation, TheTranscriptAndTheConsoleShareTheirTexts) {
    AgentConversation c = start_fake("answer");
    c.saved_session_id = "thr-saved-9";
    ASSERT_TRUE(poll_until(c, [&] { return conversation_ready_for_prompt(c); })) << c.error;
    accept_composer_text(c, "List the fixture");
    ASSERT_TRUE(poll_until(c, [&] { return c.console.last_turn_outcome.has_value(); }));
    ASSERT_TRUE(c.codex);
    auto& transcript = c.codex->transcript;
    auto entry_of = [&](const std::string& label, const std::string& text) -> codex::CodexTranscriptEntry* {
        for (auto& e : transcript)
            if (e.label == label && e.text == text) return &e;
        return nullptr;
    };
    auto row_of = [&](const std::string& text) -> ConsoleEntry* {
        for (auto& r : c.console.rows)
            if (r.output() == text) return &r;
        return nullptr;
    };
    for (const auto& [label, text] : std::vector<std::pair<std::string, std::string>>{
             {"You", "Earlier question"}, {"Codex", "Earlier answer"}, {"You", "List the fixture"},
             {"Codex", "Fixture answer"}}) {
        SCOPED_TRACE(text);
        auto* entry = entry_of(label, text);
        auto* row = row_of(text);
        ASSERT_TRUE(entry);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->text.shares_with(entry->text));
    }
    ASSERT_FALSE(c.console.prompt_history.empty());
    EXPECT_TRUE(c.console.prompt_history.back().shares_with(entry_of("You", "List the fixture")->text));

    // The transcript's entry changes: the row keeps its text.
    auto* reply = entry_of("Codex", "Fixture answer");
    for (std::size_t i = 0; i < transcript.size(); ++i)
        if (&transcript[i] == reply) codex::append_transcript_text(*c.codex, i, " and more");
    EXPECT_EQ(row_of("Fixture answer")->text, "Fixture answer");
    EXPECT_EQ(reply->text, "Fixture answer and more");
    // The row changes: the transcript keeps its text.
    ConsoleEntry* prompt_row = row_of("List the fixture");
    append_row_output(c.console, static_cast<std::size_t>(prompt_row - c.console.rows.data()), " (edited)");
    EXPECT_EQ(prompt_row->text, "List the fixture (edited)");
    EXPECT_NE(entry_of("You", "List the fixture"), nullptr);
    EXPECT_EQ(c.console.prompt_history.back(), "List the fixture");
}

TEST(Conversation, EffortCommandAndUnsentPromptKeepsTheDraft) {
    AgentConversation c = start_fake("answer");
    ASSERT_TRUE(poll_until(c, [&] { return conversation_ready_for_prompt(c); })) << c.error;
    accept_composer_text(c, "/effort high");
    EXPECT_EQ(c.reasoning_effort, "high");
    EXPECT_EQ(effort_display_label(c), "high");
    EXPECT_EQ(c.console.rows.back().output(), "Reasoning effort set to high.");
    EXPECT_FALSE(c.pending_prompt);

    // The session refuses a prompt over its limit: the text comes back into the draft and
    // the console says it was not sent.
    std::string big(70'000, 'x');
    c.console.draft = "typed meanwhile";
    accept_composer_text(c, big);
    poll_conversation(c);
    EXPECT_FALSE(c.pending_prompt);
    EXPECT_EQ(c.console.draft, big + "\n\ntyped meanwhile");
    const auto& last = c.console.rows.back();
    EXPECT_EQ(last.name, kNotSentLabel);
    EXPECT_EQ(last.severity, Severity::Bad);
    const auto* prompt = row_where(c.console, [](const ConsoleEntry& r) { return r.author == Author::User; });
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->status, "not sent");
}

TEST(Conversation, PendingApprovalShowsInTheStatus) {
    AgentConversation c = start_fake("approval");
    ASSERT_TRUE(poll_until(c, [&] { return conversation_ready_for_prompt(c); })) << c.error;
    accept_composer_text(c, "go");
    ASSERT_TRUE(poll_until(c, [&] { return conversation_activity_state(c) == ActivityState::NeedsApproval; }));
    EXPECT_EQ(conversation_status_text(c), "Awaiting command approval");
}

// A turn of a provider that needs an account and has none only retries: the agent reads
// as needing attention, not working; an account of its own, or none needed, reads as before.
TEST(Conversation, AMissingAccountOutranksARunningTurn) {
    struct Case {
        const char* what;
        bool requires_auth;
        nlohmann::json account;
        ActivityState state;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no account, one needed", true, nullptr, ActivityState::NeedsAttention, std::string(kAccountNotSignedIn)},
        {"no account, none needed", false, nullptr, ActivityState::Working, "Waiting for provider activity"},
        {"signed in", true, nlohmann::json{{"type", "chatgpt"}}, ActivityState::Working,
         "Waiting for provider activity"},
    };
    for (const Case& k : cases) {
        AgentConversation c;
        auto& s = c.codex.emplace();
        s.account_read = true;
        s.requires_openai_auth = k.requires_auth;
        s.account = k.account;
        s.thread_id = "thr_1";
        s.request_in_flight = true;
        EXPECT_EQ(conversation_needs_sign_in(c), k.state == ActivityState::NeedsAttention) << k.what;
        EXPECT_EQ(conversation_activity_state(c), k.state) << k.what;
        EXPECT_EQ(conversation_status_text(c), k.text) << k.what;
        c.stopped = true;
        EXPECT_FALSE(conversation_needs_sign_in(c)) << k.what;
    }
}

TEST(Conversation, StartupDisconnectedAndSetupRefusals) {
    AgentConversation c;
    c.console = new_conversation_console();
    c.codex_startup = CodexStartupChannel::create(1);
    poll_conversation(c);
    EXPECT_FALSE(c.stopped);  // still waiting
    c.codex_startup->close();
    poll_conversation(c);
    EXPECT_TRUE(c.stopped);
    EXPECT_EQ(c.error, "Conversation startup disconnected");
    EXPECT_EQ(conversation_status_text(c), "Stopped");
    EXPECT_EQ(conversation_activity_state(c), ActivityState::Offline);
    auto outcome = run_session_setup(c, RetryResume{});
    ASSERT_TRUE(std::holds_alternative<SetupRejected>(outcome));
    EXPECT_EQ(std::get<SetupRejected>(outcome).text, "Agent is stopped");

    AgentConversation bad = start_codex_conversation("x", {0, 0}, codex::LaunchCommand{"/nonexistent/codex", {}},
                                                     "/nonexistent-folder", {});
    ASSERT_TRUE(poll_until(bad, [&] { return bad.stopped; }));
    EXPECT_FALSE(bad.error.empty());
}

// The coordination choice of a conversation whose thread already started: switched on at
// once (the thread was offered the tools), off again; neither before a thread exists.
TEST(Conversation, CoordinationIsSwitchedOnAndOffForTheThreadThatExists) {
    AgentConversation c = start_fake("answer");
    ASSERT_TRUE(poll_until(c, [&] { return conversation_ready_for_prompt(c); })) << c.error;
    ASSERT_FALSE(c.coordination);
    EXPECT_EQ(run_session_setup(c, EnableCoordination{}), SessionSetupOutcome(SetupDone{}));
    EXPECT_TRUE(c.coordination);
    EXPECT_EQ(run_session_setup(c, DisableCoordination{}), SessionSetupOutcome(SetupDone{}));
    EXPECT_FALSE(c.coordination);

    c.codex->thread_id.reset();
    EXPECT_EQ(run_session_setup(c, EnableCoordination{}),
              SessionSetupOutcome(SetupRejected{"Create the conversation first"}));
    EXPECT_FALSE(c.coordination);
    c.stopped = true;
    EXPECT_EQ(run_session_setup(c, EnableCoordination{}), SessionSetupOutcome(SetupRejected{"Agent is stopped"}));
}

TEST(Conversation, SessionIdsThatMayNameFiles) {
    EXPECT_TRUE(is_safe_session_id("0199a0b1-aaaa-7bbb"));
    for (const std::string& bad : std::vector<std::string>{"", "../x", "a/b", "a\\b", "a.b", std::string(201, 'a')}) {
        EXPECT_FALSE(is_safe_session_id(bad)) << bad;
    }
    EXPECT_EQ(first_line_preview("\n  \n  first line  \nsecond"), "first line");
    EXPECT_FALSE(first_line_preview(" \n\t"));
}

}  // namespace
}  // namespace kestrane::console
