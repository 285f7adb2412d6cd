// ACP agents as real processes: the child's environment (candidate profile, isolated
// accounts), the scripted fake agent for handshakes, turns, failures and unreadable
// frames, the masked error output, and the real OpenCode from npm offline (handshake,
// session options, a setting change, session/load and a whole turn against a loopback
// fake of its model API, with a permission request answered).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "acp/permissions.h"
#include "acp/settings.h"
#include "opencode_support.h"
#include "store/profile.h"
#include "support.h"
#include "support/temp_dir.h"

namespace kestrane::acp {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Nothing checks that the file opened: a missing or unreadable one gives an empty string, the same
// as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment a stand-in agent sees: it writes `env` to a file and waits.
std::string child_environment(const providers::ProviderProfile& profile, const EnvPairs& pairs, const fs::path& dir) {
    // The counter gives each call its own dump, env-1.txt, then env-2.txt, so a test that launches
    // several agents in one folder can't read an earlier agent's environment.
    static int run = 0;
    const fs::path dump = dir / ("env-" + std::to_string(++run) + ".txt");
    AcpLaunchOptions options;
    options.profile = profile;
    LaunchCommand command{"/bin/sh", {"-c", "env > \"$0\"; cat > /dev/null", dump.string()}};
    auto session = launch_acp_agent(command, dir.string(), AcpFlavour::OpenCode, pairs, options);
    EXPECT_TRUE(session) << session.error();
    if (!session) return {};
    // The redirection creates the file before env has written to it, so its existence alone could
    // mean an empty read. Waiting for PWD, which the shell sets itself, shows that output has
    // arrived.
    wait_for([&] { return fs::exists(dump) && read_file(dump).find("PWD=") != std::string::npos; }, std::chrono::seconds(10));
    stop_acp_session(*session);
    // The added newline puts the first entry on the same footing as the others: a search for
    // "\nHOME=" then finds HOME wherever it stands and never matches the end of CODEX_HOME.
    return "\n" + read_file(dump);
}

// No account pairs are passed here, so the home and the isolation marker the child sees can only
// come from the candidate profile.
TEST(AcpChildEnvironment, ACandidateProfileGivesItsHomesAndDropsInheritedVariables) {
    kestrane::testing::TempDir tmp("kestrane-acp-candidate");
    auto root = store::prepare_candidate_root((tmp.path() / "root").string(),
                                              [](std::string_view) { return std::optional<std::string>(); });
    ASSERT_TRUE(root) << root.error();
    providers::ProviderProfile profile;
    // The profile holds a plain pointer into root, so root must stay alive and in place until the
    // launch below is over.
    profile.candidate = &*root;
    profile.environment = platform::current_environment();
    profile.environment.push_back("NODE_OPTIONS=--require=/somewhere/else.js");
    // Bash exports shell functions under names of this form, and a bash child would define the
    // function at startup.
    profile.environment.push_back("BASH_FUNC_x%%=() { :; }");
    const std::string seen = child_environment(profile, {}, tmp.path());
    const std::string defaults = (root->root / "data/provider-defaults").string();
    EXPECT_NE(seen.find("\nHOME=" + defaults), std::string::npos) << seen;
    EXPECT_NE(seen.find("\nVANTORELL_ISOLATED_ACCOUNT=1"), std::string::npos);
    EXPECT_EQ(seen.find("NODE_OPTIONS="), std::string::npos);
    EXPECT_EQ(seen.find("BASH_FUNC_"), std::string::npos);
}

// The three launches share one profile and differ only in their pairs, so every difference between
// the three environments comes from the pairs.
TEST(AcpChildEnvironment, AccountPairsReplaceInheritedCredentials) {
    kestrane::testing::TempDir tmp("kestrane-acp-env");
    providers::ProviderProfile profile;
    profile.environment = platform::current_environment();
    for (const char* entry : {"KIRO_API_KEY=inherited-kiro", "CURSOR_AUTH_TOKEN=inherited-cursor",
                              "OPENCODE_API_KEY=inherited-opencode", "AWS_PROFILE=work", "KEEP_ME=yes"})
        profile.environment.push_back(entry);
    const std::string isolated =
        child_environment(profile, {{"VANTORELL_ISOLATED_ACCOUNT", "1"}, {"KIRO_API_KEY", "mine"}}, tmp.path());
    // With a newline on both sides the whole entry must match: an inherited value left in place,
    // or one with something appended, would fail.
    EXPECT_NE(isolated.find("\nKIRO_API_KEY=mine\n"), std::string::npos) << isolated;
    EXPECT_EQ(isolated.find("CURSOR_AUTH_TOKEN"), std::string::npos);
    EXPECT_NE(isolated.find("\nKEEP_ME=yes"), std::string::npos);
    // A provider key the user exported reaches no agent unasked, isolated or not.
    const std::string plain = child_environment(profile, {}, tmp.path());
    // This looks for the value rather than the name, so the key would be found under whatever
    // variable it reached the child.
    EXPECT_EQ(plain.find("inherited-kiro"), std::string::npos);
    EXPECT_NE(plain.find("\nAWS_PROFILE=work"), std::string::npos);
    // AWS_PROFILE passed through in the plain launch just above; here the OpenCode account pair
    // alone makes it disappear, together with the provider key.
    const std::string opencode = child_environment(profile, {{"VANTORELL_OPENCODE_ACCOUNT", "1"}}, tmp.path());
    EXPECT_EQ(opencode.find("OPENCODE_API_KEY"), std::string::npos);
    EXPECT_EQ(opencode.find("AWS_PROFILE"), std::string::npos);
}

// Runs the scripted agent under node, one scenario per start. The script logs its pid and then the
// frames it reads, so a test can check both sides: the session's state here and, through
// received(), what reached the agent. Each test has its own folder, since the fixture is built
// anew.
class FakeAgentTest : public ::testing::Test {
protected:
    std::expected<AcpSession, std::string> start(const std::string& scenario, EnvPairs pairs = {},
                                                 AcpFlavour flavour = AcpFlavour::OpenCode) {
        // Set before the launch because received() reads whichever log this names; a test has to
        // call start() first.
        log = dir.path() / (scenario + ".log");
        AcpLaunchOptions options;
        // The pointer is copied at launch, so a test that wants its own clock must set the member
        // before start(); a later change doesn't reach the running session.
        options.clock = clock;
        return launch_acp_agent(LaunchCommand{node_path(), {fixture(), scenario, log.string()}}, dir.path().string(),
                                flavour, pairs, options);
    }
    std::vector<json> received() const {
        std::vector<json> out = read_log(log);
        // The log may still be empty when a test polls it early, and erasing from an empty vector
        // is undefined. A log holding the pid and one frame gives a list of one.
        if (!out.empty()) out.erase(out.begin());  // the pid
        return out;
    }

    kestrane::testing::TempDir dir{"kestrane-acp-fake"};
    fs::path log;
    // Not owned: the clock a test puts here must outlive the session that uses it.
    const platform::Clock* clock = nullptr;
};

TEST_F(FakeAgentTest, HandshakeSessionAndATurn) {
    auto started = start("basic");
    ASSERT_TRUE(started) << started.error();
    AcpSession& s = *started;
    // The session can be created only after the handshake, so each test pumps to this point before
    // it calls create_acp_session.
    ASSERT_TRUE(pump_until(s, [&] { return s.initialized; }));
    EXPECT_TRUE(s.load_session_supported);
    ASSERT_TRUE(create_acp_session(s));
    ASSERT_TRUE(pump_until(s, [&] { return !s.busy; }));
    EXPECT_EQ(s.session_id, std::optional<std::string>("ses_fake_1"));
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(s.config_options.size(), 3u);
    EXPECT_EQ(s.config_options[0].choices[1], (ConfigChoice{"fake-b", "Fake B", "The other one"}));
    ASSERT_TRUE(set_acp_config_option(s, "model", "fake-b"));
    // The change stays pending until the agent has answered; the current value is compared only
    // after that.
    ASSERT_TRUE(pump_until(s, [&] { return s.pending_settings.empty(); }));
    EXPECT_EQ(s.config_options[0].current, "fake-b");
    // Throws away the events of the handshake and the setting change, so the next drain holds the
    // turn's events alone and the exact counts below are right.
    drain_acp_events(s);

    ASSERT_TRUE(send_acp_prompt(s, "Say hi"));
    ASSERT_TRUE(pump_until(s, [&] { return !acp_prompt_in_flight(s); }));
    auto events = drain_acp_events(s);
    auto finished = payloads<TurnFinishedEvent>(events);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, AcpTurnOutcome::Completed);
    EXPECT_EQ(finished[0].reply, std::optional<std::string>("Hello there"));
    // Comparing the whole list also catches a tool that was announced twice.
    EXPECT_EQ(payloads<ToolStartedEvent>(events), (std::vector<ToolStartedEvent>{{"call_1", "Read file", "read"}}));
    // The two escapes are the UTF-8 bytes of a middle dot. A hex escape takes in all hex digits
    // that follow it, so the space is also what ends the second one.
    EXPECT_EQ(s.activity_lines.back(), "completed \xC2\xB7 Read file");
    EXPECT_EQ(s.recent_messages.back(), (RecentMessage{"OpenCode", "Hello there", "msg_1"}));

    // What the agent read: one compact line per frame, members in key order.
    auto lines = received();
    ASSERT_GE(lines.size(), 4u);
    // The empty array is spelled out because empty braces would build a JSON null, which doesn't
    // equal an empty list.
    EXPECT_EQ(lines[1], (json{{"id", 2}, {"jsonrpc", "2.0"}, {"method", "session/new"},
                              {"params", {{"cwd", dir.path().string()}, {"mcpServers", json::array()}}}}));
}

TEST_F(FakeAgentTest, APermissionRequestAnsweredByTheUser) {
    auto started = start("basic");
    ASSERT_TRUE(started) << started.error();
    AcpSession& s = *started;
    ASSERT_TRUE(pump_until(s, [&] { return s.initialized; }));
    ASSERT_TRUE(create_acp_session(s));
    ASSERT_TRUE(pump_until(s, [&] { return s.session_id && !s.busy; }));
    ASSERT_TRUE(send_acp_prompt(s, "ask permission"));
    // The turn can't end before the answer, which its reply quotes, so the wait is for the open
    // request and not for the end of the turn.
    ASSERT_TRUE(pump_until(s, [&] { return !s.pending_permissions.empty(); }));
    EXPECT_EQ(s.pending_permissions[0].title, "touch made.txt");
    EXPECT_EQ(s.pending_permissions[0].request_id, json("perm-1"));
    ASSERT_TRUE(answer_acp_permission(s, "perm-1", "once"));
    ASSERT_TRUE(pump_until(s, [&] { return !acp_prompt_in_flight(s); }));
    auto events = drain_acp_events(s);
    // The event carries the id as JSON text, quotes included, so the string "7" and the number 7
    // would stay different ids.
    EXPECT_EQ(payloads<PermissionAnsweredEvent>(events), (std::vector<PermissionAnsweredEvent>{{"\"perm-1\"", true}}));
    EXPECT_EQ(payloads<TurnFinishedEvent>(events).at(0).reply, std::optional<std::string>("Permission: once"));
}

TEST_F(FakeAgentTest, AnAgentThatExitsAtOnceEndsTheStreamWithItsMaskedErrorOutput) {
    auto started = start("exit", {{"FAKE_SECRET", "hunter2-secret-value"}});
    ASSERT_TRUE(started) << started.error();
    AcpSession& s = *started;
    ASSERT_TRUE(pump_until(s, [&] { return s.exited; }));
    EXPECT_EQ(payloads<ClosedEvent>(drain_acp_events(s)).size(), 1u);
    EXPECT_FALSE(s.last_error.empty());
    // The end of the message stream doesn't mean the error output has been read already, so the
    // tail is polled separately.
    ASSERT_TRUE(wait_for([&] { return acp_stderr_tail(s).find("failed") != std::string::npos; }));
    EXPECT_EQ(acp_stderr_tail(s), "fake agent failed: [REDACTED]\n");
}

// Secrets are masked, a folder is not: the user needs it to follow the error.
TEST_F(FakeAgentTest, TheErrorOutputMasksSecretsAndKeepsFoldersReadable) {
    auto started = start("exit", {{"FAKE_SECRET", "hunter2-secret-value"}, {"FAKE_FOLDER", "/home/ada/projects/site"}});
    ASSERT_TRUE(started) << started.error();
    AcpSession& s = *started;
    // Nothing dispatches the session's messages here: the tail has to fill without the session
    // being pumped.
    ASSERT_TRUE(wait_for([&] { return acp_stderr_tail(s).find("failed") != std::string::npos; }));
    EXPECT_EQ(acp_stderr_tail(s), "fake agent failed: [REDACTED] in /home/ada/projects/site\n");
}

// The name decides, not the look of the value: the credentials path is masked while the home
// folders are not. Short values such as "pw" count too. An empty value is left out even under a
// key's name, since an empty string would match everywhere. Of twelve pairs six remain, in their
// given order.
TEST(AcpSecretValues, KeysAndTokensAreMaskedHomesAndFoldersAreNot) {
    const EnvPairs pairs{{"OPENAI_API_KEY", "sk-live-0123456789"},
                         {"VANTORELL_KESTRANE_TOKEN", "bridge-token-abcdef"},
                         {"GH_TOKEN", "abc"},
                         {"DB_PASSWORD", "pw"},
                         {"AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI"},
                         {"GOOGLE_APPLICATION_CREDENTIALS", "/home/ada/creds.json"},
                         {"HOME", "/home/ada/.local/share/candidate/home"},
                         {"CODEX_HOME", "/home/ada/.codex-accounts/work"},
                         {"VANTORELL_KESTRANE_EXE", "/usr/local/bin/kestrane"},
                         {"VANTORELL_KESTRANE_ENDPOINT", "127.0.0.1:40123"},
                         {"VANTORELL_ISOLATED_ACCOUNT", "1"},
                         {"API_KEY_EMPTY", ""}};
    EXPECT_EQ(collect_secret_values(pairs),
              (std::vector<std::string>{"sk-live-0123456789", "bridge-token-abcdef", "abc", "pw", "wJalrXUtnFEMI",
                                        "/home/ada/creds.json"}));
}

TEST_F(FakeAgentTest, OnlyTheLastSixteenKilobytesOfErrorOutputAreKept) {
    auto started = start("stderr", {{"FAKE_SECRET", "s3cr3t-tail-value"}});
    ASSERT_TRUE(started) << started.error();
    AcpSession& s = *started;
    ASSERT_TRUE(wait_for([&] { return acp_stderr_tail(s).ends_with("[REDACTED]"); }));
    const std::string tail = acp_stderr_tail(s);
    // The limit applies to the raw output and masking comes after the cut: 16384 bytes, less the
    // 17 of the secret, plus the 10 of its replacement, make 16377.
    EXPECT_EQ(tail.size(), 16'384 - std::string("s3cr3t-tail-value").size() + std::string("[REDACTED]").size());
}

TEST_F(FakeAgentTest, AFolderThatIsNoDirectoryStartsNothing) {
    // The temporary stream closes at the end of the statement, so the file exists before the first
    // launch. The loop then tries a path that is a file and one that doesn't exist.
    std::ofstream(dir / "file") << "x";
    for (fs::path folder : {dir / "file", dir / "missing"}) {
        AcpLaunchOptions options;
        auto s = launch_acp_agent(LaunchCommand{node_path(), {fixture(), "basic", (dir / "never.log").string()}},
                                  folder.string(), AcpFlavour::OpenCode, {}, options);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "Project folder does not exist");
    }
    // The fake agent would have created this log, so its absence shows that no process ran.
    EXPECT_FALSE(fs::exists(dir / "never.log"));
}

// Only the test clock moves past the limit; the test itself never sleeps through the timeout.
TEST_F(FakeAgentTest, ASilentAgentTimesOutOnTheTestClock) {
    platform::TestClock test_clock;
    clock = &test_clock;
    auto started = start("silent");
    ASSERT_TRUE(started) << started.error();
    AcpSession& s = *started;
    // Waits in real time until the handshake request has reached the agent, so what follows is a
    // missing answer and not a slow start.
    ASSERT_TRUE(wait_for([&] { return received().size() == 1; }));
    // With the clock unmoved, a dispatch must leave the session running; the same call after 21
    // seconds ends it.
    dispatch_acp_message(s);
    EXPECT_FALSE(s.exited);
    test_clock.advance(std::chrono::seconds(21));
    dispatch_acp_message(s);
    EXPECT_TRUE(s.exited);
    EXPECT_EQ(s.last_error, "Provider initialization timed out");
    const auto pid = read_log(log).at(0)["pid"].get<int>();
    // Signal 0 sends nothing and only asks whether the pid exists. An ended child that nobody has
    // waited for still counts as existing, so this also shows that the process was reaped.
    EXPECT_TRUE(wait_for([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10)));
}

TEST_F(FakeAgentTest, AnUnreadableLineDuringATurnWaitsForTheLateAnswer) {
    auto started = start("lost");
    ASSERT_TRUE(started) << started.error();
    AcpSession& s = *started;
    ASSERT_TRUE(pump_until(s, [&] { return s.initialized; }));
    ASSERT_TRUE(create_acp_session(s));
    ASSERT_TRUE(pump_until(s, [&] { return s.session_id && !s.busy; }));
    ASSERT_TRUE(send_acp_prompt(s, "go"));
    ASSERT_TRUE(pump_until(s, [&] { return !s.lost_turn_notice.empty(); }));
    // The client sends the cancel on its own after the unreadable line. The object check comes
    // first because value() throws on any other kind of JSON.
    EXPECT_TRUE(wait_for([&] {
        for (const auto& line : received())
            if (line.is_object() && line.value("method", "") == "session/cancel") return true;
        return false;
    }));
    // While the notice stands, a new prompt is refused with that same text; the late answer below
    // lifts it.
    EXPECT_EQ(send_acp_prompt(s, "again").error(), kLostTurnNotice);
    // The cue for the scripted agent to send the answer it held back. It has no id, so it is a
    // notification and expects no response.
    ASSERT_TRUE(write_acp_message(s, json{{"jsonrpc", "2.0"}, {"method", "fake/answer"}}));
    ASSERT_TRUE(pump_until(s, [&] { return s.lost_turn_notice.empty(); }));
    EXPECT_EQ(payloads<ErrorEvent>(drain_acp_events(s)).back().text, kLateAnswerNotice);
}

TEST_F(FakeAgentTest, TheAgentsFileSystemRequestIsRefused) {
    auto started = start("fs");
    ASSERT_TRUE(started) << started.error();
    AcpSession& s = *started;
    ASSERT_TRUE(pump_until(s, [&] { return s.initialized; }));
    ASSERT_TRUE(create_acp_session(s));
    ASSERT_TRUE(pump_until(s, [&] { return s.session_id && !s.busy; }));
    ASSERT_TRUE(send_acp_prompt(s, "read"));
    ASSERT_TRUE(pump_until(s, [&] { return !acp_prompt_in_flight(s); }));
    EXPECT_EQ(s.last_error, "Unsupported provider request: fs/read_text_file. Use terminal mode for this workflow.");
    // The refusal must also reach the agent, as an error response to its request 7. The code
    // -32601 is JSON-RPC's "method not found". The client numbers its own requests too, so the id
    // alone wouldn't tell a response from a request.
    EXPECT_TRUE(wait_for([&] {
        for (const auto& line : received())
            if (line.is_object() && line.value("id", json()) == json(7) && line.contains("error"))
                return line["error"]["code"] == -32601;
        return false;
    }));
}

// ---- The real OpenCode ----------------------------------------------------------------

class RealOpenCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a machine without the package
        // reports a skip and not a failure.
        if (!opencode_installed()) GTEST_SKIP() << "OpenCode is not installed in .deps";
    }
    std::expected<AcpSession, std::string> start(const EnvPairs& pairs) {
        return launch_acp_agent(LaunchCommand{opencode_executable(), {}}, project.string(), AcpFlavour::OpenCode, pairs);
    }
    // Brings an agent up to an open session. The checks here don't stop the test, since the fatal
    // ones need a function that returns void, so callers must check session_id before they go on.
    AcpSession ready(const EnvPairs& pairs) {
        auto started = start(pairs);
        EXPECT_TRUE(started) << started.error();
        AcpSession s = std::move(*started);
        // An agent that exits also ends the wait, so a crash at startup doesn't use up the whole
        // minute.
        EXPECT_TRUE(pump_until(s, [&] { return s.initialized || s.exited; }, std::chrono::seconds(60)))
            << acp_stderr_tail(s);
        EXPECT_TRUE(create_acp_session(s));
        EXPECT_TRUE(pump_until(s, [&] { return (s.session_id && !s.busy) || s.exited; }, std::chrono::seconds(60)))
            << s.last_error << acp_stderr_tail(s);
        return s;
    }

    kestrane::testing::TempDir dir{"kestrane-opencode"};
    // Built from dir, which must stay declared above it: members are initialized in the order of
    // their declaration.
    fs::path project = [this] {
        fs::create_directories(dir / "project");
        return dir / "project";
    }();
};

TEST_F(RealOpenCodeTest, HandshakeSessionOptionsASettingChangeAndLoadingTheSession) {
    const EnvPairs home = opencode_home(dir / "home");
    AcpSession s = ready(home);
    ASSERT_TRUE(s.session_id) << s.last_error;
    EXPECT_TRUE(s.load_session_supported);
    const ConfigOption* model = model_config_option(s.config_options);
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->choices.empty());
    // Found by category because the option's id is the agent's own choice.
    auto mode = std::find_if(s.config_options.begin(), s.config_options.end(),
                             [](const ConfigOption& o) { return o.category == "mode"; });
    ASSERT_NE(mode, s.config_options.end());
    // Picks a value that differs from the current one; otherwise the check after the change would
    // pass without any change.
    auto other = std::find_if(mode->choices.begin(), mode->choices.end(),
                              [&](const ConfigChoice& c) { return c.value != mode->current; });
    ASSERT_NE(other, mode->choices.end());
    // Copies, because the agent's answer may replace the option list and leave both iterators
    // dangling. For the same reason the option is looked up again by id afterwards.
    const std::string option_id = mode->id, value = other->value;
    ASSERT_TRUE(set_acp_config_option(s, option_id, value));
    ASSERT_TRUE(pump_until(s, [&] { return s.pending_settings.empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(s.setting_error.empty()) << s.setting_error;
    auto changed = std::find_if(s.config_options.begin(), s.config_options.end(),
                                [&](const ConfigOption& o) { return o.id == option_id; });
    ASSERT_NE(changed, s.config_options.end());
    EXPECT_EQ(changed->current, value);
    const std::string id = *s.session_id;
    // The first agent is stopped before the second starts, so the second can know the session only
    // from what was saved in the shared home.
    stop_acp_session(s);

    // A second agent in the same home loads the saved session.
    auto second = start(home);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(pump_until(*second, [&] { return second->initialized; }, std::chrono::seconds(60)));
    ASSERT_TRUE(load_acp_session(*second, id));
    ASSERT_TRUE(pump_until(*second, [&] { return !second->busy; }, std::chrono::seconds(60)));
    EXPECT_TRUE(second->session_loaded) << second->last_error;
    EXPECT_EQ(second->session_id, std::optional<std::string>(id));
    EXPECT_TRUE(second->last_error.empty()) << second->last_error;
}

TEST_F(RealOpenCodeTest, AWholeTurnAgainstAFakeModelWithAPermissionAnswered) {
    // Declared before the session, so it is destroyed after it and the model API stays up as long
    // as the agent may call it.
    FakeChatApi api;
    ASSERT_NE(api.port(), 0);
    AcpSession s = ready(opencode_home(dir / "home", api.port()));
    ASSERT_TRUE(s.session_id) << s.last_error;
    EXPECT_EQ(model_config_option(s.config_options)->current, "fake/fake-model");

    ASSERT_TRUE(send_acp_prompt(s, "Say hello"));
    ASSERT_TRUE(pump_until(s, [&] { return !acp_prompt_in_flight(s); }, std::chrono::seconds(60))) << s.last_error;
    auto events = drain_acp_events(s);
    std::string streamed;
    // The reply may arrive in any number of pieces, so they are joined before comparing.
    for (const auto& text : payloads<AgentTextEvent>(events)) streamed += text.text;
    EXPECT_EQ(streamed, "Hello from the fake model");
    auto finished = payloads<TurnFinishedEvent>(events);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, AcpTurnOutcome::Completed);

    ASSERT_TRUE(send_acp_prompt(s, "please touch made.txt"));
    // Also ends when the turn finishes without asking; the next check then fails at once with the
    // session's error instead of after a minute.
    ASSERT_TRUE(pump_until(s, [&] { return !s.pending_permissions.empty() || !acp_prompt_in_flight(s); },
                           std::chrono::seconds(60)));
    ASSERT_FALSE(s.pending_permissions.empty()) << s.last_error;
    // A copy, since answering may change the pending list while the chosen option still points
    // into this one.
    const PendingPermission open = s.pending_permissions.front();
    // Chosen by kind, because the option ids belong to the agent.
    auto allow = std::find_if(open.options.begin(), open.options.end(),
                              [](const PermissionOption& o) { return o.kind == "allow_once"; });
    ASSERT_NE(allow, open.options.end());
    ASSERT_TRUE(answer_acp_permission(s, open.request_id, allow->option_id));
    ASSERT_TRUE(pump_until(s, [&] { return !acp_prompt_in_flight(s); }, std::chrono::seconds(60)));
    // The command names a relative path, so the file appears here only if the tool really ran, and
    // ran in the project folder.
    EXPECT_TRUE(fs::exists(project / "made.txt"));
    events = drain_acp_events(s);
    EXPECT_EQ(payloads<PermissionAnsweredEvent>(events).at(0).allowed, true);
    EXPECT_FALSE(payloads<ToolStartedEvent>(events).empty());
    EXPECT_EQ(payloads<TurnFinishedEvent>(events).at(0).reply, std::optional<std::string>("The file is there."));
}

}  // namespace
}  // namespace kestrane::acp
